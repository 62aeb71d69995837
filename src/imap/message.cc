#include "imap/message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "imap/detail/text.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace wf::imap {

namespace {

void init_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <class T>
struct GUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

std::string take_gchar(char* s) {
    if (!s) return {};
    std::string out(s);
    g_free(s);
    return out;
}

// The characters of a header value from the first to the last that is not a space, tab, CR or
// LF, folding kept, encoded words not decoded, invalid UTF-8 replaced.
std::optional<std::string> raw_text(const char* value) {
    if (!value) return std::nullopt;
    std::string_view v(value);
    std::size_t b = v.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return std::nullopt;
    std::size_t e = v.find_last_not_of(" \t\r\n");
    return wf::repair_utf8(v.substr(b, e - b + 1));
}

// The last occurrence of a header, matched without regard to letter case.
GMimeHeader* last_header(GMimeObject* object, std::string_view name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return nullptr;
    GMimeHeader* found = nullptr;
    int n = g_mime_header_list_get_count(list);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* hn = h ? g_mime_header_get_name(h) : nullptr;
        if (hn && detail::iequals(hn, name)) found = h;
    }
    return found;
}

bool has_header(GMimeObject* object, std::string_view name) {
    return last_header(object, name) != nullptr;
}

std::optional<std::string> last_raw(GMimeObject* object, std::string_view name) {
    GMimeHeader* h = last_header(object, name);
    return h ? raw_text(g_mime_header_get_raw_value(h)) : std::nullopt;
}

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

// ---- parts ----------------------------------------------------------------------------------

enum class BodyKind { Text, Html, Bytes, InlineBytes, Message, Multipart };

struct Part {
    GMimeObject* object = nullptr;
    bool has_content_type = false;
    std::string media_type;  // as written
    std::string subtype;     // as written; empty when missing
    std::optional<std::string> content_id;
    BodyKind kind = BodyKind::Bytes;
    std::string body;  // decoded: UTF-8 text, or bytes
    std::uint64_t message_length = 0;
    bool attachment_disposition = false;
};

std::string decoded_bytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, mem.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                 : std::string();
}

std::uint64_t serialized_length(GMimeObject* object) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, nullptr, mem.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return bytes ? bytes->len : 0;
}

void collect_parts(GMimeObject* object, std::vector<Part>& out, int depth) {
    if (!object || depth > 64 || out.size() > 10000) return;
    Part p;
    p.object = object;
    p.has_content_type = has_header(object, "Content-Type");
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    if (ct) {
        const char* media = g_mime_content_type_get_media_type(ct);
        const char* sub = g_mime_content_type_get_media_subtype(ct);
        p.media_type = media ? media : "";
        p.subtype = sub ? sub : "";
    }
    if (const char* cid = g_mime_object_get_content_id(object); cid && *cid)
        p.content_id = wf::repair_utf8(cid);
    if (const char* disp = g_mime_object_get_disposition(object);
        disp && detail::iequals(disp, "attachment"))
        p.attachment_disposition = true;

    if (GMIME_IS_MULTIPART(object)) {
        p.kind = BodyKind::Multipart;
        out.push_back(std::move(p));
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) collect_parts(g_mime_multipart_get_part(mp, i), out, depth + 1);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        p.kind = BodyKind::Message;
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        p.message_length = inner ? serialized_length(GMIME_OBJECT(inner)) : 0;
        out.push_back(std::move(p));
        return;
    }
    if (GMIME_IS_TEXT_PART(object) && detail::iequals(p.media_type, "text")) {
        p.kind = detail::iequals(p.subtype, "html") ? BodyKind::Html : BodyKind::Text;
        p.body = wf::repair_utf8(take_gchar(g_mime_text_part_get_text(GMIME_TEXT_PART(object))));
    } else if (GMIME_IS_PART(object)) {
        const char* disp = g_mime_object_get_disposition(object);
        p.kind = disp && detail::iequals(disp, "inline") ? BodyKind::InlineBytes : BodyKind::Bytes;
        p.body = decoded_bytes(GMIME_PART(object));
    }
    out.push_back(std::move(p));
}

