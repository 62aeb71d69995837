#include "mime/message.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "mime/detail/charsets.h"
#include "mime/detail/gmime.h"
#include "mime/detail/header_block.h"
#include "mime/detail/header_breaks.h"
#include "mime/detail/parts.h"
#include "mime/encryption.h"
#include "mime/html_text.h"
#include "mime/mail_date.h"
#include "util/base64.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::mime {

namespace {

using detail::BodyKind;
using detail::GPtr;
using detail::has_header;
using detail::is_bytes;
using detail::last_header;
using detail::last_raw;
using detail::Part;
using detail::raw_text;

// Mailboxes of an address list, group members in place of their group.
void collect_mailboxes(InternetAddressList* list, std::vector<InternetAddressMailbox*>& out,
                       int depth = 0) {
    if (!list || depth > 8) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            collect_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out,
                              depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            out.push_back(INTERNET_ADDRESS_MAILBOX(a));
        }
    }
}

Address to_address(InternetAddressMailbox* m) {
    Address a;
    const char* name = internet_address_get_name(INTERNET_ADDRESS(m));
    if (name && *name) a.name = wf::repair_utf8(name);
    const char* addr = internet_address_mailbox_get_addr(m);
    a.email = addr ? wf::repair_utf8(addr) : std::string();
    return a;
}

std::vector<Address> recipients(InternetAddressList* list) {
    std::vector<InternetAddressMailbox*> boxes;
    collect_mailboxes(list, boxes);
    std::vector<Address> out;
    for (auto* m : boxes) {
        Address a = to_address(m);
        if (a.email.find('@') != std::string::npos)
            out.push_back(std::move(a));  // drop local names
    }
    return out;
}

std::vector<std::string> reference_ids(const char* value) {
    std::vector<std::string> out;
    if (!value) return out;
    GMimeReferences* refs = g_mime_references_parse(nullptr, value);
    if (!refs) return out;
    int n = g_mime_references_length(refs);
    for (int i = 0; i < n; ++i) {
        const char* id = g_mime_references_get_message_id(refs, i);
        if (id && *id) out.push_back(wf::repair_utf8(id));
    }
    g_mime_references_free(refs);
    return out;
}

bool continues_content_id(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) return true;
    switch (c) {
        case '.':
        case '@':
        case '-':
        case '_':
        case '+':
        case '%':
        case '$':
        case '!':
        case '#':
        case '=':
        case '~':
        case '*':
        case '^':
        case '{':
        case '}':
        case '|':
        case '`':
        case '/':
        case '?':
        case '&':
            return true;
        default:
            return false;
    }
}

std::string inline_images(std::string html, const std::vector<Part>& parts) {
    for (const auto& p : parts) {
        if (!p.content_id || !p.has_content_type || p.media_type != "image" || !is_bytes(p))
            continue;
        std::string id = *p.content_id;
        std::size_t b = id.find_first_not_of("<>");
        std::size_t e = id.find_last_not_of("<>");
        id = b == std::string::npos ? std::string() : id.substr(b, e - b + 1);
        std::string mime = "image/" + (p.subtype.empty() ? std::string("octet-stream") : p.subtype);
        std::string uri = "data:" + mime + ";base64," + wf::base64_encode(p.body);
        html = replace_cid_reference(html, id, uri);
    }
    return html;
}

// ---- encrypted payloads ----------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> bytes_of(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The OpenPGP data of a multipart/encrypted message. RFC 3156 puts it, armored or binary, in the
// application/octet-stream part that follows the application/pgp-encrypted control part; a
// message laid out otherwise gives its first other body part, and one without parts the whole
// input.
std::optional<std::vector<std::uint8_t>> pgp_payload(const std::vector<Part>& parts,
                                                     std::string_view raw) {
    if (parts.size() < 2) return bytes_of(raw);
    auto subtype = [](const Part& p) {
        return p.has_content_type ? wf::lower_ascii(p.subtype) : std::string();
    };
    auto has_body = [](const Part& p) { return p.kind == BodyKind::Text || is_bytes(p); };
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (has_body(parts[i]) && subtype(parts[i]) == "octet-stream")
            return bytes_of(parts[i].body);
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (has_body(parts[i]) && subtype(parts[i]) != "pgp-encrypted")
            return bytes_of(parts[i].body);
    return bytes_of(raw);
}

constexpr std::string_view kArmorBegin = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view kArmorEnd = "-----END PGP MESSAGE-----";

