#include "util/time.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(Rfc3339, WritesTheFewestOf0369FractionDigits) {
    struct Case {
        std::uint32_t nanos;
        const char* z;
        const char* plus;
    };
    const Case cases[] = {
        {0, "2024-03-05T14:07:09Z", "2024-03-05T14:07:09+00:00"},
        {250'000'000, "2024-03-05T14:07:09.250Z", "2024-03-05T14:07:09.250+00:00"},
        {1'000, "2024-03-05T14:07:09.000001Z", "2024-03-05T14:07:09.000001+00:00"},
        {7, "2024-03-05T14:07:09.000000007Z", "2024-03-05T14:07:09.000000007+00:00"},
        {123'456'789, "2024-03-05T14:07:09.123456789Z", "2024-03-05T14:07:09.123456789+00:00"},
    };
    auto base = parse_rfc3339("2024-03-05T14:07:09Z");
    ASSERT_TRUE(base);
    for (const auto& c : cases) {
        Instant t{base->unix_seconds, c.nanos};
        EXPECT_EQ(format_rfc3339(t, UtcSuffix::Z), c.z);
        EXPECT_EQ(format_rfc3339(t, UtcSuffix::PlusZero), c.plus);
    }
}

TEST(Rfc3339, LogStampHasSixDigits) {
    Instant t{0, 7};
    EXPECT_EQ(format_rfc3339_micros(t), "1970-01-01T00:00:00.000000Z");
    Instant u{-1, 999'999'000};
    EXPECT_EQ(format_rfc3339_micros(u), "1969-12-31T23:59:59.999999Z");
}

