// Writer: streams JSON text straight into a string, compact or pretty (two-space indent).
//
// Records are written with their keys in declaration order and every key present, an absent
// value as null:
//
//     Writer w;                         // Writer w(Writer::Style::Pretty) for settings.json
//     w.begin_object();
//     w.key("name");  if (name) w.string(*name); else w.null();
//     w.key("email"); w.string(email);
//     w.key("size");  w.u64(size);
//     w.end_object();
//     std::string text = std::move(w).take();
//
// Number forms: integers in plain decimal; floats as the shortest text that reads back, always
// with a decimal point or exponent (12.0), NaN and infinities as null. String form: `"` `\`
// and \b \t \n \f \r escaped, other characters below U+0020 as \u00xx (lower-case hex),
// everything else, "/" and non-ASCII included, as raw UTF-8. Text that is not valid UTF-8 is
// repaired (U+FFFD) first, so writing never fails.
//
// Enumerations: a unit variant is its name as a string; a variant with data is an object with
// the name as its only key (begin_variant/end_variant); a tag-key record writes the tag first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wf::json {

class Writer {
  public:
    enum class Style { Compact, Pretty };
    explicit Writer(Style style = Style::Compact) : style_(style) {}

    void null();
    void boolean(bool b);
    void u64(std::uint64_t n);
    void i64(std::int64_t n);
    void f64(double d);
    void string(std::string_view s);
    // A complete JSON text written elsewhere, placed as one value.
    void raw(std::string_view json_text);

    void begin_object();
    void end_object();
    // The next value belongs to this key.
    void key(std::string_view k);
    void begin_array();
    void end_array();

    // {"Name": ...content... } for a variant that holds data.
    void begin_variant(std::string_view name) {
        begin_object();
        key(name);
    }
    void end_variant() { end_object(); }

    const std::string& text() const& { return out_; }
    std::string take() && { return std::move(out_); }

  private:
    void before_value();
    void newline_indent();

    Style style_;
    std::string out_;
    // One entry per open container: whether it has an element already.
    std::vector<bool> has_elements_;
    bool after_key_ = false;
};

// The string form alone (quotes included), appended to out.
void append_json_string(std::string& out, std::string_view s);

}  // namespace wf::json