// The first armored message in text: from a BEGIN line (the marker at the start of a line) to
// the end of the END line after it, its line break included. None without both.
std::optional<std::string_view> armored_block(std::string_view text) {
    for (std::size_t at = text.find(kArmorBegin); at != std::string_view::npos;
         at = text.find(kArmorBegin, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        const std::size_t end = text.find(kArmorEnd, at + kArmorBegin.size());
        if (end == std::string_view::npos) return std::nullopt;
        const std::size_t line_end = text.find('\n', end);
        return text.substr(at, line_end == std::string_view::npos ? line_end : line_end + 1 - at);
    }
    return std::nullopt;
}

// The OpenPGP data of a message that carries it inline: the armored block alone, for librnp
// reads armor only where its input starts. Taken from the first text part that holds one, as
// decoded (a quoted-printable body writes "=" as "=3D"), else from the input as it is; the
// whole input when neither holds a complete block.
std::optional<std::vector<std::uint8_t>> inline_pgp_payload(const std::vector<Part>& parts,
                                                            std::string_view raw) {
    for (const Part& p : parts)
        if (p.kind == BodyKind::Text)
            if (auto block = armored_block(p.body)) return bytes_of(*block);
    if (auto block = armored_block(raw)) return bytes_of(*block);
    return bytes_of(raw);
}

std::optional<std::vector<std::uint8_t>> cms_payload(const std::vector<Part>& parts) {
    for (const auto& p : parts) {
        if (p.body.empty()) continue;
        if (is_bytes(p)) return bytes_of(p.body);
        if (p.kind == BodyKind::Text) {
            std::string compact;
            for (char c : p.body)
                if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact += c;
            if (auto decoded = wf::base64_decode_strict(compact); decoded && !decoded->empty())
                return bytes_of(*decoded);
            return bytes_of(p.body);
        }
    }
    return std::nullopt;
}

TopLevelType top_level_type(GMimeMessage* message) {
    TopLevelType top;
    GMimeObject* part = g_mime_message_get_mime_part(message);
    if (!part || !has_header(part, "Content-Type")) return top;
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    if (!ct) return top;
    const char* m = g_mime_content_type_get_media_type(ct);
    const char* s = g_mime_content_type_get_media_subtype(ct);
    const char* p = g_mime_content_type_get_parameter(ct, "protocol");
    const char* t = g_mime_content_type_get_parameter(ct, "smime-type");
    top.media = wf::lower_ascii(m ? m : "");
    top.subtype = wf::lower_ascii(s ? s : "");
    top.protocol = wf::lower_ascii(p ? p : "");
    top.smime_type = wf::lower_ascii(t ? t : "");
    return top;
}

void keep_payload(const Protection& protection, const std::vector<Part>& parts,
                  std::string_view raw, Email& out) {
    out.encryption = protection.status;
    switch (protection.payload) {
        case PayloadSource::None:
            break;
        case PayloadSource::PgpPart:
            out.raw_encrypted_body = pgp_payload(parts, raw);
            break;
        case PayloadSource::CmsPart:
            out.raw_encrypted_body = cms_payload(parts);
            break;
        case PayloadSource::InlineArmor:
            out.raw_encrypted_body = inline_pgp_payload(parts, raw);
            break;
    }
}

bool is_type(const Part& p, std::string_view media, std::string_view subtype) {
    return p.has_content_type && wf::equals_ignoring_ascii_case(p.media_type, media) &&
           wf::equals_ignoring_ascii_case(p.subtype, subtype);
}

// The parts that protect the message rather than carry it: every part after the first of a
// multipart/signed (its signature), and, for a message that is itself encrypted, its whole
// encrypted container (PGP/MIME's control part and payload, an S/MIME envelope). They are
// neither its text nor files of its own. Parents come before their parts in `parts`.
std::vector<bool> protection_parts(const std::vector<Part>& parts, PayloadSource payload) {
    std::vector<bool> out(parts.size(), false);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        const bool signature =
            p.parent >= 0 && p.position >= 1 &&
            is_type(parts[static_cast<std::size_t>(p.parent)], "multipart", "signed");
        out[i] = (p.parent >= 0 && out[static_cast<std::size_t>(p.parent)]) || signature ||
                 (payload == PayloadSource::PgpPart && i > 0) ||
                 (payload == PayloadSource::CmsPart && i == 0);
    }
    return out;
}

// An inline part of plain text or HTML without a file name: the message's own text, read as part
// of its body (a mailing list's footer, the text after an inline picture), never a file. A
// message that is one such part is its text even when it carries a name.
bool is_inline_text(const Part& p, std::size_t index) {
    if (!p.has_content_type || p.attachment_disposition || (p.named && index > 0)) return false;
    return p.kind == BodyKind::Html ||
           (p.kind == BodyKind::Text && wf::equals_ignoring_ascii_case(p.subtype, "plain"));
}

// `html` with `addition` put at the end of its body: before its last </body> (or </html>) when
// it has one.
void append_html(std::string& html, std::string_view addition) {
    const std::string lower = wf::lower_ascii(html);
    std::size_t at = lower.rfind("</body");
    if (at == std::string::npos) at = lower.rfind("</html");
    if (at == std::string::npos) at = html.size();
    html.insert(at, addition);
}