TEST(Rfc3339, ParsesOffsetsIntoUtc) {
    struct Case {
        const char* text;
        const char* utc;
    };
    const Case cases[] = {
        {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09Z"},
        {"2024-03-05t14:07:09z", "2024-03-05T14:07:09Z"},
        {"2024-03-05 14:07:09+02:00", "2024-03-05T12:07:09Z"},
        {"2024-03-05T00:30:00-01:30", "2024-03-05T02:00:00Z"},
        {"2024-12-31T23:59:59.5+00:00", "2024-12-31T23:59:59.500Z"},
        {"2024-02-29T10:00:00.1234567891Z", "2024-02-29T10:00:00.123456789Z"},
        {"1900-01-01T00:00:00Z", "1900-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().text;
        EXPECT_EQ(format_rfc3339(*r, UtcSuffix::Z), c.utc) << c.text;
    }
}

TEST(Rfc3339, ReportsTheParserReason) {
    struct Case {
        const char* text;
        const char* reason;
        TimeParseError::Kind kind;
    };
    const Case cases[] = {
        {"", "premature end of input", TimeParseError::Kind::Premature},
        {"2024-03-05", "premature end of input", TimeParseError::Kind::Premature},
        {"2024-03-05T14:07:09", "premature end of input", TimeParseError::Kind::Premature},
        {"2024-03-05X14:07:09Z", "input contains invalid characters",
         TimeParseError::Kind::Invalid},
        {"yesterday", "input contains invalid characters", TimeParseError::Kind::Invalid},
        {"2024-03-05T14:07:09Zjunk", "trailing input", TimeParseError::Kind::Trailing},
        {"2024-13-05T14:07:09Z", "input is out of range", TimeParseError::Kind::OutOfRange},
        {"2023-02-29T14:07:09Z", "input is out of range", TimeParseError::Kind::OutOfRange},
        {"2024-03-05T24:00:00Z", "input is out of range", TimeParseError::Kind::OutOfRange},
        {"2024-03-05T14:07:09UTC", "input contains invalid characters",
         TimeParseError::Kind::Invalid},
        {"2024-03-05T14:07:09+0200", "input contains invalid characters",
         TimeParseError::Kind::Invalid},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text, c.reason) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
}

TEST(Rfc3339, RelaxedFormAcceptsUtcWordAndCompactOffset) {
    auto a = parse_rfc3339_relaxed("2024-03-05T14:07:09UTC");
    ASSERT_TRUE(a);
    EXPECT_EQ(format_rfc3339(*a, UtcSuffix::Z), "2024-03-05T14:07:09Z");
    auto b = parse_rfc3339_relaxed("2024-03-05T14:07:09+0200");
    ASSERT_TRUE(b);
    EXPECT_EQ(format_rfc3339(*b, UtcSuffix::Z), "2024-03-05T12:07:09Z");
}

TEST(Rfc3339, RelaxedFormTakesWhatTheFrontEndWrites) {
    struct Case {
        const char* text;
        const char* utc;  // or the parser's reason
        bool ok;
    };
    const Case cases[] = {
        {"2024-05-01T09:30:00+02:00", "2024-05-01T07:30:00Z", true},
        {"2024-05-01 07:30:00Z", "2024-05-01T07:30:00Z", true},
        {"2024-05-01T07:30:00 utc", "2024-05-01T07:30:00Z", true},
        {"2024-05-01T07:30:00Utc", "2024-05-01T07:30:00Z", true},
        {"2024-05-01T07:30:00.000Z", "2024-05-01T07:30:00Z", true},
        {"2024-05-01T05:00:00\xE2\x88\x92"
         "02:30",
         "2024-05-01T07:30:00Z", true},
        {"2024-05-01T09:30:00 +02 00  ", "2024-05-01T07:30:00Z", true},
        {"2024-05-01T09:30:00+0200", "2024-05-01T07:30:00Z", true},
        {"2024-05-01T09:30:00", "premature end of input", false},
        {"2024-05-01T09:30:00 ", "premature end of input", false},
        {"2024-05-01", "premature end of input", false},
        {"2024-05-01T09:30:00+02", "premature end of input", false},
        {"2024-05-01T09:30:00+2:00", "input contains invalid characters", false},
        {"2024-05-01T09:30:00+24:00", "input is out of range", false},
        {"2024-05-01T09:30:00+02:60", "input is out of range", false},
        {"2024-05-01T09:30:00Z x", "trailing input", false},
        {"2024-05-01X09:30:00Z", "input contains invalid characters", false},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339_relaxed(c.text);
        if (c.ok) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().text;
            EXPECT_EQ(format_rfc3339(*r, UtcSuffix::Z), c.utc) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text, c.utc) << c.text;
        }
    }
    // The strict reading keeps refusing what only the relaxed one allows.
    EXPECT_FALSE(parse_rfc3339("2024-05-01T07:30:00 Z"));
    EXPECT_FALSE(parse_rfc3339("2024-05-01T07:30:00utc"));
    EXPECT_FALSE(parse_rfc3339("2024-05-01T07:30:00Z "));
}

TEST(CivilDate, RelaxedDateAllowsTrailingSpacesOnly) {
    auto d = parse_date_relaxed("2024-05-01  ");
    ASSERT_TRUE(d);
    EXPECT_EQ(format_date(*d), "2024-05-01");
    EXPECT_EQ(parse_date_relaxed("2024-05-01T00:00:00Z").error().text, "trailing input");
    EXPECT_EQ(parse_date_relaxed("2023-02-29").error().text, "input is out of range");
    EXPECT_EQ(parse_date("2024-05-01 ").error().text, "trailing input");
}

TEST(CivilDate, ParseAndDayArithmetic) {
    auto d = parse_date("2026-03-31");
    ASSERT_TRUE(d);
    EXPECT_EQ(format_date(civil_from_days(days_from_civil(*d) - 30)), "2026-03-01");
    EXPECT_FALSE(parse_date("2026-03-31.gz"));
    EXPECT_EQ(parse_date("2026-03-31.gz").error().text, "trailing input");
    EXPECT_FALSE(parse_date("2026-3-31"));
    EXPECT_FALSE(parse_date("2026-02-30"));
    for (std::int64_t day : {-719468LL, -1LL, 0LL, 1LL, 20000LL, 2932896LL}) {
        EXPECT_EQ(days_from_civil(civil_from_days(day)), day);
    }
}

}  // namespace
}  // namespace wf
