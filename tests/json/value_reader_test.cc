// Readers over parsed values: descriptions of what was found and the scalar rules.
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "json/decode_error.h"

namespace wf::json {
namespace {

// A parse failure is recorded without ending the test, and a default Value is returned, so the
// caller's own comparisons still run and may fail as well.
Value parse(std::string_view text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().display());
    return v ? *v : Value();
}

// Folds success and failure into one string, so a single comparison covers both. Numbers go
// through std::to_string: a double gets six decimals, and a bool is promoted to int, so false
// gives "ok 0".
template <class T>
std::string outcome(const Decoded<T>& r) {
    if (!r) return r.error().display();
    // The branches must be `if constexpr`: std::to_string does not compile for a Uuid or a
    // std::string, and only a discarded branch of a template escapes that check.
    if constexpr (std::is_same_v<T, Uuid>)
        return "ok " + r->to_string();
    else if constexpr (std::is_same_v<T, std::string>)
        return "ok " + *r;
    else
        return "ok " + std::to_string(*r);
}

TEST(Describe, EveryKindOfValue) {
    EXPECT_EQ(describe_value(parse("null")), "null");
    EXPECT_EQ(describe_value(parse("true")), "boolean `true`");
    EXPECT_EQ(describe_value(parse("false")), "boolean `false`");
    EXPECT_EQ(describe_value(parse("5")), "integer `5`");
    EXPECT_EQ(describe_value(parse("-1")), "integer `-1`");
    // A whole number written with a point stays floating point and keeps its `.0`, which is why
    // the integer readers below can refuse it.
    EXPECT_EQ(describe_value(parse("993.0")), "floating point `993.0`");
    EXPECT_EQ(describe_value(parse("0.1")), "floating point `0.1`");
    EXPECT_EQ(describe_value(parse("1e300")), "floating point `1e300`");
    // No integer can hold the sign of negative zero, so `-0` becomes a float although it has
    // neither point nor exponent.
    EXPECT_EQ(describe_value(parse("-0")), "floating point `-0.0`");
    EXPECT_EQ(describe_value(parse("[]")), "sequence");
    EXPECT_EQ(describe_value(parse("{}")), "map");
    EXPECT_EQ(describe_value(parse(R"("a\"b\\c\td\re\nf\u0001g\u007fé")")),
              "string \"a\\\"b\\\\c\\td\\re\\nf\\u{1}g\\u{7f}é\"");
    EXPECT_EQ(describe_value(Value(7)), "integer `7`");  // built in code as signed
    // Escapes at both ends around a long plain run, a C1 control, and bytes that are not UTF-8.
    const std::string run(5000, 'x');
    // The bytes c2 85 are one character, U+0085, so the escape shows the code point 85 and not two
    // byte values.
    EXPECT_EQ(describe_string("\n" + run + "\xc2\x85"), "string \"\\n" + run + "\\u{85}\"");
    // The lone ff becomes U+FFFD, which is ef bf bd in UTF-8, so the description is valid text
    // whatever the input.
    EXPECT_EQ(describe_string("ab\xff"), "string \"ab\xef\xbf\xbd\"");
    EXPECT_EQ(describe_string(""), "string \"\"");
}

// An integer outside the range is an "invalid value", while another kind of JSON value is an
// "invalid type". Callers see this wording, so the table compares whole messages.
TEST(ScalarReaders, IntegersByWidth) {
    struct Case {
        const char* json;
        // One pointer type lets readers of different widths share the table. The u16 and u32
        // lambdas capture nothing, so they convert to it, and they widen their result to 64 bits.
        Decoded<std::uint64_t> (*read)(const Value&);
        std::string expected;
    };
    auto u16 = [](const Value& v) -> Decoded<std::uint64_t> {
        // On failure WF_TRY returns the reader's error from the lambda, so the narrow reader's own
        // message reaches the table.
        WF_TRY(std::uint16_t n, read_u16(v));
        return n;
    };
    auto u32 = [](const Value& v) -> Decoded<std::uint64_t> {
        WF_TRY(std::uint32_t n, read_u32(v));
        return n;
    };
    const Case cases[] = {
        {"65535", u16, "ok 65535"},
        {"0", u16, "ok 0"},
        {"65536", u16, "invalid value: integer `65536`, expected u16"},
        {"-1", u16, "invalid value: integer `-1`, expected u16"},
        {"993.0", u16, "invalid type: floating point `993.0`, expected u16"},
        {"\"993\"", u16, "invalid type: string \"993\", expected u16"},
        {"null", u16, "invalid type: null, expected u16"},
        {"true", u16, "invalid type: boolean `true`, expected u16"},
        {"4294967295", u32, "ok 4294967295"},
        {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
        {"14.0", u32, "invalid type: floating point `14.0`, expected u32"},
        {"[]", u32, "invalid type: sequence, expected u32"},
        {"18446744073709551615", read_u64, "ok 18446744073709551615"},
        {"-5", read_usize, "invalid value: integer `-5`, expected usize"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.read(parse(c.json))), c.expected) << c.json;

    // Both edges of the type: -2147483648 is the lowest i32, and 2147483648 is one above the
    // highest.
    EXPECT_EQ(outcome(read_i32(parse("-2147483648"))), "ok -2147483648");
    EXPECT_EQ(outcome(read_i32(parse("2147483648"))),
              "invalid value: integer `2147483648`, expected i32");
    // 2^63 still fits an unsigned 64-bit integer, so it parses as an integer and the refusal is
    // about range, not type.
    EXPECT_EQ(outcome(read_i64(parse("9223372036854775808"))),
              "invalid value: integer `9223372036854775808`, expected i64");
    // Widening goes one way: an integer is accepted where a float is wanted, but 14.0 is refused
    // as u32 above.
    EXPECT_EQ(outcome(read_f64(parse("3"))), "ok 3.000000");
}

TEST(ScalarReaders, TextAndBooleanAreNotConverted) {
    // Of the two spaces after "ok", the first belongs to the prefix and the second to the text,
    // which is not trimmed.
    EXPECT_EQ(outcome(read_string(parse("\" padded \""))), "ok  padded ");
    EXPECT_EQ(outcome(read_string(parse("\"\""))), "ok ");
    EXPECT_EQ(outcome(read_string(parse("null"))), "invalid type: null, expected a string");
    EXPECT_EQ(outcome(read_string(parse("6"))), "invalid type: integer `6`, expected a string");
    EXPECT_EQ(outcome(read_bool(parse("\"true\""))),
              "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(outcome(read_bool(parse("1"))), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(outcome(read_bool(parse("false"))), "ok 0");
}

// Upper case, no hyphens, braces and the urn prefix are all accepted, and each comes back in the
// lower-case hyphenated form.
TEST(ScalarReaders, UuidForms) {
    const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const std::string& form :
         {id, std::string("67E55044-10B1-426F-9247-BB680E5FE0C8"),
          std::string("67e5504410b1426f9247bb680e5fe0c8"), "{" + id + "}", "urn:uuid:" + id}) {
        EXPECT_EQ(outcome(read_uuid(Value(form))), "ok " + id) << form;
    }
    // The position counts from 1: `g` is the third character of the text.
    EXPECT_EQ(outcome(read_uuid(Value("67g55044-10b1-426f-9247-bb680e5fe0c8"))),
              "UUID parsing failed: invalid character: found `g` at 3");
    EXPECT_EQ(outcome(read_uuid(Value(""))),
              "UUID parsing failed: invalid length: expected length 32 for simple format, found 0");
    EXPECT_EQ(outcome(read_uuid(Value(5))),
              "invalid type: integer `5`, expected a formatted UUID string");
}

TEST(ScalarReaders, DatesKeepTheParsersDescription) {
    auto t = read_datetime(Value("2024-03-01T10:05:09+02:00"));
    // This must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(t);
    // The offset is folded into UTC: 10:05:09 at +02:00 is 08:05:09Z.
    EXPECT_EQ(format_rfc3339(*t, UtcSuffix::Z), "2024-03-01T08:05:09Z");
    // A space in place of the `T` and the name UTC in place of an offset are accepted too.
    EXPECT_TRUE(read_datetime(Value("2024-03-01 08:05:09UTC")));
    EXPECT_FALSE(read_datetime(Value("2024-03-01T08:05:09")));  // no offset
    EXPECT_EQ(read_datetime(Value(1)).error().message,
              "invalid type: integer `1`, expected an RFC 3339 formatted date and time string");
    // 29 February exists here because 2024 is a leap year.
    EXPECT_TRUE(read_date(Value("2024-02-29")));
    EXPECT_EQ(read_date(Value(true)).error().message,
              "invalid type: boolean `true`, expected a formatted date string");
}

// identify_variant answers with an index into this array, and its error lists the names in this
// order, so reordering them changes the expected messages.
constexpr std::string_view kSecurityNames[] = {"None", "Tls", "StartTls"};

// Runs the steps of decoding a unit variant and returns the variant's name or the first error. The
// name is checked before the content, so an unknown name is reported whatever it carries.
std::string security(std::string_view json) {
    const Value v = parse(json);
    auto ref = split_variant(v);
    if (!ref) return ref.error().message;
    auto i = identify_variant(ref->name, kSecurityNames);
    if (!i) return i.error().message;
    if (auto u = unit_content(ref->content); !u) return u.error().message;
    return std::string(kSecurityNames[*i]);
}

TEST(Variants, UnitVariantForms) {
    // A bare string and a one-key map holding null mean the same variant.
    EXPECT_EQ(security("\"Tls\""), "Tls");
    EXPECT_EQ(security("{\"Tls\":null}"), "Tls");
    EXPECT_EQ(security("{\"Tls\":1}"), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(security("{}"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(security("{\"Tls\":null,\"None\":null}"),
              "invalid value: map, expected map with a single key");
    // Names are matched with case, so `tls` is not `Tls`.
    EXPECT_EQ(security("\"tls\""),
              "unknown variant `tls`, expected one of `None`, `Tls`, `StartTls`");
    EXPECT_EQ(security("null"), "invalid type: null, expected string or map");
    EXPECT_EQ(security("[\"Tls\"]"), "invalid type: sequence, expected string or map");
}

TEST(Variants, ContentChecksAndLists) {
    const std::string_view two[] = {"Imap", "Jmap"};
    const std::string_view one[] = {"Only"};
    // The wording follows the number of names: one stands alone, two are joined by "or", and
    // three, as in the security names above, become a "one of" list.
    EXPECT_EQ(unknown_variant("Imap4", two).message,
              "unknown variant `Imap4`, expected `Imap` or `Jmap`");
    EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `Only`");
    // A null pointer stands for a variant that came without content, which the message calls a
    // unit variant.
    EXPECT_EQ(newtype_content(nullptr).error().message,
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(struct_content(nullptr).error().message,
              "invalid type: unit variant, expected struct variant");
    Value arr = parse("[1]");
    EXPECT_EQ(struct_content(&arr).error().message,
              "invalid type: sequence, expected struct variant");
    EXPECT_EQ(with_elements("struct Address", 2), "struct Address with 2 elements");
    EXPECT_EQ(with_elements("struct SentMessage", 1), "struct SentMessage with 1 element");
}

TEST(Variants, TagKeyRecords) {
    // The result is an index into this list, so "syncing" gives 1. The extra key `x` does not
    // disturb the lookup.
    const std::string_view states[] = {"idle", "syncing"};
    EXPECT_EQ(*identify_tag(parse(R"({"state":"syncing","x":1})"), "state", "struct S", states),
              1u);
    EXPECT_EQ(identify_tag(parse(R"({"x":1})"), "state", "struct S", states).error().message,
              "missing field `state`");
    // The third argument is used only as the "expected" wording when the value is not a map.
    EXPECT_EQ(identify_tag(parse("3"), "state", "struct S", states).error().message,
              "invalid type: integer `3`, expected struct S");
    EXPECT_EQ(
        identify_tag(parse(R"({"state":"Idle"})"), "state", "struct S", states).error().message,
        "unknown variant `Idle`, expected `idle` or `syncing`");
}

TEST(DecodeErrorDisplay, PositionOnlyForText) {
    EXPECT_EQ((DecodeError{"missing field `from`", 0, 0}).display(), "missing field `from`");
    EXPECT_EQ((DecodeError{"missing field `from`", 1, 2}).display(),
              "missing field `from` at line 1 column 2");
}

}  // namespace
}  // namespace wf::json
