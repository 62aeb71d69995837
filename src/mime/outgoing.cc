/*
 * Turns an OutgoingMessage into the bytes of a mail and the envelope it is sent with.
 * begin_message writes the address, subject and date headers and stops without a blank line, so
 * the Content-Type fields that build_message or a wrap function appends next belong to the same
 * header block. Bodies nest from append_entity through append_texts to append_html, and these
 * writers append to one output string. Protected mail takes write_protected_entity first, then the
 * signature or encryption of its bytes, then a wrap function.
 */
#include "mime/outgoing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "mime/detail/base64_lines.h"
#include "util/base64.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace wf::mime {
namespace {

using detail::append_base64_lines;
using detail::base64_lines_size;

// Also the line limit for 7bit and quoted-printable bodies, so a change here moves those too. A
// line of exactly 76 characters is still allowed.
constexpr std::size_t kFoldAt = 76;  // header lines are folded before this many characters
// A multiple of 3, so a full chunk needs no '=' padding. With "Subject:" and a space before it,
// the 64-character word ends at column 73, inside kFoldAt.
constexpr std::size_t kEncodedChunkBytes = 39;  // 52 base64 characters: a 64-character word

// A lone CR or a lone LF counts too, since either could be read as the end of a header line.
bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Tab passes and so does an empty string; callers that care about emptiness test it themselves.
bool is_ascii_printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7f) || u == '\t';
    });
}

// RFC 2045 token characters.
bool is_token_char(char c) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// RFC 5322 atext.
bool is_atext(char c) {
    auto u = static_cast<unsigned char>(c);
    // Bytes beyond ASCII are refused before isalnum, whose answer for them depends on the locale.
    if (u >= 0x80) return false;
    return std::isalnum(u) ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes 1 to 3 bytes as four characters; n must not be 0, and p[1] and p[2] are read only when n
// covers them. The single byte "M" (0x4D) gives v = 0x4D0000, so indexes 19 and 16, and the output
// is "TQ==".
void append_base64_group(std::string& out, const unsigned char* p, std::size_t n) {
    const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (n > 1 ? std::uint32_t(p[1]) << 8 : 0) |
                            (n > 2 ? std::uint32_t(p[2]) : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += n > 1 ? kBase64[(v >> 6) & 63] : '=';
    out += n > 2 ? kBase64[v & 63] : '=';
}

// Base64 without line breaks, as an encoded word needs; bodies go through append_base64_lines
// instead.
std::string base64_plain(std::string_view bytes) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size(); i += 3)
        append_base64_group(out, p + i, std::min<std::size_t>(3, bytes.size() - i));
    return out;
}

// The length of a UTF-8 prefix of at most `limit` bytes that does not cut a character.
std::size_t utf8_cut(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s.size();
    // s[n] is the first byte left out. While it is a continuation byte the cut moves back: with 38
    // ASCII bytes and then a two-byte character, s[39] is a continuation byte and s[38] a lead
    // byte, so a limit of 39 becomes 38.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // Malformed text can be continuation bytes all the way back. Cutting at the limit then keeps
    // the result above 0, without which encoded_words would loop forever.
    return n == 0 ? limit : n;
}

// RFC 2047 encoded words ("=?UTF-8?B?...?="), each at most 72 characters.
std::vector<std::string> encoded_words(std::string_view text) {
    std::vector<std::string> words;
    // Each chunk is whole UTF-8 when the text is, so every word decodes alone. Readers drop the
    // white space between adjacent encoded words, so folding between them adds nothing to the
    // text. An empty text gives no words.
    while (!text.empty()) {
        const std::size_t n = utf8_cut(text, kEncodedChunkBytes);
        words.push_back("=?UTF-8?B?" + base64_plain(text.substr(0, n)) + "?=");
        text.remove_prefix(n);
    }
    return words;
}

// Writes "Name: " and the words, folding with CRLF SP where a line would grow past kFoldAt.
// `separator` goes between words on the same line (a space; ", " for address lists is part of
// the words themselves).
void append_folded(std::string& out, std::string_view name, const std::vector<std::string>& words) {
    out += name;
    out += ':';
    // Length of the current output line, the colon included.
    std::size_t line = name.size() + 1;
    for (const auto& w : words) {
        // The second condition keeps the first word on the line of the header name, however long
        // it is, so no line holds the name alone. A word is never split: one longer than the limit
        // makes a long line.
        if (line + 1 + w.size() > kFoldAt && line > name.size() + 1) {
            out += "\r\n";
            // The space written next is the white space that marks a continuation line, and it is
            // counted with the word.
            line = 0;
        }
        out += ' ';
        out += w;
        line += 1 + w.size();
    }
    out += "\r\n";
}

