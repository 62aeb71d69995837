// The JSON text reader: grammar, exact messages and positions, nesting budget, deep input.
#include "json/text_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "json/record_reader.h"
#include "json/value.h"

namespace wf::json {
namespace {

// Folds both outcomes into one string, so a single comparison covers them: a text that reads
// yields "ok: " and its compact dump, a failing one the error's display text. A case that expects
// an error but parses then shows the parsed value in the failure output.
std::string parse_error(std::string_view text) {
    auto v = parse_json_value(text);
    if (v) return "ok: " + v->dump();
    return v.error().display();
}

TEST(TextReader, MalformedTextGivesExactMessageAndPosition) {
    // Both members own their bytes, so the string_view handed to parse_error stays valid for the
    // whole loop.
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a BOM is no whitespace
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"]", "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD83D\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD83Dx\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD83D\\x\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD83D\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}x", "trailing characters at line 1 column 3"},
        // Lines end at a line feed only; columns count bytes.
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        {"[\"\xC3\xA9\",]", "trailing comma at line 1 column 7"},
        {"[1,\r]", "trailing comma at line 1 column 5"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the input is
    // printed because several cases share a message.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(TextReader, WellFormedTextReads) {
    EXPECT_EQ(parse_error("{}\n"), "ok: {}");
    EXPECT_EQ(parse_error(" \t\r\n[ 1 , \"a\" ]\n "), "ok: [1,\"a\"]");
    // The two escapes join into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
    // four bytes in UTF-8.
    EXPECT_EQ(parse_error("\"\\uD83D\\uDE00\""), "ok: \"\xF0\x9F\x98\x80\"");
    EXPECT_EQ(parse_error("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\""),
              "ok: \"\\\"\\\\/\\b\\f\\n\\r\\té\"");
    // A key repeated in one object keeps its last value, as command arguments do.
    EXPECT_EQ(parse_error("{\"a\":1,\"a\":2}"), "ok: {\"a\":2}");
}

TEST(TextReader, NumbersKeepTheirThreeClasses) {
    // On a failed parse this returns discarded, a type none of the checks below expects, instead
    // of reading a value that isn't there.
    auto kind = [](std::string_view text) {
        auto v = parse_json_value(text);
        EXPECT_TRUE(v) << text;
        return v ? v->type() : Value::value_t::discarded;
    };
    using T = Value::value_t;
    EXPECT_EQ(kind("0"), T::number_unsigned);
    // The largest 64-bit unsigned value, 2^64 - 1. One more, on the next line, still reads but
    // becomes a double and so loses exactness.
    EXPECT_EQ(kind("18446744073709551615"), T::number_unsigned);
    EXPECT_EQ(kind("18446744073709551616"), T::number_float);
    EXPECT_EQ(kind("-1"), T::number_integer);
    // The lowest signed value, -2^63. Its magnitude is one more than the signed maximum, so
    // negating a parsed positive int64 could not produce it; one step lower falls back to a
    // double.
    EXPECT_EQ(kind("-9223372036854775808"), T::number_integer);
    EXPECT_EQ(kind("-9223372036854775809"), T::number_float);
    EXPECT_EQ(kind("1.0"), T::number_float);
    EXPECT_EQ(kind("1E2"), T::number_float);
    // An integer has no negative zero, so the sign survives only in a double.
    EXPECT_EQ(kind("-0"), T::number_float);
    // Needs signbit, because -0.0 == 0.0 holds and an equality check would pass with the sign
    // lost.
    EXPECT_TRUE(std::signbit(parse_json_value("-0")->get<double>()));
    EXPECT_EQ(parse_json_value("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    // Underflow is accepted, unlike overflow: 1e400 is a "number out of range" error in the
    // malformed cases.
    EXPECT_EQ(parse_json_value("1e-400")->get<double>(), 0.0);  // too small: zero
    EXPECT_EQ(parse_json_value("2.5e-3")->get<double>(), 0.0025);
}

// Arrays inside one another with nothing in the innermost: nested(2) is "[[]]".
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(TextReader, NestingBudgetAllows127Levels) {
    EXPECT_TRUE(parse_json_value(nested(127)));
    // The fault falls on the bracket that opens level 128, so its column equals the level. The
    // 129-level text gives the same column, which shows that reading stops there and goes no
    // deeper.
    EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 128");
    // A million brackets stop at the budget, long before the stack could suffer.
    EXPECT_EQ(parse_error(std::string(1'000'000, '[')),
              "recursion limit exceeded at line 1 column 128");
}

// A record with one known key: every other key is skipped.
struct OneKey {
    std::string a;
};
// Binds the key "a" to the member through its pointer; any other key in the tests below, such as
// "x", takes the skipping path.
constexpr Field<OneKey> kOneKeyFields[] = {required<&OneKey::a>("a")};
// Used as a template argument of the codec below, so it has to be fixed at compile time.
constexpr RecordSpec<OneKey> kOneKeySpec{"struct OneKey", kOneKeyFields};
using OneKeyCodec = RecordCodec<OneKey, kOneKeySpec>;

// The counterpart of parse_error for the record path. Success shows only the known member, so what
// was skipped leaves no trace in the result.
std::string read_one_key(std::string_view text) {
    auto r = decode_json_text<OneKeyCodec>(text);
    if (r) return "ok: " + r->a;
    return r.error().display();
}

TEST(TextReader, SkippedValuesAreCheckedWithoutBudgetOrRecursion) {
    // Skipped values take nothing of the budget: 200 levels under an unknown key are fine.
    EXPECT_EQ(read_one_key("{\"x\":" + nested(200) + ",\"a\":\"v\"}"), "ok: v");
    // A million opening brackets under an unknown key: walked to the end without recursion.
    const std::string deep = "{\"x\":" + std::string(1'000'000, '[');
    // The prefix {"x": is 5 bytes, so the column is 1000005. The message speaks of a list, not an
    // object, because the innermost open container is an array.
    EXPECT_EQ(read_one_key(deep),
              "EOF while parsing a list at line 1 column " + std::to_string(deep.size()));
    EXPECT_EQ(read_one_key("{\"x\":{\"k\":[1,{\"z\":null}],\"e\":\"\\uDC00\"},\"a\":\"v\"}"),
              "ok: v");  // a skipped escape is checked for its digits only
    EXPECT_EQ(read_one_key("{\"x\":\"\xFF\",\"a\":\"v\"}"), "ok: v");  // bytes are not checked
    EXPECT_EQ(read_one_key("{\"x\":[1,],\"a\":\"v\"}"), "trailing comma at line 1 column 9");
    EXPECT_EQ(read_one_key("{\"x\":{\"k\":1,},\"a\":\"v\"}"), "trailing comma at line 1 column 13");
    EXPECT_EQ(read_one_key("{\"x\":tru,\"a\":\"v\"}"), "expected ident at line 1 column 9");
    EXPECT_EQ(read_one_key("{\"x\":\"\\q\",\"a\":\"v\"}"), "invalid escape at line 1 column 8");
    EXPECT_EQ(read_one_key("{\"x\":01,\"a\":\"v\"}"), "invalid number at line 1 column 7");
    // The required key is absent here too, but the syntax fault comes first in the text and is the
    // one reported.
    EXPECT_EQ(read_one_key("{\"x\":[1 2]}"), "expected `,` or `]` at line 1 column 9");
    EXPECT_EQ(read_one_key("{\"x\":{\"k\" 1}}"), "expected `:` at line 1 column 11");
    EXPECT_EQ(read_one_key("{\"x\":}"), "expected value at line 1 column 6");
}

TEST(TextReader, ScalarReadersPlaceTheirFaultAfterTheToken) {
    // Reads the whole text as one unsigned number with UINT32_MAX as the upper limit; the "u32"
    // passed along is the wording that appears after "expected" in the messages.
    auto u32 = [](std::string_view text) {
        auto r = read_whole_text(
            text, [](TextReader& t) { return read_unsigned_text(t, UINT32_MAX, "u32"); });
        return r ? std::to_string(*r) : r.error().display();
    };
    EXPECT_EQ(u32("4294967295"), "4294967295");
    // One past the limit. The fault is placed once all ten digits are read, so the column is 10
    // and the message can quote the full number.
    EXPECT_EQ(u32("4294967296"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(u32(" -1"), "invalid value: integer `-1`, expected u32 at line 1 column 3");
    EXPECT_EQ(u32("14.0"), "invalid type: floating point `14.0`, expected u32 at line 1 column 4");
    EXPECT_EQ(u32("\"14\""), "invalid type: string \"14\", expected u32 at line 1 column 4");
    EXPECT_EQ(u32("null"), "invalid type: null, expected u32 at line 1 column 4");
    // A container is refused at its opening bracket before that byte is counted, hence column 0,
    // whereas the scalars above are read to their end first.
    EXPECT_EQ(u32("[14]"), "invalid type: sequence, expected u32 at line 1 column 0");
    EXPECT_EQ(u32("{}"), "invalid type: map, expected u32 at line 1 column 0");
    // A byte that starts no JSON value is a syntax error rather than a type mismatch, and its own
    // column is counted.
    EXPECT_EQ(u32("x"), "expected value at line 1 column 1");
    EXPECT_EQ(u32(""), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace wf::json
