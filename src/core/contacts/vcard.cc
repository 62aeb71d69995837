#include "core/contacts/vcard.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/base64.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/text_value.h"
#include "util/utf8.h"

namespace wf::core::contacts {

namespace {

constexpr std::string_view kVcardBom = "\xEF\xBB\xBF";
constexpr std::size_t kFoldAt = 75;

// The physical lines of the text, line ends removed.
std::vector<std::string_view> physical_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

struct Param {
    std::string name;  // upper-cased; empty for a bare vCard 2.1 value such as "WORK"
    std::string value;
};

struct ContentLine {
    std::string name;  // upper-cased, group prefix removed
    std::vector<Param> params;
    std::string value;  // raw, not yet decoded
};

bool is_quoted_printable(const std::vector<Param>& params) {
    for (const Param& p : params) {
        if ((p.name == "ENCODING" && equals_ignoring_ascii_case(p.value, "QUOTED-PRINTABLE")) ||
            (p.name.empty() && equals_ignoring_ascii_case(p.value, "QUOTED-PRINTABLE")))
            return true;
    }
    return false;
}

// Splits "group.NAME;P=V;P2=\"a;b\":value". False when the line has no colon.
bool split_content_line(std::string_view line, ContentLine& out) {
    bool in_quotes = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') in_quotes = !in_quotes;
        if (line[i] == ':' && !in_quotes) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return false;
    std::string_view head = line.substr(0, colon);
    out.value = std::string(line.substr(colon + 1));
    std::vector<std::string_view> parts;
    in_quotes = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') in_quotes = !in_quotes;
        if (i == head.size() || (head[i] == ';' && !in_quotes)) {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string_view name = trim_unicode_whitespace(parts.front());
    if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    out.name = std::string(name);
    for (char& c : out.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view p = trim_unicode_whitespace(parts[i]);
        Param param;
        if (std::size_t eq = p.find('='); eq != std::string_view::npos) {
            param.name = std::string(trim_unicode_whitespace(p.substr(0, eq)));
            for (char& c : param.name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string_view v = trim_unicode_whitespace(p.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            param.value = std::string(v);
        } else {
            param.value = std::string(p);
        }
        out.params.push_back(std::move(param));
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string decode_quoted_printable(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size()) {
            int hi = hex_digit(in[i + 1]);
            int lo = hex_digit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// The bytes converted from the charset to UTF-8; malformed UTF-8 is repaired either way.
std::string to_utf8(std::string bytes, std::string_view charset) {
    if (!charset.empty() && !equals_ignoring_ascii_case(charset, "UTF-8") &&
        !equals_ignoring_ascii_case(charset, "UTF8")) {
        iconv_t cd = iconv_open("UTF-8", std::string(charset).c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            std::string out(bytes.size() * 4 + 16, '\0');
            char* in_ptr = bytes.data();
            std::size_t in_left = bytes.size();
            char* out_ptr = out.data();
            std::size_t out_left = out.size();
            while (in_left > 0) {
                if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1))
                    break;
                if (errno != EILSEQ && errno != EINVAL) break;
                // One byte the charset does not know becomes the replacement character.
                ++in_ptr;
                --in_left;
                if (out_left < 3) break;
                std::memcpy(out_ptr, "\xEF\xBF\xBD", 3);
                out_ptr += 3;
                out_left -= 3;
            }
            iconv_close(cd);
            out.resize(out.size() - out_left);
            return out;
        }
    }
    return repair_utf8(bytes);
}

// RFC 6350 escapes of one value: \n and \N are line breaks, \, \; \\ the characters.
std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            if (n == 'n' || n == 'N')
                out += '\n';
            else
                out += n;
        } else {
            out += v[i];
        }
    }
    return out;
}

// The value split at separators that no backslash escapes, each part unescaped.
std::vector<std::string> split_escaped(std::string_view v, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= v.size(); ++i) {
        // A backslash that ends the value escapes nothing and stays a character of the last part.
        if (i + 1 < v.size() && v[i] == '\\') {
            ++i;
            continue;
        }
        if (i >= v.size() || v[i] == sep) {
            parts.push_back(unescape(v.substr(start, std::min(i, v.size()) - start)));
            start = i + 1;
        }
    }
    return parts;
}

bool is_preferred(const std::vector<Param>& params) {
    for (const Param& p : params) {
        if (p.name == "PREF") return true;
        if ((p.name == "TYPE" || p.name.empty())) {
            for (const std::string& t : split_escaped(p.value, ','))
                if (equals_ignoring_ascii_case(t, "pref")) return true;
        }
    }
    return false;
}

std::string param_value(const std::vector<Param>& params, std::string_view name) {
    for (const Param& p : params)
        if (p.name == name) return p.value;
    return {};
}

std::optional<std::string> non_empty(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

bool has_param_value(const std::vector<Param>& params, std::string_view name,
                     std::string_view value) {
    for (const Param& p : params) {
        if (p.name != name && !(p.name.empty() && name == "ENCODING")) continue;
        for (const std::string& v : split_escaped(p.value, ','))
            if (equals_ignoring_ascii_case(v, value)) return true;
    }
    return false;
}

// The media type of picture bytes by their first bytes; none for anything but the four kinds an
// address book shows (an SVG or other markup never becomes a picture).
std::optional<std::string_view> picture_type(std::string_view bytes) {
    auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

std::optional<std::string> picture_uri(std::string_view base64) {
    std::string compact;
    for (char c : base64)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    auto bytes = base64_decode_strict(compact);
    if (!bytes || bytes->empty() || bytes->size() > kMaxPhotoBytes) return std::nullopt;
    auto type = picture_type(*bytes);
    if (!type) return std::nullopt;
    return "data:" + std::string(*type) + ";base64," + compact;
}

// PHOTO in each version's form: vCard 4.0 "data:image/jpeg;base64,…" or a URI; vCard 3.0
// ENCODING=b (2.1: ENCODING=BASE64 or a bare BASE64) or VALUE=uri.
std::optional<std::string> read_photo(const ContentLine& line) {
    std::string_view v = trim_unicode_whitespace(line.value);
    if (has_param_value(line.params, "ENCODING", "b") ||
        has_param_value(line.params, "ENCODING", "base64"))
        return picture_uri(v);
    if (v.size() > 5 && equals_ignoring_ascii_case(v.substr(0, 5), "data:")) {
        std::size_t comma = v.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        std::string_view head = v.substr(5, comma - 5);
        if (head.size() < 7 || !equals_ignoring_ascii_case(head.substr(head.size() - 7), ";base64"))
            return std::nullopt;
        return picture_uri(v.substr(comma + 1));
    }
    auto scheme = [&](std::string_view s) {
        return v.size() > s.size() && equals_ignoring_ascii_case(v.substr(0, s.size()), s);
    };
    if (scheme("https://") || scheme("http://")) return std::string(v);
    return std::nullopt;
}

// A vCard 4.0 telephone URI ("tel:+86-10-1234;ext=5") as the number a person reads.
std::string phone_of_value(std::string value) {
    std::string_view v = value;
    if (v.size() > 4 && equals_ignoring_ascii_case(v.substr(0, 4), "tel:")) {
        v.remove_prefix(4);
        std::string number(v.substr(0, v.find(';')));
        for (std::string_view rest = v; rest.find(';') != std::string_view::npos;) {
            rest.remove_prefix(rest.find(';') + 1);
            std::string_view param = rest.substr(0, rest.find(';'));
            if (param.size() > 4 && equals_ignoring_ascii_case(param.substr(0, 4), "ext="))
                number += " ext. " + std::string(param.substr(4));
        }
        return number;
    }
    return value;
}

struct CardBuilder {
    VCardFields fields;
    std::optional<std::string> formatted;   // FN
    std::optional<std::string> structured;  // "given family" of N
    bool email_preferred = false;
    bool phone_preferred = false;

    void take(const ContentLine& line) {
        std::string raw = line.value;
        if (is_quoted_printable(line.params)) raw = decode_quoted_printable(raw);
        std::string value = to_utf8(std::move(raw), param_value(line.params, "CHARSET"));
        const std::string& name = line.name;
        if (name == "FN") {
            if (!formatted)
                formatted = non_empty(std::string(trim_unicode_whitespace(unescape(value))));
        } else if (name == "N") {
            if (!structured && !fields.family_name && !fields.given_name) {
                auto parts = split_escaped(value, ';');
                std::string family(trim_unicode_whitespace(parts.size() > 0 ? parts[0] : ""));
                std::string given(trim_unicode_whitespace(parts.size() > 1 ? parts[1] : ""));
                fields.family_name = non_empty(family);
                fields.given_name = non_empty(given);
                if (!given.empty() && !family.empty())
                    structured = given + " " + family;
                else
                    structured = non_empty(given.empty() ? family : given);
            }
        } else if (name == "PHOTO") {
            if (!fields.photo) fields.photo = read_photo(line);
        } else if (name == "EMAIL") {
            std::string email = to_lower_unicode(trim_unicode_whitespace(unescape(value)));
            bool pref = is_preferred(line.params);
            if (!email.empty() && (!fields.email || (pref && !email_preferred))) {
                fields.email = email;
                email_preferred = pref;
            }
        } else if (name == "TEL") {
            std::string phone(trim_unicode_whitespace(phone_of_value(unescape(value))));
            bool pref = is_preferred(line.params);
            if (!phone.empty() && (!fields.phone || (pref && !phone_preferred))) {
                fields.phone = phone;
                phone_preferred = pref;
            }
        } else if (name == "ORG") {
            if (!fields.company) {
                auto parts = split_escaped(value, ';');
                fields.company = non_empty(std::string(trim_unicode_whitespace(parts.front())));
            }
        } else if (name == "UID") {
            fields.uid = non_empty(std::string(trim_unicode_whitespace(unescape(value))));
        } else if (name == "NOTE") {
            std::string note = unescape(value);
            if (fields.notes)
                *fields.notes += "\n" + note;
            else
                fields.notes = std::move(note);
        } else if (name == "CATEGORIES") {
            for (std::string& c : split_escaped(value, ',')) {
                std::string cat(trim_unicode_whitespace(c));
                if (!cat.empty() && std::find(fields.categories.begin(), fields.categories.end(),
                                              cat) == fields.categories.end())
                    fields.categories.push_back(std::move(cat));
            }
        }
    }

    // The name the card's author gave to show (FN) wins wherever it stands; N only stands in.
    VCardFields finish() {
        fields.name = formatted ? std::move(formatted) : std::move(structured);
        return std::move(fields);
    }
};

// Escapes a text value (RFC 6350 3.4); semicolons are escaped in every property, so a component
// of N or ORG never splits.
std::string escape(std::string_view v) {
    return escape_text_value(v);
}

// Writes one content line folded at 75 bytes, never inside a UTF-8 sequence.
void append_line(std::string& out, std::string_view line) {
    std::size_t limit = kFoldAt;
    while (line.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        limit = kFoldAt - 1;  // the continuation's leading blank counts
    }
    out.append(line);
    out += "\r\n";
}

}  // namespace

std::vector<VCardFields> parse_vcards(std::string_view text) {
    if (text.substr(0, kVcardBom.size()) == kVcardBom) text.remove_prefix(kVcardBom.size());
    std::vector<std::string_view> lines = physical_lines(text);
    std::vector<VCardFields> cards;
    std::optional<CardBuilder> card;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string logical(lines[i]);
        // RFC 6350 folding: a line that begins with a blank or tab continues the one before.
        while (i + 1 < lines.size() && !lines[i + 1].empty() &&
               (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t')) {
            logical.append(lines[i + 1].substr(1));
            ++i;
        }
        std::string_view trimmed = trim_unicode_whitespace(logical);
        if (equals_ignoring_ascii_case(trimmed, "BEGIN:VCARD")) {
            card.emplace();
            continue;
        }
        if (equals_ignoring_ascii_case(trimmed, "END:VCARD")) {
            if (card) cards.push_back(card->finish());
            card.reset();
            continue;
        }
        if (!card) continue;
        ContentLine content;
        if (!split_content_line(trimmed, content)) continue;
        // vCard 2.1 quoted-printable: a value ending in "=" goes on in the next line.
        if (is_quoted_printable(content.params)) {
            while (!content.value.empty() && content.value.back() == '=' && i + 1 < lines.size()) {
                content.value.pop_back();
                content.value.append(lines[++i]);
            }
        }
        card->take(content);
    }
    return cards;
}

void append_vcard(std::string& out, const VCardOut& card) {
    append_line(out, "BEGIN:VCARD");
    append_line(out, "VERSION:4.0");
    append_line(out, "UID:" + escape(card.uid));
    append_line(out, "FN:" + escape(card.name ? *card.name : card.email));
    if (card.name) {
        std::string_view name = *card.name;
        auto in_name = [&](const std::optional<std::string>& part) {
            return !part || name.find(*part) != std::string_view::npos;
        };
        if ((card.family_name || card.given_name) && in_name(card.family_name) &&
            in_name(card.given_name)) {
            append_line(out, "N:" + escape(card.family_name.value_or("")) + ";" +
                                 escape(card.given_name.value_or("")) + ";;;");
        } else {
            std::size_t space = name.find(' ');
            std::string_view before = name.substr(0, space);
            std::string_view after = space == std::string_view::npos ? "" : name.substr(space + 1);
            append_line(out, "N:" + escape(after) + ";" + escape(before) + ";;;");
        }
    }
    append_line(out, "EMAIL:" + escape(card.email));
    if (card.phone) append_line(out, "TEL:" + escape(*card.phone));
    if (card.company) append_line(out, "ORG:" + escape(*card.company));
    if (card.notes) append_line(out, "NOTE:" + escape(*card.notes));
    // A URI value: written as it is (a data: URI's comma and semicolon are its own).
    if (card.photo) append_line(out, "PHOTO:" + *card.photo);
    if (!card.categories.empty()) {
        std::string line = "CATEGORIES:";
        for (std::size_t i = 0; i < card.categories.size(); ++i) {
            if (i > 0) line += ',';
            line += escape(card.categories[i]);
        }
        append_line(out, line);
    }
    append_line(out, "END:VCARD");
}

}  // namespace wf::core::contacts