// Splits at spaces only: runs of them collapse, and a tab stays inside its word.
std::vector<std::string> split_spaces(std::string_view s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        // False only after trailing spaces, where no word is left.
        if (j > i) words.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

// An unstructured text (Subject): as it is when it is printable ASCII in words that fit a line,
// else encoded words.
std::vector<std::string> unstructured_words(std::string_view text) {
    auto words = split_spaces(text);
    // Plain words are rejoined by append_folded with single spaces, so text with leading, trailing
    // or double spaces is encoded to keep them. A literal "=?" is encoded too, or a reader could
    // take it for an encoded word. Words stay below 66 characters, so one still fits after
    // "Subject: ".
    const bool plain = is_ascii_printable(text) && text.find("=?") == std::string_view::npos &&
                       std::all_of(words.begin(), words.end(),
                                   [](const std::string& w) { return w.size() < kFoldAt - 10; }) &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' ')) &&
                       text.find("  ") == std::string_view::npos;
    if (plain) return words;
    return encoded_words(text);
}

// Accepts only what can stand in a header and in the envelope without quoting. Quoted local parts
// are refused, and so are bytes beyond ASCII: they pass the control character loop but fail the
// character tests for the user or the domain.
Result<void, MimeError> check_email(std::string_view email) {
    if (email.empty() || email.find('@') == std::string_view::npos)
        return Err(MimeError::build("Missing domain or user"));
    if (email.find_first_of("<>") != std::string_view::npos)
        return Err(MimeError::build("Unbalanced angle bracket"));
    for (char c : email) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return Err(MimeError::build("Invalid input"));
    }
    // Splits at the last '@'. An earlier one lands in the user part and is refused there, because
    // '@' is not atext.
    const std::size_t at = email.rfind('@');
    const std::string_view user = email.substr(0, at), domain = email.substr(at + 1);
    if (user.empty() || domain.empty()) return Err(MimeError::build("Missing domain or user"));
    // A dot-atom: atext runs separated by single dots.
    if (user.front() == '.' || user.back() == '.' || user.find("..") != std::string_view::npos ||
        !std::all_of(user.begin(), user.end(), [](char c) { return c == '.' || is_atext(c); }))
        return Err(MimeError::build("Invalid email user"));
    // One character cannot be both brackets, so a literal has at least two and the range between
    // them below is valid.
    const bool literal = domain.front() == '[' && domain.back() == ']';
    const auto label_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
    };
    if (!literal) {
        if (domain.front() == '.' || domain.back() == '.' ||
            domain.find("..") != std::string_view::npos ||
            !std::all_of(domain.begin(), domain.end(),
                         [&](char c) { return c == '.' || c == '-' || label_char(c); }))
            return Err(MimeError::build("Invalid email domain"));
    } else if (!std::all_of(domain.begin() + 1, domain.end() - 1,
                            [&](char c) { return c == '.' || c == ':' || label_char(c); })) {
        return Err(MimeError::build("Invalid email domain"));
    }
    return {};
}

// One mailbox as header words: the display name (atoms, a quoted string, or encoded words) and
// "<address>".
Result<std::vector<std::string>, MimeError> mailbox_words(const Address& a) {
    // The address goes into the header unescaped, which holds only because this check has refused
    // spaces, control characters and angle brackets.
    WF_TRY_VOID(check_email(a.email));
    std::vector<std::string> words;
    if (a.name && !a.name->empty()) {
        const std::string& name = *a.name;
        if (has_line_break(name)) return Err(MimeError::build("Invalid input"));
        // A name that contains "=?" is encoded even when it is ASCII, so that it is not decoded as
        // something else.
        if (!is_ascii_printable(name) || name.find("=?") != std::string::npos) {
            words = encoded_words(name);
        } else if (std::all_of(name.begin(), name.end(),
                               [](char c) { return c == ' ' || is_atext(c); }) &&
                   !split_spaces(name).empty()) {
            // Repeated spaces between atoms collapse here. A name made only of spaces has no atoms
            // and takes the quoted branch, which keeps them.
            words = split_spaces(name);
        } else {
            // Reached for characters outside atext, such as the comma in Sales, Europe, which
            // unquoted would separate two addresses. The quoted string is one word, so
            // append_folded does not break inside it.
            std::string quoted = "\"";
            for (char c : name) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            words.push_back(quoted + '"');
        }
        words.push_back("<" + a.email + ">");
    } else {
        // Without a display name the address stands bare, with no angle brackets.
        words.push_back(a.email);
    }
    return words;
}