void append_text(std::string& text, std::string_view more) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += more;
}

struct BodyReading {
    std::optional<std::string> text;  // absent: read from the HTML
    std::optional<std::string> html;  // absent: made of the text
    std::vector<bool> parts;          // the parts read into either
};

// The multipart/alternatives above a part, each with the branch that leads to it.
using Branches = std::vector<std::pair<std::size_t, int>>;
Branches alternative_branches(const std::vector<Part>& parts, std::size_t i) {
    Branches out;
    for (std::size_t child = i; parts[child].parent >= 0;) {
        const auto up = static_cast<std::size_t>(parts[child].parent);
        if (is_type(parts[up], "multipart", "alternative"))
            out.emplace_back(up, parts[child].position);
        child = up;
    }
    return out;
}

// The message's text as plain text and as HTML. Every inline text is read, in document order;
// of a multipart/alternative each reading takes one branch: the first that has its own form
// (plain text for the text, HTML for the HTML), else the first that has any. So a list's footer
// after an alternative joins both readings, and the HTML branch never joins the plain text.
BodyReading read_body(const std::vector<Part>& parts, const std::vector<bool>& protecting) {
    BodyReading out;
    out.parts.assign(parts.size(), false);
    std::vector<std::size_t> texts;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!protecting[i] && is_inline_text(parts[i], i)) texts.push_back(i);
    if (texts.empty()) {
        // Nothing but named or other texts: the first plain text and the first HTML, else the
        // first text of another subtype.
        std::optional<std::size_t> plain, html, other;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const Part& p = parts[i];
            if (p.attachment_disposition || protecting[i]) continue;
            if (!plain && p.kind == BodyKind::Text &&
                wf::equals_ignoring_ascii_case(p.subtype, "plain"))
                plain = i;
            if (!html && p.kind == BodyKind::Html) html = i;
            if (!other && p.kind == BodyKind::Text) other = i;
        }
        if (!plain && !html) plain = other;
        if (plain) {
            out.text = with_lf_line_ends(parts[*plain].body);
            out.parts[*plain] = true;
        }
        if (html) {
            out.html = parts[*html].body;
            out.parts[*html] = true;
        }
        return out;
    }
    // The branch each reading takes at each alternative, and whether it holds that reading's
    // own form.
    struct Choice {
        int branch = -1;
        bool own_form = false;
    };
    std::map<std::size_t, std::pair<Choice, Choice>> chosen;  // alternative: text, html
    std::vector<Branches> branches;
    branches.reserve(texts.size());
    for (std::size_t i : texts) {
        branches.push_back(alternative_branches(parts, i));
        const bool html = parts[i].kind == BodyKind::Html;
        for (const auto& [at, branch] : branches.back()) {
            auto& [for_text, for_html] = chosen[at];
            for (auto [choice, own] : {std::pair{&for_text, !html}, std::pair{&for_html, html}})
                if (choice->branch < 0 || (own && !choice->own_form)) *choice = {branch, own};
        }
    }
    auto taken = [&](std::size_t k, bool for_html) {
        for (const auto& [at, branch] : branches[k]) {
            const auto& [for_text, html_choice] = chosen[at];
            if ((for_html ? html_choice : for_text).branch != branch) return false;
        }
        return true;
    };
    bool any_html = false;
    std::string text, html;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const Part& p = parts[texts[k]];
        out.parts[texts[k]] = true;
        const bool is_html = p.kind == BodyKind::Html;
        if (taken(k, false))
            append_text(text, is_html ? html_to_text(p.body) : with_lf_line_ends(p.body));
        if (taken(k, true)) {
            const std::string piece = is_html ? p.body : text_to_html_block(p.body);
            if (html.empty())
                html = is_html ? piece : "<html><body>" + piece + "</body></html>";
            else
                append_html(html, piece);
            any_html = any_html || is_html;
        }
    }
    out.text = std::move(text);
    // Plain texts alone are shown as the text they are.
    if (any_html) out.html = std::move(html);
    return out;
}

// `last_raw_value(name)`: the raw value of the last header so named, absent when there is none
// (a present header with no value gives null).
template <class LastRawValue>
std::optional<std::string> read_receipt(const LastRawValue& last_raw_value) {
    for (std::string_view name :
         {"Disposition-Notification-To", "Return-Receipt-To", "X-Confirm-Reading-To"}) {
        std::optional<const char*> value = last_raw_value(name);
        if (!value) continue;
        auto raw = raw_text(*value);
        if (!raw) return std::nullopt;  // present but empty: the next name is not tried
        GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, raw->c_str()));
        std::vector<InternetAddressMailbox*> boxes;
        collect_mailboxes(list.get(), boxes);
        if (!boxes.empty()) {
            const char* addr = internet_address_mailbox_get_addr(boxes.front());
            if (addr && *addr) return wf::repair_utf8(addr);
        }
        return raw;
    }
    return std::nullopt;
}