bool is_bytes(const Part& p) {
    return p.kind == BodyKind::Bytes || p.kind == BodyKind::InlineBytes;
}

// ---- bodies ----------------------------------------------------------------------------------

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\n':
                out += "<br>\n";
                break;
            case '\r':
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string text_to_html(std::string_view text) {
    return "<html><body><div style=\"white-space: pre-wrap\">" + html_escape(text) +
           "</div></body></html>";
}

// A plain reading of an HTML body: tags dropped (script and style with their content), line
// breaks for block elements, the common entities decoded.
std::string html_to_text(std::string_view html) {
    std::string out;
    out.reserve(html.size() / 2);
    std::size_t i = 0;
    auto starts_tag = [&](std::size_t at, std::string_view name) {
        if (at + name.size() > html.size()) return false;
        if (!detail::iequals(html.substr(at, name.size()), name)) return false;
        std::size_t after = at + name.size();
        return after >= html.size() || !std::isalnum(static_cast<unsigned char>(html[after]));
    };
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            std::size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            std::size_t name_at = i + 1;
            bool end_tag = name_at < html.size() && html[name_at] == '/';
            if (end_tag) ++name_at;
            for (std::string_view skip : {std::string_view("script"), std::string_view("style")}) {
                if (end_tag || !starts_tag(name_at, skip)) continue;
                // drop everything up to the matching end tag
                std::size_t k = close;
                while ((k = html.find("</", k)) != std::string_view::npos &&
                       !starts_tag(k + 2, skip))
                    k += 2;
                std::size_t end =
                    k == std::string_view::npos ? std::string_view::npos : html.find('>', k);
                close = end == std::string_view::npos ? html.size() - 1 : end;
            }
            for (std::string_view block :
                 {"br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6"}) {
                if (starts_tag(name_at, block)) {
                    if (!out.empty() && out.back() != '\n') out += '\n';
                    break;
                }
            }
            i = close + 1;
            continue;
        }
        if (c == '&') {
            static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
                {"&amp;", "&"}, {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""},
                {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "},
            };
            bool matched = false;
            for (const auto& [entity, text] : kEntities) {
                if (html.substr(i, entity.size()) == entity) {
                    out += text;
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        if (c == '\r') {
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    std::size_t e = out.find_last_not_of(" \t\r\n");
    out.erase(e == std::string::npos ? 0 : e + 1);
    std::size_t b = out.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b);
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

// ---- encryption ------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> bytes_of(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::optional<std::vector<std::uint8_t>> pgp_payload(const std::vector<Part>& parts,
                                                     std::string_view raw) {
    if (parts.size() >= 2) {
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const Part& p = parts[i];
            bool body = p.kind == BodyKind::Text || is_bytes(p);
            if (!body) continue;
            std::string sub = p.has_content_type ? detail::ascii_lowered(p.subtype) : std::string();
            if (sub == "octet-stream" || sub == "pgp-encrypted") continue;
            return bytes_of(p.body);
        }
    }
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

void detect_encryption(GMimeMessage* message, const std::vector<Part>& parts, std::string_view raw,
                       Email& out) {
    using E = EncryptionStatus;
    std::string media, sub, protocol, smime_type;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (top && has_header(top, "Content-Type")) {
        GMimeContentType* ct = g_mime_object_get_content_type(top);
        if (ct) {
            const char* m = g_mime_content_type_get_media_type(ct);
            const char* s = g_mime_content_type_get_media_subtype(ct);
            const char* p = g_mime_content_type_get_parameter(ct, "protocol");
            const char* t = g_mime_content_type_get_parameter(ct, "smime-type");
            media = detail::ascii_lowered(m ? m : "");
            sub = detail::ascii_lowered(s ? s : "");
            protocol = detail::ascii_lowered(p ? p : "");
            smime_type = detail::ascii_lowered(t ? t : "");
        }
    }
    auto contains = [](const std::string& hay, std::string_view needle) {
        return hay.find(needle) != std::string::npos;
    };
    if (media == "multipart" && sub == "encrypted" && contains(protocol, "pgp-encrypted")) {
        out.encryption.value = E::Encrypted{CryptoProtocol::Pgp, false};
        out.raw_encrypted_body = pgp_payload(parts, raw);
    } else if (media == "multipart" && sub == "signed" && contains(protocol, "pgp-signature")) {
        out.encryption.value =
            E::Signed{CryptoProtocol::Pgp, SignatureValidity::Unknown, std::nullopt};
    } else if (media == "multipart" && sub == "signed" && contains(protocol, "pkcs7-signature")) {
        out.encryption.value =
            E::Signed{CryptoProtocol::SMime, SignatureValidity::Unknown, std::nullopt};
    } else if (media == "application" && sub == "pkcs7-mime" &&
               contains(smime_type, "enveloped-data")) {
        out.encryption.value = E::Encrypted{CryptoProtocol::SMime, false};
        out.raw_encrypted_body = cms_payload(parts);
    } else if (media == "application" && sub == "pkcs7-mime" &&
               contains(smime_type, "signed-data")) {
        out.encryption.value =
            E::Signed{CryptoProtocol::SMime, SignatureValidity::Unknown, std::nullopt};
    } else if (wf::is_valid_utf8(raw) &&
               raw.find("-----BEGIN PGP MESSAGE-----") != std::string_view::npos) {
        out.encryption.value = E::Encrypted{CryptoProtocol::Pgp, false};
        out.raw_encrypted_body = bytes_of(raw);
    } else if (wf::is_valid_utf8(raw) &&
               raw.find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string_view::npos) {
        out.encryption.value =
            E::Signed{CryptoProtocol::Pgp, SignatureValidity::Unknown, std::nullopt};
    } else {
        out.encryption.value = E::None{};
    }
}

// RFC 5322 date-time, obsolete forms included (no weekday, two-digit years, zone names). Our own
// reading first: GMime refuses years before 1969.
std::optional<std::int64_t> parse_mail_date(std::string_view s) {
    std::string t;
    int comment = 0;
    for (char c : s) {  // drop comments, fold white space
        if (c == '(')
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (comment == 0)
            t += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    }
    std::size_t i = 0;
    auto skip_ws = [&] {
        while (i < t.size() && t[i] == ' ') ++i;
    };
    auto number = [&](int min_digits, int max_digits, int& out) {
        skip_ws();
        int n = 0, v = 0;
        while (i < t.size() && n < max_digits && t[i] >= '0' && t[i] <= '9') {
            v = v * 10 + (t[i] - '0');
            ++i;
            ++n;
        }
        out = v;
        return n >= min_digits;
    };
    auto word = [&] {
        skip_ws();
        std::size_t b = i;
        while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
        return detail::ascii_lowered(std::string_view(t).substr(b, i - b));
    };
    skip_ws();
    std::size_t save = i;
    std::string first = word();
    if (!first.empty()) {
        skip_ws();
        if (i < t.size() && t[i] == ',') ++i;  // a weekday, not checked
    } else {
        i = save;
    }
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!number(1, 2, day)) return std::nullopt;
    skip_ws();
    if (i < t.size() && t[i] == '-') ++i;
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string mon = word();
    if (mon.size() > 3) mon.resize(3);  // "June", "Sept"
    int month = 0;
    for (int k = 0; k < 12; ++k)
        if (mon == kMonths[k]) month = k + 1;
    if (month == 0) return std::nullopt;
    skip_ws();
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t year_start = i;
    if (!number(2, 4, year)) return std::nullopt;
    std::size_t year_digits = i - year_start;
    while (year_start < t.size() && t[year_start] == ' ') ++year_start, --year_digits;
    if (year_digits == 2)
        year += year < 50 ? 2000 : 1900;
    else if (year_digits == 3)
        year += 1900;
    if (!number(1, 2, hour)) return std::nullopt;
    skip_ws();
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    if (!number(2, 2, minute)) return std::nullopt;
    skip_ws();
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!number(2, 2, second)) return std::nullopt;
    }
    skip_ws();
    int offset = 0;  // a missing zone reads as UTC
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int sign = t[i] == '-' ? -1 : 1;
        ++i;
        int zone = 0;
        std::size_t zs = i;
        if (!number(4, 4, zone) || i - zs != 4) return std::nullopt;
        if (zone % 100 > 59) return std::nullopt;
        offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
    } else if (i < t.size()) {
        static constexpr std::pair<const char*, int> kZones[] = {
            {"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
            {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7},
        };
        std::string zone = word();
        for (const auto& [name, hours] : kZones)
            if (zone == name) offset = hours * 3600;
    }
    if (!is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::int64_t days =
        days_from_civil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::optional<std::string> read_receipt(GMimeObject* object) {
    for (std::string_view name :
         {"Disposition-Notification-To", "Return-Receipt-To", "X-Confirm-Reading-To"}) {
        GMimeHeader* h = last_header(object, name);
        if (!h) continue;
        auto raw = raw_text(g_mime_header_get_raw_value(h));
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

Result<Email, ImapError> parse_raw_message(std::string_view raw, const Uuid& account_id,
                                           const Uuid& folder_id,
                                           std::optional<Instant> fallback_date) {
    init_gmime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return Err{ImapError::parse("failed to parse email")};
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
    collect_parts(g_mime_message_get_mime_part(message.get()), parts, 0);

    // The first plain-text and the first HTML body that are not attachments; each stands in for
    // the other when it is missing.
    const Part* text = nullptr;
    const Part* html = nullptr;
    for (const auto& p : parts) {
        if (p.attachment_disposition) continue;
        if (!text && p.kind == BodyKind::Text && detail::iequals(p.subtype, "plain")) text = &p;
        if (!html && p.kind == BodyKind::Html) html = &p;
    }
    if (!text && !html) {  // a text part of another subtype still gives a text body
        for (const auto& p : parts) {
            if (!p.attachment_disposition && p.kind == BodyKind::Text) {
                text = &p;
                break;
            }
        }
    }
    if (text) m.body_text = text->body;
    if (html) {
        m.body_html = html->body.find("cid:") != std::string::npos
                          ? inline_images(html->body, parts)
                          : html->body;
        if (!text) m.body_text = html_to_text(html->body);
    } else if (text) {
        m.body_html = text_to_html(text->body);
    }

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

    for (const auto& p : parts) {
        if (&p == text || &p == html || p.kind == BodyKind::Multipart) continue;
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
    }

    if (const char* id = g_mime_message_get_message_id(message.get()); id && *id)
        m.message_id = "<" + wf::repair_utf8(id) + ">";
    if (GMimeHeader* h = last_header(top_object, "In-Reply-To")) {
        auto ids = reference_ids(g_mime_header_get_raw_value(h));
        if (!ids.empty()) m.in_reply_to = ids.back();
    }
    if (GMimeHeader* h = last_header(top_object, "References"))
        m.references = reference_ids(g_mime_header_get_raw_value(h));

    m.read_receipt_to = read_receipt(top_object);
    m.list_unsubscribe = last_raw(top_object, "List-Unsubscribe");
    m.precedence = last_raw(top_object, "Precedence");
    m.x_mailer = last_raw(top_object, "X-Mailer");
    m.x_campaign = has_header(top_object, "X-Campaign") ? last_raw(top_object, "X-Campaign")
                                                        : last_raw(top_object, "X-Campaign-Id");

    detect_encryption(message.get(), parts, raw, m);
    m.body_fetched = true;
    return m;
}

Result<Email, ImapError> parse_raw_message_undated(std::string_view raw, const Uuid& account_id,
                                                   const Uuid& folder_id) {
    return parse_raw_message(raw, account_id, folder_id, std::nullopt);
}

}  // namespace wf::imap
