#include "search/analysis.h"

#include <unicode/uchar.h>

#include "util/text_case.h"
#include "util/utf8.h"

namespace wf::search {
namespace {

bool is_ascii_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_word_code_point(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

char32_t decode(std::string_view s, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (len) {
        case 2:
            return (char32_t(b(0) & 0x1f) << 6) | (b(1) & 0x3f);
        case 3:
            return (char32_t(b(0) & 0x0f) << 12) | (char32_t(b(1) & 0x3f) << 6) | (b(2) & 0x3f);
        default:
            return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3f) << 12) |
                   (char32_t(b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    }
}

// Bytes of the word character at s[0], or 0 when s[0] does not start one.
std::size_t word_char_length(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return is_ascii_word_byte(c) ? 1 : 0;
    const std::size_t len = utf8_sequence_length(s);
    if (len == 0) return 0;
    return is_word_code_point(decode(s, len)) ? len : 0;
}

// Bytes of whatever character is at s[0] (an invalid byte counts alone).
std::size_t char_length(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return 1;
    const std::size_t len = utf8_sequence_length(s);
    return len == 0 ? 1 : len;
}

}  // namespace

std::optional<std::string_view> WordCursor::next() {
    while (pos_ < text_.size()) {
        // Skip separators.
        while (pos_ < text_.size() && word_char_length(text_.substr(pos_)) == 0)
            pos_ += char_length(text_.substr(pos_));
        if (pos_ >= text_.size()) break;
        const std::size_t start = pos_;
        bool ascii = true;
        for (std::size_t n; pos_ < text_.size() && (n = word_char_length(text_.substr(pos_)));) {
            if (n > 1) ascii = false;
            pos_ += n;
        }
        const std::string_view raw = text_.substr(start, pos_ - start);
        if (raw.size() > kMaxWordBytes) continue;
        if (ascii) {
            word_.assign(raw);
            for (char& c : word_)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        } else {
            word_ = to_lower_unicode(raw);
        }
        return std::string_view(word_);
    }
    return std::nullopt;
}

std::vector<std::string> analyse(std::string_view text) {
    std::vector<std::string> out;
    WordCursor words(text);
    while (auto w = words.next()) out.emplace_back(*w);
    return out;
}

namespace {
// Tags that style text inside a word or line; every other tag (paragraphs, line breaks, cells,
// list items, blocks) separates what stands on either side of it.
bool is_inline_tag(std::string_view name) {
    static constexpr std::string_view kInline[] = {
        "a", "abbr",  "b",    "big",    "code",   "em",  "font", "i",  "mark",
        "s", "small", "span", "strike", "strong", "sub", "sup",  "tt", "u"};
    for (std::string_view t : kInline)
        if (t == name) return true;
    return false;
}

// The lower-case name of the tag whose text follows "<" (a leading "/" skipped).
std::string tag_name(std::string_view tag) {
    std::size_t i = 0;
    if (i < tag.size() && tag[i] == '/') ++i;
    std::string name;
    for (; i < tag.size() && name.size() < 16; ++i) {
        char c = tag[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) break;
        name += c;
    }
    return name;
}
}  // namespace

std::string strip_tags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '>') {
            ++i;
            continue;
        }
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t close = html.find('>', i + 1);
        if (close == std::string_view::npos) break;  // the rest is an unfinished tag
        if (!is_inline_tag(tag_name(html.substr(i + 1, close - i - 1)))) out += ' ';
        i = close + 1;
    }
    return out;
}

std::string recipients_text(const std::vector<Address>& to) {
    std::string out;
    append_recipients_text(out, to);
    return out;
}

void append_recipients_text(std::string& out, const std::vector<Address>& to) {
    bool first = true;
    for (const Address& a : to) {
        if (!first) out += ' ';
        first = false;
        out += a.name ? *a.name : a.email;
        out += ' ';
        out += a.email;
    }
}

std::string_view sender_name_text(const Address& from) {
    return from.name ? std::string_view(*from.name) : std::string_view(from.email);
}

bool has_attachment(const Email& e) {
    return shows_attachments(e);
}

std::vector<std::string> piece_words(std::string_view piece) {
    std::vector<std::string> words;
    WordCursor cursor(piece);
    while (auto w = cursor.next()) {
        if (words.size() == kMaxPhraseWords) break;
        words.emplace_back(*w);
    }
    return words;
}

void for_each_query_piece(std::string_view text,
                          const std::function<bool(const QueryPiece&)>& each) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '"') {
            const std::size_t close = text.find('"', pos + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            const std::size_t after = end == text.size() ? end : end + 1;
            if (!each(QueryPiece{text.substr(pos + 1, end - pos - 1), true, pos, after})) return;
            pos = after;
            continue;
        }
        const std::size_t ws = find_unicode_whitespace(text.substr(pos));
        std::size_t end = ws == std::string_view::npos ? text.size() : pos + ws;
        const std::size_t quote = text.find('"', pos);
        if (quote != std::string_view::npos && quote < end) end = quote;
        if (end > pos && !each(QueryPiece{text.substr(pos, end - pos), false, pos, end})) return;
        pos = end;
        // Step over the white space itself.
        while (pos < text.size() && text[pos] != '"') {
            const std::string_view rest = text.substr(pos);
            if (find_unicode_whitespace(rest) != 0) break;
            pos += char_length(rest);
        }
    }
}

QueryGroups query_groups(std::string_view text) {
    QueryGroups groups;
    for_each_query_piece(text, [&](const QueryPiece& piece) {
        // A word that analysis splits (an address, "o'brien") stays one thing to find, as a
        // quoted span does.
        auto words = piece_words(piece.text);
        if (!words.empty()) groups.push_back(std::move(words));
        return groups.size() < kMaxQueryGroups;
    });
    return groups;
}

}  // namespace wf::search
