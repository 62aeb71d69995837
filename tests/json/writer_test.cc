// The streaming writer: number and string forms, compact and pretty layout.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/decode_error.h"

namespace wf::json {
namespace {

// Each call uses a fresh writer, so the result is the number alone, as a top-level value.
std::string one_float(double d) {
    Writer w;
    w.f64(d);
    return std::move(w).take();
}

std::string one_string(std::string_view s) {
    Writer w;
    w.string(s);
    return std::move(w).take();
}

// A whole number keeps `.0`, so it reads back as a float. The table pins where the exponent form
// starts: 1e15 is written out and 1e16 is not, 0.00001 is written out and 0.000001 becomes 1e-6.
TEST(Writer, FloatsAreShortestAndKeepAPoint) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {12.0, "12.0"},       {0.1, "0.1"},
        {-2.5, "-2.5"},       {0.0, "0.0"},
        {-0.0, "-0.0"},       {1e15, "1000000000000000.0"},
        {1e16, "1e16"},       {1e300, "1e300"},
        {1.5e-7, "1.5e-7"},   {0.0001, "0.0001"},
        {0.00001, "0.00001"}, {0.000001, "1e-6"},
        {123.456, "123.456"}, {1.2345678901234568e20, "1.2345678901234568e20"},
        {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_float(c.value), c.text) << c.text;
    // JSON has no form for NaN or the infinities, so null takes their place.
    EXPECT_EQ(one_float(std::nan("")), "null");
    EXPECT_EQ(one_float(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(one_float(-std::numeric_limits<double>::infinity()), "null");
}

TEST(Writer, StringEscapes) {
    EXPECT_EQ(one_string("a\"b\\c\td\x01"), R"("a\"b\\c\td\u0001")");
    EXPECT_EQ(one_string("\b\f\n\r\x1f\x7f/"), "\"\\b\\f\\n\\r\\u001f\x7f/\"");
    EXPECT_EQ(one_string("Привет 😀"), "\"Привет 😀\"");
    // Built by length, because a string_view made from the literal "\0" would end at the NUL and
    // be empty.
    std::string nul(1, '\0');
    EXPECT_EQ(one_string(nul), R"("\u0000")");
    // Bytes that are not UTF-8 are repaired, never written as they are.
    EXPECT_EQ(one_string("a\xFF"
                         "b"),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(Writer, CompactAndPrettyLayout) {
    // One sequence of calls drives both styles, so the two results may differ only in layout. The
    // caller gives no commas or line breaks; the writer places them.
    auto build = [](Writer& w) {
        w.begin_object();
        w.key("a");
        w.u64(1);
        w.key("b");
        w.begin_array();
        w.i64(-2);
        w.boolean(true);
        w.null();
        w.begin_array();
        w.end_array();
        w.end_array();
        w.key("c");
        w.begin_object();
        w.end_object();
        w.key("d");
        // A variant is written as an object with one key, so end_variant closes a brace of its own
        // after the content's end_object.
        w.begin_variant("OAuth2");
        w.begin_object();
        w.key("provider");
        w.string("Google");
        w.end_object();
        w.end_variant();
        w.end_object();
    };
    Writer compact;
    build(compact);
    EXPECT_EQ(compact.text(),
              R"({"a":1,"b":[-2,true,null,[]],"c":{},"d":{"OAuth2":{"provider":"Google"}}})");
    Writer pretty(Writer::Style::Pretty);
    build(pretty);
    // Empty containers stay on one line even here, and no line break follows the last brace.
    EXPECT_EQ(pretty.text(),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    -2,\n"
              "    true,\n"
              "    null,\n"
              "    []\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": {\n"
              "    \"OAuth2\": {\n"
              "      \"provider\": \"Google\"\n"
              "    }\n"
              "  }\n"
              "}");
    Writer top;
    // The extremes of both integer types must come out digit for digit, without passing through a
    // double.
    top.u64(18446744073709551615u);
    EXPECT_EQ(top.text(), "18446744073709551615");
    Writer neg;
    neg.i64(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(neg.text(), "-9223372036854775808");
}

}  // namespace
}  // namespace wf::json