// Keeps a converter open for each charset that GMime converts from on its own while it reads
// the message's header block: those named by encoded words (=?charset?...), and the one it
// reads raw 8-bit text with.
void keep_header_converters(std::string_view raw) {
    std::size_t end = raw.find("\n\r\n");
    if (end == std::string_view::npos) end = raw.find("\n\n");
    std::string_view header = raw.substr(0, end);
    // Raw 8-bit header text that is not UTF-8 is read as ISO-8859-1.
    for (char c : header) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            detail::keep_converter("iso-8859-1");
            break;
        }
    }
    int kept = 0;
    for (std::size_t at = header.find("=?"); at != std::string_view::npos && kept < 8;
         at = header.find("=?", at + 2)) {
        std::size_t q = header.find('?', at + 2);
        if (q == std::string_view::npos) break;
        std::string_view label = header.substr(at + 2, q - at - 2);
        if (label.empty() || label.size() > 40) continue;
        label = label.substr(0, label.find('*'));  // RFC 2231 language suffix
        detail::keep_converter(label);
        ++kept;
        at = q;
    }
}

}  // namespace

std::string replace_cid_reference(std::string_view html, std::string_view content_id,
                                  std::string_view data_uri) {
    std::string needle = "cid:" + std::string(content_id);
    std::string out;
    out.reserve(html.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t at = html.find(needle, pos);
        if (at == std::string_view::npos) break;
        std::size_t after = at + needle.size();
        if (after < html.size() &&
            continues_content_id(html[after])) {  // cid:img1 inside cid:img10
            out.append(html.substr(pos, after - pos));
            pos = after;
            continue;
        }
        out.append(html.substr(pos, at - pos));
        out.append(data_uri);
        pos = after;
    }
    out.append(html.substr(pos));
    return out;
}

namespace {

// An attached message's content: the message as it is serialised.
std::string attached_message_bytes(GMimeObject* object) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (!inner) return {};
    char* text = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
    if (!text) return {};
    std::string out(text);
    g_free(text);
    return out;
}

// A message read from a stream over a file instead of from memory: its parts' bodies stay in the
// stream (nothing is decoded), the part objects of its attachments are listed beside their
// records, and the message is handed over, since those objects live in it.
struct StreamSource {
    GMimeStream* stream = nullptr;
    std::vector<GMimeObject*>* attachments = nullptr;
    GPtr<GMimeMessage>* message = nullptr;
};

