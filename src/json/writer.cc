/*
 * Builds JSON text by appending to one string as calls arrive, with no tree in between. Each value
 * or key first passes through before_value, which works out the comma and line break from a stack
 * holding one flag per open container. The caller keeps the order: inside an object each key is
 * followed by one value, and each begin has its matching end.
 */
#include "json/writer.h"

#include <array>
#include <cmath>

#include "json/decode_error.h"
#include "util/utf8.h"

namespace wf::json {

void append_json_string(std::string& out, std::string_view raw) {
    // Declared outside the branch because s may view it until the end of the function.
    std::string repaired;
    std::string_view s = raw;
    if (!is_valid_utf8(s)) {
        repaired = repair_utf8(s);
        s = repaired;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    // Bytes that need no escape: everything but '"', '\\' and the controls below 0x20.
    static constexpr auto kPlain = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 256; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
        return t;
    }();
    // Start of the plain bytes not yet copied; they are appended as a block when an escape or the
    // end is reached. For a"b, the quote at 1 flushes a, writes the escape and moves run to 2, and
    // the last append adds b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (kPlain[c]) continue;
        const char* esc = nullptr;
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\r':
                esc = "\\r";
                break;
            case '\t':
                esc = "\\t";
                break;
            default:
                if (c >= 0x20) continue;
        }
        out.append(s.substr(run, i - run));
        run = i + 1;
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    out.append(s.substr(run));
    out += '"';
}

void Writer::newline_indent() {
    out_ += '\n';
    // The indent follows the number of open containers, so two open ones give four spaces.
    out_.append(has_elements_.size() * 2, ' ');
}

void Writer::before_value() {
    // A value after its key stays on the key's line and takes no comma, as key() has already made
    // the separator for the pair.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value at the top level has no container, hence no separator.
    if (has_elements_.empty()) return;
    if (has_elements_.back()) out_ += ',';
    has_elements_.back() = true;
    if (style_ == Style::Pretty) newline_indent();
}

void Writer::key(std::string_view k) {
    before_value();
    append_json_string(out_, k);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t n) {
    before_value();
    out_ += std::to_string(n);
}

void Writer::i64(std::int64_t n) {
    before_value();
    out_ += std::to_string(n);
}

void Writer::f64(double d) {
    // Called ahead of the finite check so that a null written for NaN is separated like any other
    // value.
    before_value();
    if (!std::isfinite(d)) {
        out_ += "null";
        return;
    }
    out_ += format_float(d);
}

void Writer::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

void Writer::raw(std::string_view json_text) {
    before_value();
    // Copied as it stands: the text is neither checked nor indented again, even in pretty style.
    out_ += json_text;
}

void Writer::begin_object() {
    // Must precede the push, so that the comma and the element flag go to the parent and not to
    // the new container.
    before_value();
    out_ += '{';
    has_elements_.push_back(false);
}

void Writer::end_object() {
    // Needs an open container, as back() on an empty vector is undefined. The flag is popped
    // before the line break so the brace lines up with the parent's level; an empty object stays
    // {} on one line.
    bool had = has_elements_.back();
    has_elements_.pop_back();
    if (had && style_ == Style::Pretty) newline_indent();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_elements_.push_back(false);
}

void Writer::end_array() {
    bool had = has_elements_.back();
    has_elements_.pop_back();
    if (had && style_ == Style::Pretty) newline_indent();
    out_ += ']';
}

}  // namespace wf::json