Result<void, MimeError> append_address_header(std::string& out, std::string_view name,
                                              const std::vector<Address>& list) {
    // An empty list writes no header at all, rather than one with an empty value.
    if (list.empty()) return {};
    std::vector<std::string> words;
    for (std::size_t i = 0; i < list.size(); ++i) {
        WF_TRY(auto mw, mailbox_words(list[i]));
        // The comma joins the last word of the mailbox, which is its address, so a fold cannot put
        // it at the start of a line. mailbox_words returns at least that one word.
        if (i + 1 < list.size()) mw.back() += ',';
        for (auto& w : mw) words.push_back(std::move(w));
    }
    append_folded(out, name, words);
    return {};
}

// Only checks; `header` serves the error text. It guards values that are copied into the header
// block, where a line break would start a new field.
Result<void, MimeError> checked_line(std::string_view header, std::string_view value) {
    if (has_line_break(value))
        return Err(MimeError::build("line break in the " + std::string(header) + " header"));
    return {};
}

// ---- bodies ----

// Text with every line end made CRLF.
std::string crlf_lines(std::string_view text) {
    std::string out;
    // The extra 1/32 is a guess at the CRs to be added; a text of very short lines only makes the
    // string grow again.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // CRLF is consumed as one line end and a lone CR becomes one, so "a\r\n\rb\n" turns into
        // "a\r\n\r\nb\r\n". In the result each CR is followed by LF, which choose_encoding relies
        // on when it skips a character.
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// append_text_part takes both the header value and the body format from one of these, so the two
// agree.
enum class TextEncoding { SevenBit, QuotedPrintable, Base64 };

// 7bit only for text that no relay would alter: ASCII, short lines, no trailing white space, no
// line starting with "From " (mbox escaping) or a lone ".".
TextEncoding choose_encoding(std::string_view crlf_text) {
    // Counts the bytes that make quoted-printable expensive or hard to read, and weighs them
    // against the size at the end.
    std::size_t unusual = 0;
    bool seven_bit = true;
    std::size_t line_start = 0;
    // Runs one step past the end so that a last line without a line break is checked as well.
    for (std::size_t i = 0; i <= crlf_text.size(); ++i) {
        const bool end = i == crlf_text.size() || crlf_text[i] == '\r';
        if (end) {
            const std::string_view line = crlf_text.substr(line_start, i - line_start);
            if (line.size() > kFoldAt || line.rfind("From ", 0) == 0 || line == "." ||
                (!line.empty() && (line.back() == ' ' || line.back() == '\t')))
                seven_bit = false;
            if (i < crlf_text.size()) {
                unusual += 2;  // the line break itself counts
                ++i;           // skip the LF
            }
            // i is on the LF by now, so the next line starts one further. For "ab\r\ncd" the CR is
            // at 2, i becomes 3 and line_start 4.
            line_start = i + 1;
            continue;
        }
        const auto u = static_cast<unsigned char>(crlf_text[i]);
        if (u >= 0x80 || (u < 0x20 && u != '\t') || u == 0x7f) {
            ++unusual;
            seven_bit = false;
        }
    }
    if (seven_bit) return TextEncoding::SevenBit;
    // Base64 when more than a third of the bytes are unusual. Ten bytes with four two-byte
    // characters give 8 * 3 = 24 > 10, so base64; thirty bytes with one such character give 6, so
    // quoted-printable. ASCII refused only for a long line usually ends up as quoted-printable.
    return unusual * 3 > crlf_text.size() ? TextEncoding::Base64 : TextEncoding::QuotedPrintable;
}

void append_quoted_printable(std::string& out, std::string_view crlf_text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Characters written since the last line break, hard or soft.
    std::size_t line = 0;
    const auto soft_break_if = [&](std::size_t need) {
        // One column is kept for the '=' of the soft break: 75 characters and the '=' make 76. An
        // escape asks for 3 at once and so is never divided between lines.
        if (line + need > kFoldAt - 1) {
            out += "=\r\n";
            line = 0;
        }
    };
    for (std::size_t i = 0; i < crlf_text.size(); ++i) {
        const auto u = static_cast<unsigned char>(crlf_text[i]);
        // A real line break is written as it is; encoded as =0D=0A it would no longer be a line
        // end of the text.
        if (u == '\r' && i + 1 < crlf_text.size() && crlf_text[i + 1] == '\n') {
            out += "\r\n";
            line = 0;
            ++i;
            continue;
        }
        // White space before a line break or at the end of the text may be stripped on the way, so
        // it is written as =20 or =09.
        const bool at_line_end = i + 1 == crlf_text.size() || crlf_text[i + 1] == '\r';
        const bool literal =
            (u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !at_line_end);
        // Escaping the first character is enough: "From " becomes "=46rom " and a lone "." becomes
        // "=2E".
        const bool from_line = line == 0 && crlf_text.substr(i, 5) == "From ";
        const bool lone_dot = line == 0 && u == '.' && at_line_end;
        if (literal && !from_line && !lone_dot) {
            soft_break_if(1);
            out += static_cast<char>(u);
            ++line;
        } else {
            soft_break_if(3);
            out += '=';
            out += kHex[u >> 4];
            out += kHex[u & 15];
            line += 3;
        }
    }
}

// Writes a complete part: its header fields, the blank line and the body. No line end is added
// after the body, because the CRLF before a delimiter belongs to the delimiter.
void append_text_part(std::string& out, std::string_view subtype, std::string_view text) {
    const std::string body = crlf_lines(text);
    const TextEncoding enc = choose_encoding(body);
    out += "Content-Type: text/";
    out += subtype;
    out += "; charset=utf-8\r\nContent-Transfer-Encoding: ";
    out += enc == TextEncoding::SevenBit ? "7bit"
           : enc == TextEncoding::Base64 ? "base64"
                                         : "quoted-printable";
    out += "\r\n\r\n";
    switch (enc) {
        case TextEncoding::SevenBit:
            out += body;
            break;
        case TextEncoding::QuotedPrintable:
            append_quoted_printable(out, body);
            break;
        case TextEncoding::Base64:
            append_base64_lines(out, body);
            if (out.size() >= 2) out.resize(out.size() - 2);  // the delimiter brings its own CRLF
            break;
    }
}

// A parameter value as a quoted string, or RFC 2231 extended (percent-encoded UTF-8, in
// continuations) when it is not printable ASCII or too long for one line.
void append_parameter(std::string& out, std::string_view name, std::string_view value) {
    // An empty value counts as plain and gives name="".
    const bool plain = is_ascii_printable(value) && value.size() < 60;
    if (plain) {
        out += "; ";
        out += name;
        out += "=\"";
        for (char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Starts with one empty piece so that back() is valid for the first character.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < value.size();) {
        // Keep each continuation to a line and never split a character's escapes.
        std::size_t n = 1;  // one character: its lead byte and continuation bytes
        while (i + n < value.size() && (static_cast<unsigned char>(value[i + n]) & 0xC0) == 0x80)
            ++n;
        std::string encoded;
        for (std::size_t k = 0; k < n; ++k) {
            const auto u = static_cast<unsigned char>(value[i + k]);
            // '*', ''' and '%' are token characters but have a meaning of their own in the
            // extended syntax, so they are escaped.
            if (is_token_char(static_cast<char>(u)) && u != '*' && u != '\'' && u != '%') {
                encoded += static_cast<char>(u);
            } else {
                encoded += '%';
                encoded += kHex[u >> 4];
                encoded += kHex[u & 15];
            }
        }
        // Fifty characters leave room for the rest of the line: " filename*0*=UTF-8''" takes 20
        // and the ';' one more, 71 in all.
        if (pieces.back().size() + encoded.size() > 50) pieces.emplace_back();
        pieces.back() += encoded;
        i += n;
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        out += ";\r\n ";
        out += name;
        // Pieces are numbered only when there are several. "é.txt" alone would give
        // filename*=UTF-8''%C3%A9.txt; a long name gives filename*0*=, filename*1*= and so on,
        // with the charset on the first only.
        if (pieces.size() > 1) out += "*" + std::to_string(k);
        out += "*=";
        if (k == 0) out += "UTF-8''";
        out += pieces[k];
    }
}

// A file name from the user's own disk can hold anything; what reaches the header is its text
// without control characters.
std::string header_safe(std::string_view s) {
    std::string out;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // Replacing CR and LF keeps the name from ending its header line. Bytes from 0x80 up are
        // kept, so UTF-8 names survive.
        out += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    return out;
}

// The charset parameter of a content type text ("text/csv; charset=ISO-8859-2"), when it is a
// token (quotes around it allowed); none otherwise.
std::optional<std::string> given_charset(std::string_view type) {
    std::size_t at = type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = type.substr(at + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = rest.substr(0, next);
        // Moves to the next ';' before any `continue` below, or the loop would stay on one
        // parameter. `next` is relative to `rest`: in "text/csv; a=b; charset=utf-8" at is 8 and
        // next is 4, so at becomes 13.
        at = next == std::string_view::npos ? next : at + 1 + next;
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = param.substr(0, eq), value = param.substr(eq + 1);
        const auto trim = [](std::string_view& v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        };
        trim(key);
        trim(value);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Parameter names are compared without regard to case, so "Charset" is found too.
        std::string lower(key);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower != "charset") continue;
        // The first charset parameter decides; if its value is unusable, later ones are not tried.
        // The value goes into a header unquoted, so it must be a token.
        if (value.empty() || !std::all_of(value.begin(), value.end(), is_token_char))
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// The Content-Type of an attached file. A text file says its charset: the one given with its
// type, else utf-8 when its bytes are UTF-8 beyond ASCII, since a text part without one is read
// as US-ASCII (RFC 2046 4.1.2). Plain ASCII and bytes in an unknown charset name none.
std::string attachment_content_type(const OutgoingAttachment& a) {
    // The result is lower case and has no parameters, so "Text/CSV; charset=x" passes the prefix
    // test below, and any parameter other than the charset is dropped.
    std::string type = usable_media_type(a.mime_type);
    if (type.rfind("text/", 0) != 0) return type;
    if (auto charset = given_charset(a.mime_type)) return type + "; charset=" + *charset;
    const bool ascii = std::all_of(a.data.begin(), a.data.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && is_valid_utf8(a.data)) type += "; charset=utf-8";
    return type;
}

void append_attachment_part(std::string& out, const OutgoingAttachment& a, bool inline_part) {
    // With an empty name neither the name nor the filename parameter is written.
    const std::string name = header_safe(a.filename);
    out += "Content-Type: ";
    out += attachment_content_type(a);
    if (!name.empty()) {
        if (is_ascii_printable(name))
            append_parameter(out, "name", name);
        else {
            // Many readers still look for the name here only in RFC 2047 form.
            out += ";\r\n name=\"";
            // Each encoded word gets a continuation line of its own inside the quotes.
            const auto words = encoded_words(name);
            for (std::size_t i = 0; i < words.size(); ++i) out += (i ? "\r\n " : "") + words[i];
            out += '"';
        }
    }
    out += "\r\nContent-Disposition: ";
    out += inline_part ? "inline" : "attachment";
    if (!name.empty()) append_parameter(out, "filename", name);
    out += "\r\n";
    // usable_content_id is applied in outgoing_files, not here, so control characters are still
    // replaced before the id reaches the header.
    if (inline_part) out += "Content-ID: <" + header_safe(a.content_id) + ">\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    append_base64_lines(out, a.data);
    // The delimiter supplies the last CRLF, so the one after the base64 is dropped. For an empty
    // file the cut would eat into the blank line that ends the part header.
    if (!a.data.empty()) out.resize(out.size() - 2);
}

// The content is not searched for the boundary; the random UUID is what makes a clash improbable.
// Each call gives a new one, so nested multiparts do not share a delimiter.
std::string new_boundary(std::string_view kind) {
    return "----" + std::string(kind) + "-" + Uuid::random_v4().to_string();
}

// A multipart entity: its header, then each part written by the callbacks between delimiters.
template <class Parts>
void append_multipart(std::string& out, std::string_view subtype, std::string_view kind,
                      std::size_t count, Parts&& write_part) {
    // write_part(out, i) must append the part's own header fields, a blank line and the body,
    // without a closing CRLF.
    const std::string b = new_boundary(kind);
    out += "Content-Type: multipart/";
    out += subtype;
    out += ";\r\n boundary=\"" + b + "\"\r\n\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        // The first delimiter follows the blank line of the header directly; later ones need a
        // CRLF to end the part before them.
        out += (i == 0 ? "--" : "\r\n--") + b + "\r\n";
        write_part(out, i);
    }
    // The CRLF after the closing delimiter stays when this entity is nested, and the outer
    // delimiter then adds its own.
    out += "\r\n--" + b + "--\r\n";
}

// A content id counts only when there is HTML to refer to it; otherwise the file goes out as an
// ordinary attachment. append_html and append_entity apply opposite tests of this, so each
// attachment is written exactly once.
bool is_inline(const OutgoingMessage& m, const OutgoingAttachment& a) {
    return !a.content_id.empty() && m.body_html.has_value();
}

// The HTML, with its inline images around it when it has any.
void append_html(std::string& out, const OutgoingMessage& m) {
    // Points into m.attachments, which must stay unchanged until the parts are written.
    std::vector<const OutgoingAttachment*> images;
    for (const auto& a : m.attachments)
        if (is_inline(m, a)) images.push_back(&a);
    if (images.empty()) {
        append_text_part(out, "html", *m.body_html);
        return;
    }
    // The HTML comes first because a reader takes the first part of multipart/related as the root.
    // Part i is therefore images[i - 1].
    append_multipart(out, "related", "related", images.size() + 1,
                     [&](std::string& o, std::size_t i) {
                         if (i == 0)
                             append_text_part(o, "html", *m.body_html);
                         else
                             append_attachment_part(o, *images[i - 1], true);
                     });
}

// `single_in_alternative` matters only when there is at most one text; with both,
// multipart/alternative is written in any case.
void append_texts(std::string& out, const OutgoingMessage& m, bool single_in_alternative) {
    const bool text = m.body_text.has_value(), html = m.body_html.has_value();
    if (text && html) {
        // Plain text comes before HTML because readers prefer the last alternative they can show.
        append_multipart(out, "alternative", "alt", 2, [&](std::string& o, std::size_t i) {
            if (i == 0)
                append_text_part(o, "plain", *m.body_text);
            else
                append_html(o, m);
        });
        return;
    }
    // A message with neither text still gets an empty text/plain part, so the entity has a body.
    const auto one = [&](std::string& o) {
        if (html)
            append_html(o, m);
        else
            append_text_part(o, "plain", text ? *m.body_text : std::string_view());
    };
    if (single_in_alternative)
        append_multipart(out, "alternative", "alt", 1,
                         [&](std::string& o, std::size_t) { one(o); });
    else
        one(out);
}

// Builds the layers from the outside in. Plain text, HTML, one inline image and one file give
// mixed(alternative(plain, related(html, image)), file); without files the mixed layer is left
// out.
void append_entity(std::string& out, const OutgoingMessage& m, bool single_in_alternative) {
    std::vector<const OutgoingAttachment*> files;
    for (const auto& a : m.attachments)
        if (!is_inline(m, a)) files.push_back(&a);
    if (files.empty()) {
        append_texts(out, m, single_in_alternative);
        return;
    }
    append_multipart(out, "mixed", "mixed", files.size() + 1, [&](std::string& o, std::size_t i) {
        if (i == 0)
            append_texts(o, m, single_in_alternative);
        else
            append_attachment_part(o, *files[i - 1], false);
    });
}

// An upper bound of the body's size, so the one buffer is reserved once: each attachment's
// base64 and part header, each text quoted-printable at worst (three characters a byte, a soft
// break every 73) with its header, and the boundaries.
std::size_t body_bytes_bound(const OutgoingMessage& m) {
    std::size_t n = 1024;
    // The factor 8 covers a name written twice with each byte as three characters. The result is
    // used only for reserve, so too small a value costs a reallocation, not data.
    for (const auto& a : m.attachments)
        n += base64_lines_size(a.data.size()) + 512 + 8 * (a.filename.size() + a.content_id.size());
    for (const auto* text : {&m.body_text, &m.body_html})
        if (*text) n += (*text)->size() * 3 + (*text)->size() / 24 + 256;
    return n;
}

// The same for the header block: every text in it as encoded words at worst.
std::size_t header_bytes_bound(const OutgoingMessage& m) {
    // Doubling is enough for encoded words: 39 bytes become 64 characters plus the space or fold
    // between words.
    std::size_t n = 512 + 2 * m.subject.size();
    for (const auto* list : {&m.to, &m.cc, &m.bcc})
        for (const auto& a : *list) n += 16 + a.email.size() + 2 * (a.name ? a.name->size() : 0);
    n += 16 + m.from.email.size() + 2 * (m.from.name ? m.from.name->size() : 0);
    for (const auto& r : m.references) n += r.size() + 4;
    return n + (m.in_reply_to ? m.in_reply_to->size() : 0) +
           (m.message_id ? m.message_id->size() : 0);
}

// The header block up to and including MIME-Version and Date, and the envelope.
Result<BuiltMessage, MimeError> begin_message(const OutgoingMessage& m, std::size_t body_hint) {
    BuiltMessage built;
    std::string& out = built.bytes;
    out.reserve(body_hint + header_bytes_bound(m));
    // Message-ID and In-Reply-To are copied as given and the other two only split into words, so
    // all four are checked before any header is written.
    WF_TRY_VOID(checked_line("Subject", m.subject));
    if (m.message_id) WF_TRY_VOID(checked_line("Message-ID", *m.message_id));
    if (m.in_reply_to) WF_TRY_VOID(checked_line("In-Reply-To", *m.in_reply_to));
    for (const auto& r : m.references) WF_TRY_VOID(checked_line("References", r));

    WF_TRY_VOID(append_address_header(out, "From", {m.from}));
    append_folded(out, "Subject", unstructured_words(m.subject));
    if (m.message_id) out += "Message-ID: " + *m.message_id + "\r\n";
    WF_TRY_VOID(append_address_header(out, "To", m.to));
    WF_TRY_VOID(append_address_header(out, "Cc", m.cc));
    // Bcc recipients reach envelope_to below but no header, or the other recipients would see
    // them.
    for (const auto& b : m.bcc) WF_TRY_VOID(check_email(b.email));  // envelope only, still checked
    if (m.in_reply_to) out += "In-Reply-To: " + *m.in_reply_to + "\r\n";
    if (!m.references.empty()) {
        std::vector<std::string> refs;
        // One entry may hold several ids separated by spaces; as separate words they can be folded
        // between ids.
        for (const auto& r : m.references)
            for (auto& w : split_spaces(r)) refs.push_back(std::move(w));
        append_folded(out, "References", refs);
    }
    // No blank line is written after these fields: whoever appends next continues the header block
    // with Content-Type and ends it.
    out += "MIME-Version: 1.0\r\n";
    out += "Date: " +
           format_mail_date(m.date.value_or(static_cast<std::int64_t>(std::time(nullptr)))) +
           "\r\n";

    // A recipient named in several lists is kept once, at its first place. The comparison is
    // exact, so addresses that differ only in case both stay.
    built.envelope_from = m.from.email;
    for (const auto* list : {&m.to, &m.cc, &m.bcc})
        for (const auto& a : *list)
            if (std::find(built.envelope_to.begin(), built.envelope_to.end(), a.email) ==
                built.envelope_to.end())
                built.envelope_to.push_back(a.email);
    // Bcc alone is enough to pass.
    if (built.envelope_to.empty())
        return Err(MimeError::build("missing destination address, invalid envelope"));
    return built;
}

}  // namespace

namespace {

// The HTML names an inline image as "cid:<id>"; the id goes between angle brackets in its
// Content-ID header, so it is held to the characters of a message id.
bool usable_content_id(std::string_view id) {
    if (id.empty() || id.size() > 200) return false;
    for (char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) continue;
        // The characters of atext plus '.' and '@'. Angle brackets, quotes and white space fail,
        // so an id cannot close its brackets early.
        if (std::string_view("!#$%&'*+-/=?^_`{|}~.@").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

// All or nothing: the first file that fails ends the call with an error naming it. The order is
// kept and becomes the order of the parts in the message. The media type is not checked here but
// when the part is written.
Result<std::vector<OutgoingAttachment>, MimeError> outgoing_files(
    const std::vector<SendEmailAttachment>& files) {
    std::vector<OutgoingAttachment> out;
    out.reserve(files.size());
    for (const auto& a : files) {
        // Line breaks and spaces are allowed in what the front end sends. They are outside the
        // alphabet, so a text that decodes as it is has none, and the copy without them is made
        // only when it does not.
        auto bytes = base64_decode_strict(a.data);
        if (!bytes) {
            // The range from '\t' to '\r' takes in tab, LF, vertical tab, form feed and CR,
            // whatever the locale.
            const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
            std::string compact;
            compact.reserve(a.data.size());
            std::remove_copy_if(a.data.begin(), a.data.end(), std::back_inserter(compact),
                                is_space);
            bytes = base64_decode_strict(compact);
        }
        // An attachment that cannot be read must not leave as an empty file the user never sees.
        if (!bytes)
            return Err(MimeError::attachment("Attachment " + a.filename + " is not valid base64"));
        // An absent id is fine and becomes the empty string, which is_inline reads as not inline.
        // An id that is present but empty is refused.
        if (a.content_id && !usable_content_id(*a.content_id))
            return Err(
                MimeError::attachment("Attachment " + a.filename + " has an unusable content id"));
        out.push_back({a.filename, a.mime_type, std::move(*bytes), a.content_id.value_or("")});
    }
    return out;
}

// Gives a type that can be put in a header as it stands, since tokens exclude spaces, control
// characters and separators. " Text/HTML ; charset=x" gives "text/html"; "text" and "a/b/c" both
// give application/octet-stream, the latter because '/' is not a token character.
std::string usable_media_type(std::string_view text) {
    std::string_view t = text.substr(0, text.find(';'));
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    const std::size_t slash = t.find('/');
    const auto tokens = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
    };
    if (slash == std::string_view::npos || !tokens(t.substr(0, slash)) ||
        !tokens(t.substr(slash + 1)))
        return "application/octet-stream";
    std::string out(t);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The names are spelled out here because mail dates are in English, while strftime would follow
// the locale. The time is UTC, hence the fixed +0000. 0 gives "Thu, 01 Jan 1970 00:00:00 +0000",
// 31 characters.
std::string format_mail_date(std::int64_t unix_seconds) {
    // Indexed by tm_wday, which counts from Sunday as 0.
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

Result<BuiltMessage, MimeError> build_message(const OutgoingMessage& message) {
    // An invalid address or header value ends the call here, before any body is encoded.
    WF_TRY(auto built, begin_message(message, body_bytes_bound(message)));
    append_entity(built.bytes, message, /*single_in_alternative=*/true);
    return built;
}

// Returns only the MIME entity, without From, Subject or other message headers. Boundaries are
// random, so a second call can give different bytes: the string that was signed is the one to pass
// to wrap_pgp_signed.
std::string write_protected_entity(const OutgoingMessage& message) {
    std::string out;
    out.reserve(body_bytes_bound(message));
    append_entity(out, message, /*single_in_alternative=*/false);
    return out;
}

// Takes only the headers and the envelope from `message`; its texts and attachments are not read,
// as signed_entity already holds the content.
Result<BuiltMessage, MimeError> wrap_pgp_signed(const OutgoingMessage& message,
                                                std::string_view signed_entity,
                                                std::string_view armored_signature) {
    WF_TRY(auto built,
           begin_message(message, signed_entity.size() + 2 * armored_signature.size() + 512));
    const std::string b = new_boundary("pgp-signed");
    std::string& out = built.bytes;
    // micalg is fixed, so the signature must have been made with SHA-256 to match it.
    out += "Content-Type: multipart/signed; boundary=\"" + b +
           "\";\r\n protocol=\"application/pgp-signature\"; micalg=pgp-sha256\r\n\r\n";
    out += "--" + b + "\r\n";
    // The entity as it was signed: its last CRLF, if any, is its own, and the delimiter's CRLF
    // follows (RFC 3156 5: the signed data ends before the CRLF of the delimiter).
    out += signed_entity;
    out += "\r\n--" + b +
           "\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n";
    // Line ends may be normalised in the armor but not in the signed entity above, where any
    // changed byte would break the signature.
    out += crlf_lines(armored_signature);
    out += "\r\n--" + b + "--\r\n";
    return built;
}

Result<BuiltMessage, MimeError> wrap_pgp_encrypted(const OutgoingMessage& message,
                                                   std::string_view armored_message) {
    // crlf_lines at most doubles a text, so twice the armor is an upper bound for it.
    WF_TRY(auto built, begin_message(message, 2 * armored_message.size() + 512));
    const std::string b = new_boundary("pgp-encrypted");
    std::string& out = built.bytes;
    out += "Content-Type: multipart/encrypted; boundary=\"" + b +
           "\";\r\n protocol=\"application/pgp-encrypted\"\r\n\r\n";
    // RFC 3156 wants the version part first and the encrypted data second. Of the two CRLFs after
    // "Version: 1" the first ends that line and the second belongs to the next delimiter, which is
    // why that one starts without its own.
    out += "--" + b + "\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n";
    out += "--" + b + "\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n";
    out += crlf_lines(armored_message);
    out += "\r\n--" + b + "--\r\n";
    return built;
}

// The same fields and body that wrap_smime writes for SignedData, with no message headers before
// them, so the result can be the content of a further layer.
std::string smime_signed_entity(std::string_view der) {
    std::string out =
        "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"smime.p7m\"\r\n"
        "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    // The final CRLF stays, as no delimiter follows.
    append_base64_lines(out, der);
    return out;
}

// The DER data is the whole body, so there is no multipart and no boundary, and the texts and
// attachments of `message` are not read. Any kind other than SignedData is labelled
// enveloped-data, so the label must match what `der` holds.
Result<BuiltMessage, MimeError> wrap_smime(const OutgoingMessage& message, SmimeKind kind,
                                           std::string_view der) {
    WF_TRY(auto built, begin_message(message, base64_lines_size(der.size()) + 256));
    std::string& out = built.bytes;
    out +=
        kind == SmimeKind::SignedData
            ? "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"smime.p7m\"\r\n"
            : "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; "
              "name=\"smime.p7m\"\r\n";
    out += "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    append_base64_lines(out, der);
    return built;
}

}  // namespace wf::mime