// `top`, when given, receives the message's top-level type. With `source` the message comes from
// its stream, and `raw` is only the start of it (its header block), read for its charsets.
Result<Email, MimeError> parse_message(std::string_view raw, const Uuid& account_id,
                                       const Uuid& folder_id, std::optional<Instant> fallback_date,
                                       std::vector<std::string>* contents,
                                       TopLevelType* top = nullptr,
                                       const StreamSource* source = nullptr) {
    detail::init_gmime();
    // A header block that runs into its body without the blank line is given one; well-formed
    // bytes are parsed as they are.
    std::string mended;
    std::string_view input = raw;
    if (auto breaks = source ? std::vector<std::size_t>() : detail::missing_header_breaks(raw);
        !breaks.empty()) {
        mended = detail::with_header_breaks(raw, breaks);
        input = mended;
    }
    keep_header_converters(input);
    GPtr<GMimeStream> in_memory;
    GMimeStream* stream = source ? source->stream : nullptr;
    if (!stream) {
        in_memory.reset(g_mime_stream_mem_new_with_buffer(input.data(), input.size()));
        stream = in_memory.get();
    }
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return Err{MimeError::parse("failed to parse email")};
    GMimeObject* top_object = GMIME_OBJECT(message.get());

    Email m;
    m.id = Uuid::random_v4();
    m.account_id = account_id;
    m.folder_id = folder_id;

    {
        std::vector<InternetAddressMailbox*> boxes;
        collect_mailboxes(g_mime_message_get_from(message.get()), boxes);
        if (!boxes.empty())
            m.from = to_address(boxes.front());
        else
            m.from = Address{std::nullopt, "unknown@unknown"};
    }
    m.to = recipients(g_mime_message_get_to(message.get()));
    m.cc = recipients(g_mime_message_get_cc(message.get()));
    m.bcc = recipients(g_mime_message_get_bcc(message.get()));
    if (const char* subject = g_mime_message_get_subject(message.get()))
        m.subject = wf::repair_utf8(subject);

    std::vector<Part> parts;
    detail::collect_parts(g_mime_message_get_mime_part(message.get()), parts, 0,
                          source ? detail::PartBodies::Left : detail::PartBodies::Decoded);
    const TopLevelType type = top_level_type(message.get());
    const Protection protection = detect_protection(type, raw);
    const std::vector<bool> protecting = protection_parts(parts, protection.payload);

    const BodyReading body = read_body(parts, protecting);
    const std::vector<bool>& in_body = body.parts;
    if (body.html) {
        m.body_text = body.text ? body.text : html_to_text(*body.html);
        m.body_html = body.html->find("cid:") != std::string::npos
                          ? inline_images(*body.html, parts)
                          : *body.html;
    } else if (body.text) {
        m.body_html = text_to_html(*body.text);
        m.body_text = body.text;
    }

    // Our own date reading first: GMime refuses years before 1969.
    std::optional<std::int64_t> seconds;
    if (GMimeHeader* h = last_header(top_object, "Date")) {
        if (const char* v = g_mime_header_get_raw_value(h)) seconds = parse_mail_date(v);
    }
    if (!seconds) {
        if (GDateTime* date = g_mime_message_get_date(message.get()))
            seconds = g_date_time_to_unix(date);
    }
    if (seconds) {
        m.date = Instant{*seconds, 0};
    } else {
        m.date = fallback_date ? *fallback_date : Instant::now();
    }

    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (in_body[i] || protecting[i] || p.kind == BodyKind::Multipart) continue;
        Attachment a;
        const char* filename =
            g_mime_object_get_content_disposition_parameter(p.object, "filename");
        if (!filename || !*filename)
            filename = g_mime_object_get_content_type_parameter(p.object, "name");
        a.filename = filename && *filename ? wf::repair_utf8(filename) : std::string("unnamed");
        if (!p.has_content_type)
            a.mime_type = "application/octet-stream";
        else if (p.subtype.empty())
            a.mime_type = p.media_type;
        else
            a.mime_type = p.media_type + "/" + p.subtype;
        a.size_bytes = p.kind == BodyKind::Message ? p.message_length : p.body.size();
        a.content_id = p.content_id;
        m.attachments.push_back(std::move(a));
        if (contents)
            contents->push_back(p.kind == BodyKind::Message ? attached_message_bytes(p.object)
                                                            : p.body);
        if (source) source->attachments->push_back(p.object);
    }

    if (const char* id = g_mime_message_get_message_id(message.get()); id && *id)
        m.message_id = "<" + wf::repair_utf8(id) + ">";
    if (GMimeHeader* h = last_header(top_object, "In-Reply-To")) {
        auto ids = reference_ids(g_mime_header_get_raw_value(h));
        if (!ids.empty()) m.in_reply_to = ids.back();
    }
    if (GMimeHeader* h = last_header(top_object, "References"))
        m.references = reference_ids(g_mime_header_get_raw_value(h));

    m.read_receipt_to = read_receipt([&](std::string_view name) -> std::optional<const char*> {
        GMimeHeader* h = last_header(top_object, name);
        if (!h) return std::nullopt;
        return g_mime_header_get_raw_value(h);
    });
    m.list_unsubscribe = last_raw(top_object, "List-Unsubscribe");
    m.precedence = last_raw(top_object, "Precedence");
    m.x_mailer = last_raw(top_object, "X-Mailer");
    m.x_campaign = has_header(top_object, "X-Campaign") ? last_raw(top_object, "X-Campaign")
                                                        : last_raw(top_object, "X-Campaign-Id");

    // A message read from its file keeps no payload: only its attachments are wanted there.
    if (!source) keep_payload(protection, parts, raw, m);
    if (top) *top = type;
    m.body_fetched = true;
    if (source) *source->message = std::move(message);
    return m;
}

// ---- header blocks of the plainest form -------------------------------------------------------

// A record of a header block alone lists no attachments; it says when the header announces some.
void announce_attachments(const TopLevelType& top, Email& m) {
    if (top.media == "multipart" && top.subtype == "mixed")
        m.bodystructure = std::string(kAnnouncedAttachments);
}

// The fields a record reads of a plain header block (detail::split_plain_header_block), each
// read with the GMime function the message parser applies to that header, on the same raw value.
// GMime's parser makes some thirty objects of a header block (every header is one), most of the
// cost of reading one, and their creation and disposal take locks of GLib's that parsing threads
// contend for; these functions make few. None when the block holds what only the whole parse
// reads the same way: a repeated header the record reads, encoded words where the parser would
// read a decoded value, a date only GMime reads, a protected message's type.
class PlainHeaders {
  public:
    explicit PlainHeaders(std::vector<detail::HeaderField> fields) : fields_(std::move(fields)) {}

