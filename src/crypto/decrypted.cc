/*
 * Turns stored or decrypted message bytes into what the reader shows. smime_payload_to_der brings
 * a payload to DER, and unwrap_smime_signed uses it while peeling signed layers off decrypted
 * content. parse_decrypted_mime builds the bodies: it parses the entity, falls back to plain text
 * when that yields no body, then sanitises and bounds the result. read_decrypted_pgp adds the
 * signature verdict to those bodies.
 */
#include "crypto/decrypted.h"

#include "crypto/smime.h"
#include "mime/html_bounds.h"
#include "mime/html_sanitize.h"
#include "mime/html_text.h"
#include "mime/message.h"
#include "util/base64.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/utf8.h"

namespace wf::crypto {
namespace {

// Lines split at LF, a CR before it belonging to the break; a last line without break counts.
std::vector<std::string_view> lines_of(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto lf = s.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? s.size() : lf;
        std::string_view line = s.substr(start, end - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (lf == std::string_view::npos) {
            // Text ending in LF leaves an empty rest, which is no line: "a\r\nb\n" gives "a" and
            // "b".
            if (!line.empty()) out.push_back(line);
            break;
        }
        out.push_back(line);
        start = lf + 1;
    }
    return out;
}

std::size_t find_ci(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (equals_ignoring_ascii_case(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

DecryptedBody fallback(std::string_view d) {
    DecryptedBody b;
    std::string t = repair_utf8(d);
    // Text is shown as text: its HTML form is escaped, so "<" and ">" never become markup.
    if (t.find('<') != std::string::npos && t.find('>') != std::string::npos)
        b.body_html = mime::text_to_html(t);
    b.body_text = std::move(t);
    return b;
}

}  // namespace

std::string smime_payload_to_der(std::string_view payload) {
    // 0x30 is the DER tag of a SEQUENCE, which opens a CMS structure, so such a payload is taken
    // as DER without a look at the rest.
    if (!payload.empty() && static_cast<unsigned char>(payload[0]) == 0x30)
        return std::string(payload);
    // Base64 and PEM are ASCII, so bytes that are not UTF-8 can be neither. The check also means
    // the loop below walks whole characters.
    if (!is_valid_utf8(payload)) return std::string(payload);
    std::string joined;
    if (payload.find("-----BEGIN") != std::string_view::npos) {
        for (auto line : lines_of(payload))
            if (!(line.size() >= 5 && starts_with(line, "-----"))) joined += line;
    } else {
        std::string_view rest = payload;
        while (!rest.empty()) {
            std::size_t len = utf8_sequence_length(rest);
            if (len == 0) len = 1;
            std::string_view ch = rest.substr(0, len);
            char32_t cp = 0;
            // The code point is put together from the payload bits of each byte: C2 A0 gives (2 <<
            // 6) | 0x20 = 0xA0, the no-break space.
            if (len == 1)
                cp = static_cast<unsigned char>(ch[0]);
            else if (len == 2)
                cp = ((ch[0] & 0x1F) << 6) | (ch[1] & 0x3F);
            else if (len == 3)
                cp = ((ch[0] & 0x0F) << 12) | ((ch[1] & 0x3F) << 6) | (ch[2] & 0x3F);
            else
                cp = ((ch[0] & 0x07) << 18) | ((ch[1] & 0x3F) << 12) | ((ch[2] & 0x3F) << 6) |
                     (ch[3] & 0x3F);
            if (!is_unicode_whitespace(cp)) joined += ch;
            rest.remove_prefix(len);
        }
    }
    auto der = base64_decode_strict(joined);
    if (!der) return std::string(payload);
    return std::move(*der);
}

namespace {

// The bodies as the decrypted message holds them.
DecryptedBody read_decrypted_mime(std::string_view d) {
    constexpr std::string_view kContentType = "Content-Type:";
    if (d.size() < kContentType.size()) return fallback(d);
    auto ct = find_ci(d, kContentType);
    if (ct == std::string_view::npos) return fallback(d);
    // Whatever stands before the first Content-Type is dropped, and a MIME-Version line is put
    // before the rest further down, so the parser sees an entity that starts with its headers.
    std::string_view s = d.substr(ct);

    std::optional<std::string> boundary;
    // The repaired copy serves just to find the boundary, and the lines are views into it, so it
    // must outlive the loop. The parser gets the bytes of s unrepaired.
    std::string repaired = repair_utf8(s);
    for (auto line : lines_of(repaired)) {
        std::string lower = lower_ascii(line);
        if (lower.find("boundary=") == std::string::npos) continue;
        auto at = line.find("boundary=");
        if (at == std::string_view::npos) continue;
        // Nine is the length of "boundary=". A line ending in boundary="abc" gives abc, and so the
        // closing delimiter --abc-- searched for below.
        std::string_view b = trim_unicode_whitespace(line.substr(at + 9));
        while (!b.empty() && b.front() == '"') b.remove_prefix(1);
        while (!b.empty() && b.back() == '"') b.remove_suffix(1);
        boundary = std::string(b);
        break;
    }
    // With no boundary, or no closing delimiter in the data, everything is kept. Otherwise the cut
    // falls after the delimiter and its own line break, and trailing bytes stay out of the parse.
    std::size_t cut = s.size();
    if (boundary) {
        std::string closing = "--" + *boundary + "--";
        auto pos = s.find(closing);
        if (pos != std::string_view::npos) {
            cut = pos + closing.size();
            if (cut < s.size() && s[cut] == '\n')
                cut += 1;
            else if (cut + 1 < s.size() && s[cut] == '\r' && s[cut + 1] == '\n')
                cut += 2;
        }
    }
    std::string message = "MIME-Version: 1.0\r\n" + std::string(s.substr(0, cut));
    auto parsed = mime::parse_raw_message_undated(message, Uuid(), Uuid());
    // An entity without a text or HTML body counts as no MIME: the fallback shows all of d, not
    // just the slice from Content-Type on.
    if (!parsed || (!parsed->body_text && !parsed->body_html)) return fallback(d);
    DecryptedBody b;
    b.body_text = std::move(parsed->body_text);
    b.body_html = std::move(parsed->body_html);
    return b;
}

}  // namespace

DecryptedBody parse_decrypted_mime(std::string_view d) {
    DecryptedBody b = read_decrypted_mime(d);
    // Shown only in the reader: cleaned, and bounded as every body the page gets. The rendering
    // of the text is the program's own, escaped.
    if (b.body_html && !(b.body_text && mime::is_text_rendering(*b.body_html, *b.body_text)))
        b.body_html = mime::sanitize_mail_html(*b.body_html);
    mime::BoundedBody shown = mime::bound_mail_body(b.body_text, b.body_html);
    b.body_text = std::move(shown.text);
    b.body_html = std::move(shown.html);
    b.simplified = shown.simplified;
    return b;
}

DecryptedBody read_decrypted_pgp(const PgpDecrypted& decrypted, const std::vector<PgpCert>& known) {
    DecryptedBody body = parse_decrypted_mime(decrypted.plaintext);
    std::optional<PgpSignatureCheck> signature = decrypted.signature;
    // The detached signature is split from the plaintext, not from body, whose HTML may have been
    // cleaned and cut: it holds just for the exact bytes signed.
    if (!signature)
        if (auto entity = mime::split_signed_entity(decrypted.plaintext);
            entity && entity->protocol.find("pgp-signature") != std::string::npos)
            signature = pgp_verify_detached(entity->content, entity->signature, known);
    if (!signature) return body;
    using Verdict = PgpSignatureCheck::Verdict;
    // With an unknown key nothing could be verified, so signature_valid stays absent instead of
    // false; the signer fields are still filled in.
    if (signature->verdict != Verdict::UnknownKey)
        body.signature_valid = signature->verdict == Verdict::Good;
    body.signer_email = std::move(signature->signer_email);
    body.signer_key = std::move(signature->signer_key);
    return body;
}

std::string unwrap_smime_signed(std::string_view decrypted) {
    std::string current(decrypted);
    // Each pass removes one layer, so content wrapped five times comes back with its innermost
    // layer still on. Stopping early returns what the passes so far have uncovered.
    for (int depth = 0; depth < 4; ++depth) {
        if (!current.empty() && static_cast<unsigned char>(current[0]) == 0x30) {
            auto inner = cms_signed_content(current);
            if (!inner) return current;
            current = std::move(*inner);
            continue;
        }
        // A MIME entity: application/pkcs7-mime (or x-pkcs7-mime) carrying signed data.
        auto header_end = current.find("\r\n\r\n");
        std::size_t body_at = header_end == std::string::npos ? std::string::npos : header_end + 4;
        if (header_end == std::string::npos) {
            header_end = current.find("\n\n");
            body_at = header_end == std::string::npos ? std::string::npos : header_end + 2;
        }
        if (header_end == std::string::npos) return current;
        std::string headers = lower_ascii(std::string_view(current).substr(0, header_end));
        bool pkcs7 = headers.find("application/pkcs7-mime") != std::string::npos ||
                     headers.find("application/x-pkcs7-mime") != std::string::npos;
        // Enveloped data is encrypted, not signed, so there is no signed content to take out of it
        // here.
        if (!pkcs7 || headers.find("enveloped-data") != std::string::npos) return current;
        std::string der = smime_payload_to_der(std::string_view(current).substr(body_at));
        auto inner = cms_signed_content(der);
        if (!inner) return current;
        current = std::move(*inner);
    }
    return current;
}

}  // namespace wf::crypto