    // The raw value of the last field so named, as text that ends with a NUL.
    std::optional<std::string> last_raw_value(std::string_view name) const {
        for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
            if (wf::equals_ignoring_ascii_case(it->name, name)) return std::string(it->raw_value);
        return std::nullopt;
    }
    // The field's raw value when it occurs at most once; false when it is repeated.
    bool only(std::string_view name, std::optional<std::string>& value) const {
        const detail::HeaderField* found = nullptr;
        for (const auto& f : fields_) {
            if (!wf::equals_ignoring_ascii_case(f.name, name)) continue;
            if (found) return false;
            found = &f;
        }
        value = found ? std::optional<std::string>(found->raw_value) : std::nullopt;
        return true;
    }

  private:
    std::vector<detail::HeaderField> fields_;
};

// A header's value as GMime gives it: the raw value unfolded, encoded words decoded.
std::string decoded_value(const std::string& raw) {
    std::string unfolded = detail::take_gchar(g_mime_utils_header_unfold(raw.c_str()));
    return detail::take_gchar(g_mime_utils_header_decode_text(nullptr, unfolded.c_str()));
}

// The addresses of an address header. GMime's own function gives nothing for a list it could
// read only in part, where the message parser keeps the part it read: false then.
bool parse_address_list(const std::optional<std::string>& raw, GPtr<InternetAddressList>& out) {
    if (!raw) return true;
    out.reset(internet_address_list_parse(nullptr, raw->c_str()));
    return out != nullptr;
}

}  // namespace

std::optional<Email> detail::read_plain_header_block(std::string_view raw, const Uuid& account_id,
                                                     const Uuid& folder_id,
                                                     std::optional<Instant> fallback_date) {
    auto fields = detail::split_plain_header_block(raw);
    if (!fields) return std::nullopt;
    detail::init_gmime();
    const PlainHeaders headers(std::move(*fields));
    std::optional<std::string> from, to, cc, bcc, subject, date, message_id, content_type;
    if (!headers.only("From", from) || !headers.only("To", to) || !headers.only("Cc", cc) ||
        !headers.only("Bcc", bcc) || !headers.only("Subject", subject) ||
        !headers.only("Date", date) || !headers.only("Message-Id", message_id) ||
        !headers.only("Content-Type", content_type))
        return std::nullopt;
    // The parser reads these from their decoded values: the same as the raw ones only without
    // encoded words.
    for (const auto* value : {&message_id, &content_type})
        if (*value && (*value)->find("=?") != std::string::npos) return std::nullopt;

    TopLevelType top;
    if (content_type) {
        if (!detail::is_valid_content_type(*content_type)) return std::nullopt;
        GPtr<GMimeContentType> ct(g_mime_content_type_parse(nullptr, content_type->c_str()));
        if (!ct) return std::nullopt;
        const char* media = g_mime_content_type_get_media_type(ct.get());
        const char* sub = g_mime_content_type_get_media_subtype(ct.get());
        const char* protocol = g_mime_content_type_get_parameter(ct.get(), "protocol");
        const char* smime = g_mime_content_type_get_parameter(ct.get(), "smime-type");
        top.media = wf::lower_ascii(media ? media : "");
        top.subtype = wf::lower_ascii(sub ? sub : "");
        top.protocol = wf::lower_ascii(protocol ? protocol : "");
        top.smime_type = wf::lower_ascii(smime ? smime : "");
    }
    Protection protection = detect_protection(top, raw);
    if (protection.payload != PayloadSource::None) return std::nullopt;

    std::optional<std::int64_t> seconds;
    if (date) {
        seconds = parse_mail_date(*date);
        if (!seconds) return std::nullopt;  // the parser would try GMime's own reading
    }

    keep_header_converters(raw);
    GPtr<InternetAddressList> from_list, to_list, cc_list, bcc_list;
    if (!parse_address_list(from, from_list) || !parse_address_list(to, to_list) ||
        !parse_address_list(cc, cc_list) || !parse_address_list(bcc, bcc_list))
        return std::nullopt;
    Email m;
    m.id = Uuid::random_v4();
    m.account_id = account_id;
    m.folder_id = folder_id;
    {
        std::vector<InternetAddressMailbox*> boxes;
        collect_mailboxes(from_list.get(), boxes);
        m.from =
            boxes.empty() ? Address{std::nullopt, "unknown@unknown"} : to_address(boxes.front());
    }
    m.to = recipients(to_list.get());
    m.cc = recipients(cc_list.get());
    m.bcc = recipients(bcc_list.get());
    if (subject) m.subject = wf::repair_utf8(decoded_value(*subject));
    m.date = seconds ? Instant{*seconds, 0} : fallback_date ? *fallback_date : Instant::now();
    if (message_id) {
        std::string id =
            detail::take_gchar(g_mime_utils_decode_message_id(decoded_value(*message_id).c_str()));
        if (!id.empty()) m.message_id = "<" + wf::repair_utf8(id) + ">";
    }
    if (auto v = headers.last_raw_value("In-Reply-To")) {
        auto ids = reference_ids(v->c_str());
        if (!ids.empty()) m.in_reply_to = ids.back();
    }
    if (auto v = headers.last_raw_value("References")) m.references = reference_ids(v->c_str());
    // The texts outlive the lookup that hands their characters on.
    std::vector<std::string> looked_up;
    m.read_receipt_to = read_receipt([&](std::string_view name) -> std::optional<const char*> {
        auto v = headers.last_raw_value(name);
        if (!v) return std::nullopt;
        return looked_up.emplace_back(std::move(*v)).c_str();
    });
    auto last_text = [&](std::string_view name) -> std::optional<std::string> {
        auto v = headers.last_raw_value(name);
        return v ? raw_text(v->c_str()) : std::nullopt;
    };
    m.list_unsubscribe = last_text("List-Unsubscribe");
    m.precedence = last_text("Precedence");
    m.x_mailer = last_text("X-Mailer");
    m.x_campaign =
        headers.last_raw_value("X-Campaign") ? last_text("X-Campaign") : last_text("X-Campaign-Id");
    m.encryption = std::move(protection.status);
    announce_attachments(top, m);
    return m;
}

Result<Email, MimeError> parse_header_block(std::string_view raw, const Uuid& account_id,
                                            const Uuid& folder_id,
                                            std::optional<Instant> fallback_date) {
    if (auto plain = detail::read_plain_header_block(raw, account_id, folder_id, fallback_date))
        return std::move(*plain);
    TopLevelType top;
    auto parsed = parse_message(raw, account_id, folder_id, fallback_date, nullptr, &top);
    if (!parsed) return parsed;
    Email& m = *parsed;
    m.body_text.reset();
    m.body_html.reset();
    m.attachments.clear();
    m.body_fetched = false;
    announce_attachments(top, m);
    return parsed;
}

Result<Email, MimeError> parse_raw_message(std::string_view raw, const Uuid& account_id,
                                           const Uuid& folder_id,
                                           std::optional<Instant> fallback_date) {
    return parse_message(raw, account_id, folder_id, fallback_date, nullptr);
}

Result<ParsedWithContents, MimeError> parse_raw_message_with_contents(std::string_view raw,
                                                                      const Uuid& account_id,
                                                                      const Uuid& folder_id) {
    ParsedWithContents out;
    auto parsed = parse_message(raw, account_id, folder_id, std::nullopt, &out.contents);
    if (!parsed) return Err{std::move(parsed).error()};
    out.email = std::move(parsed).value();
    return out;
}

namespace {

// The first delimiter line at or after `from` (the delimiter, then at most white space or the
// closing "--"): its start, with `next` set to where the line after it starts.
std::optional<std::size_t> delimiter_line(std::string_view text, std::size_t from,
                                          std::string_view delimiter, std::size_t& next) {
    for (std::size_t at = from; at < text.size();) {
        std::size_t end = text.find('\n', at);
        const std::size_t line_end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(at, line_end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(delimiter) &&
            line.substr(delimiter.size()).find_first_not_of(" \t-") == std::string_view::npos) {
            next = end == std::string_view::npos ? text.size() : end + 1;
            return at;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

std::string with_crlf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

std::optional<SignedEntity> split_signed_entity(std::string_view entity) {
    detail::init_gmime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(entity.data(), entity.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeObject> top(g_mime_parser_construct_part(parser.get(), nullptr));
    if (!top || !GMIME_IS_MULTIPART(top.get())) return std::nullopt;
    GMimeContentType* ct = g_mime_object_get_content_type(top.get());
    const char* sub = ct ? g_mime_content_type_get_media_subtype(ct) : nullptr;
    const char* boundary = ct ? g_mime_content_type_get_parameter(ct, "boundary") : nullptr;
    if (!sub || !wf::equals_ignoring_ascii_case(sub, "signed") || !boundary || !*boundary)
        return std::nullopt;
    GMimeMultipart* mp = GMIME_MULTIPART(top.get());
    if (g_mime_multipart_get_count(mp) < 2) return std::nullopt;
    std::vector<Part> signature;
    detail::collect_parts(g_mime_multipart_get_part(mp, 1), signature);
    if (signature.empty() || signature.front().kind == BodyKind::Multipart) return std::nullopt;

    const std::string delimiter = "--" + std::string(boundary);
    std::size_t content_start = 0, after_second = 0;
    if (!delimiter_line(entity, 0, delimiter, content_start)) return std::nullopt;
    auto second = delimiter_line(entity, content_start, delimiter, after_second);
    if (!second || *second < content_start) return std::nullopt;
    // The line break before a delimiter belongs to the delimiter.
    std::size_t content_end = *second;
    if (content_end > content_start && entity[content_end - 1] == '\n') --content_end;
    if (content_end > content_start && entity[content_end - 1] == '\r') --content_end;
    SignedEntity out;
    out.content = with_crlf_line_ends(entity.substr(content_start, content_end - content_start));
    out.signature = std::move(signature.front().body);
    const char* protocol = g_mime_content_type_get_parameter(ct, "protocol");
    out.protocol = wf::lower_ascii(protocol ? protocol : "");
    return out;
}

Result<Email, MimeError> parse_raw_message_undated(std::string_view raw, const Uuid& account_id,
                                                   const Uuid& folder_id) {
    return parse_raw_message(raw, account_id, folder_id, std::nullopt);
}

struct MessageFile::Impl {
    GPtr<GMimeStream> stream;
    GPtr<GMimeMessage> message;  // owns the part objects below
    std::vector<GMimeObject*> objects;
    std::vector<Attachment> attachments;
};

MessageFile::MessageFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MessageFile::MessageFile(MessageFile&&) noexcept = default;
MessageFile& MessageFile::operator=(MessageFile&&) noexcept = default;
MessageFile::~MessageFile() = default;

namespace {

// Whether a header block of the message in `fd` lacks its blank line. Read through a mapping,
// whose pages go again once the scan is well past them: a large message is never resident whole.
Result<bool, MimeError> wants_header_breaks(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err{MimeError::parse("failed to parse email")};
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) return false;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return Err{MimeError::parse("failed to parse email")};
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* base = static_cast<char*>(map);
    std::size_t dropped = 0;
    auto passed = [&](std::size_t offset) {
        constexpr std::size_t kKept = std::size_t{1} << 20;
        if (offset < kKept) return;
        std::size_t until = (offset - kKept) / static_cast<std::size_t>(page) * page;
        if (until <= dropped) return;
        // Unchanged pages of a file: read again from the file should the scan come back.
        if (::madvise(base + dropped, until - dropped, MADV_DONTNEED) == 0) dropped = until;
    };
    const bool wanted =
        !detail::missing_header_breaks(std::string_view(base, size), passed).empty();
    ::munmap(map, size);
    return wanted;
}

}  // namespace

Result<std::optional<MessageFile>, MimeError> MessageFile::open(int fd) {
    detail::init_gmime();
    WF_TRY(bool mend, wants_header_breaks(fd));
    if (mend) return std::optional<MessageFile>();
    // The header block, for the charsets its encoded words name.
    std::string head(64 * 1024, '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 0) return Err{MimeError::parse("failed to parse email")};
    head.resize(static_cast<std::size_t>(got));
    const int own = ::dup(fd);
    if (own < 0) return Err{MimeError::parse("failed to parse email")};
    // The stream reads from where the file stands: its start.
    if (::lseek(own, 0, SEEK_SET) != 0) {
        ::close(own);
        return Err{MimeError::parse("failed to parse email")};
    }
    auto impl = std::make_unique<Impl>();
    // Seekable, so the parser keeps each part's body as a window onto the file.
    impl->stream.reset(g_mime_stream_fs_new_with_bounds(own, 0, -1));
    StreamSource source{impl->stream.get(), &impl->objects, &impl->message};
    WF_TRY(Email parsed,
           parse_message(head, Uuid(), Uuid(), std::nullopt, nullptr, nullptr, &source));
    impl->attachments = std::move(parsed.attachments);
    return std::optional<MessageFile>(MessageFile(std::move(impl)));
}

const std::vector<Attachment>& MessageFile::attachments() const {
    return impl_->attachments;
}

Result<void, MimeError> MessageFile::write_attachment(std::size_t index, int out_fd) const {
    if (index >= impl_->objects.size()) return Err{MimeError::write("no such attachment")};
    GMimeObject* object = impl_->objects[index];
    const int own = ::dup(out_fd);
    if (own < 0) return Err{MimeError::write(std::strerror(errno))};
    GPtr<GMimeStream> out(g_mime_stream_fs_new(own));
    errno = 0;
    gint64 written = 0;
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) written = g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
    } else if (GMIME_IS_PART(object)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object)))
            written = g_mime_data_wrapper_write_to_stream(content, out.get());
    } else if (GMIME_IS_MULTIPART(object)) {
        // A multipart without a delimiter line: its text is all in the preamble.
        if (const char* preamble = g_mime_multipart_get_prologue(GMIME_MULTIPART(object)))
            written = g_mime_stream_write_string(out.get(), preamble);
    }
    if (written < 0 || g_mime_stream_flush(out.get()) != 0)
        return Err{
            MimeError::write(errno ? std::strerror(errno) : "the attachment could not be written")};
    return {};
}

}  // namespace wf::mime
