/*
 * Converts between instants, calendar dates and their text forms. An instant is whole seconds
 * since 1970 plus nanoseconds that count forward from them, so a time before 1970 has negative
 * seconds but no negative fraction. The parsers move a Cursor through the text with digits and
 * expect, stop at the first error, and check the date only after the whole text has been read.
 * Formatting and parsing meet in civil_from_days and days_from_civil, which turn day counts into
 * dates and back.
 */
#include "util/time.h"

#include <ctime>

namespace wf {
namespace {

using TimeErrorKind = TimeParseError::Kind;
constexpr TimeErrorKind kPremature = TimeErrorKind::Premature;
constexpr TimeErrorKind kInvalid = TimeErrorKind::Invalid;
constexpr TimeErrorKind kTrailing = TimeErrorKind::Trailing;
constexpr TimeErrorKind kOutOfRange = TimeErrorKind::OutOfRange;

TimeParseError time_parse_error(TimeErrorKind kind) {
    switch (kind) {
        case TimeErrorKind::Premature:
            return {kind, "premature end of input"};
        case TimeErrorKind::Invalid:
            return {kind, "input contains invalid characters"};
        case TimeErrorKind::Trailing:
            return {kind, "trailing input"};
        case TimeErrorKind::OutOfRange:
            return {kind, "input is out of range"};
    }
    return {kind, "input contains invalid characters"};
}

// The sign comes before the zeros and does not count toward width: -5 at width 4 gives -0005. A
// number longer than width is written whole.
void append_padded(std::string& out, std::int64_t v, int width) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (v < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

std::string format_datetime_core(const Instant& t) {
    std::int64_t days = t.unix_seconds / 86400;
    std::int64_t secs = t.unix_seconds % 86400;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder: second
    // -1 gives day 0 and -1, corrected here to day -1 and 86399, which is 23:59:59.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    CivilDate d = civil_from_days(days);
    std::string out;
    out.reserve(40);
    append_padded(out, d.year, 4);
    out += '-';
    append_padded(out, d.month, 2);
    out += '-';
    append_padded(out, d.day, 2);
    out += 'T';
    append_padded(out, secs / 3600, 2);
    out += ':';
    append_padded(out, secs / 60 % 60, 2);
    out += ':';
    append_padded(out, secs % 60, 2);
    return out;
}

bool is_utc_word(std::string_view s) {
    auto upper = [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; };
    return s.size() == 3 && upper(s[0]) == 'U' && upper(s[1]) == 'T' && upper(s[2]) == 'C';
}

// A read position in the text. peek does not check the bound, so at_end has to be tested first.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    char peek() const { return s[i]; }
};

// Reads exactly n digits.
Result<int, TimeErrorKind> digits(Cursor& c, int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
        if (c.at_end()) return Err{kPremature};
        char ch = c.peek();
        if (ch < '0' || ch > '9') return Err{kInvalid};
        v = v * 10 + (ch - '0');
        ++c.i;
    }
    return v;
}

// Steps over one required character; on a mismatch the cursor stays where it was.
Result<void, TimeErrorKind> expect(Cursor& c, char want) {
    if (c.at_end()) return Err{kPremature};
    if (c.peek() != want) return Err{kInvalid};
    ++c.i;
    return {};
}

// The grammar behind both instant parsers: date, separator, time, optional fraction, then a
// required offset. With relaxed set it also takes spaces around the offset, the word UTC in either
// case, a U+2212 minus, and offset hours and minutes without a colon.
Result<Instant, TimeParseError> parse_impl(std::string_view text, bool relaxed) {
    Cursor c{text};
    auto fail = [](TimeErrorKind kind) {
        return Result<Instant, TimeParseError>(Err{time_parse_error(kind)});
    };

    auto y = digits(c, 4);
    if (!y) return fail(y.error());
    if (auto e = expect(c, '-'); !e) return fail(e.error());
    auto mo = digits(c, 2);
    if (!mo) return fail(mo.error());
    if (auto e = expect(c, '-'); !e) return fail(e.error());
    auto d = digits(c, 2);
    if (!d) return fail(d.error());
    if (c.at_end()) return fail(kPremature);
    char sep = c.peek();
    if (sep != 'T' && sep != 't' && sep != ' ') return fail(kInvalid);
    ++c.i;
    auto h = digits(c, 2);
    if (!h) return fail(h.error());
    if (auto e = expect(c, ':'); !e) return fail(e.error());
    auto mi = digits(c, 2);
    if (!mi) return fail(mi.error());
    if (auto e = expect(c, ':'); !e) return fail(e.error());
    auto s = digits(c, 2);
    if (!s) return fail(s.error());

    std::uint32_t nanos = 0;
    if (!c.at_end() && c.peek() == '.') {
        ++c.i;
        int count = 0;
        while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
            // Digits after the ninth are read but dropped, so the fraction is cut and not rounded,
            // and nanos stays below 1'000'000'000.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
            ++count;
            ++c.i;
        }
        if (count == 0) return fail(c.at_end() ? kPremature : kInvalid);
        // Scales a short fraction to nanoseconds: ".25" is read as 25, and seven multiplications
        // make it 250'000'000.
        for (int k = count; k < 9; ++k) nanos *= 10;
    }

    auto skip_spaces = [&] {
        while (relaxed && !c.at_end() && c.peek() == ' ') ++c.i;
    };
    skip_spaces();
    // A time without an offset is refused. This test also keeps c.i inside the text for the peek
    // and substr calls that follow.
    if (c.at_end()) return fail(kPremature);
    std::int64_t offset_secs = 0;
    char z = c.peek();
    // U+2212 MINUS SIGN, which some writers put for "-".
    const bool unicode_minus = relaxed && text.substr(c.i, 3) == "\xE2\x88\x92";
    if (z == 'Z' || z == 'z') {
        ++c.i;
    } else if (relaxed && is_utc_word(text.substr(c.i, 3))) {
        c.i += 3;
    } else if (z == '+' || z == '-' || unicode_minus) {
        const bool negative = z == '-' || unicode_minus;
        // U+2212 takes three bytes in UTF-8.
        c.i += unicode_minus ? 3 : 1;
        auto oh = digits(c, 2);
        if (!oh) return fail(oh.error());
        if (!c.at_end() && c.peek() == ':') {
            ++c.i;
        } else if (relaxed) {
            skip_spaces();  // "+02 00" and "+0200" as well as "+02:00"
        } else {
            return fail(c.at_end() ? kPremature : kInvalid);
        }
        auto om = digits(c, 2);
        if (!om) return fail(om.error());
        if (*oh > 23 || *om > 59) return fail(kOutOfRange);
        // How far the written time is ahead of UTC: +02:00 gives 7200, -05:30 gives -19800.
        offset_secs = (*oh * 3600 + *om * 60) * (negative ? -1 : 1);
    } else {
        return fail(kInvalid);
    }
    skip_spaces();
    if (!c.at_end()) return fail(kTrailing);

    // A leap second (60) is accepted and folded into the next second, as most readers do.
    if (*mo < 1 || *mo > 12 || *h > 23 || *mi > 59 || *s > 60) return fail(kOutOfRange);
    if (!is_valid_date(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)))
        return fail(kOutOfRange);

    std::int64_t days =
        days_from_civil({*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)});
    Instant t;
    // Subtracting the offset leads to UTC and may change the day: 01:00:00+02:00 lands on 23:00:00
    // of the day before.
    t.unix_seconds = days * 86400 + *h * 3600 + *mi * 60 + *s - offset_secs;
    t.nanos = nanos;
    return t;
}

}  // namespace

Instant Instant::now() {
    return from_sys(std::chrono::system_clock::now());
}

Instant Instant::from_sys(std::chrono::system_clock::time_point tp) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Keeps nanos non-negative for times before 1970: -1 ns becomes second -1 with 999'999'999
    // nanoseconds.
    if (rem < 0) {
        rem += 1'000'000'000;
        secs -= 1;
    }
    return Instant{secs, static_cast<std::uint32_t>(rem)};
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(const CivilDate& date) {
    std::int64_t y = date.year;
    unsigned m = date.month;
    unsigned d = date.day;
    // January and February count as the end of the year before, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Taking 399 off a negative year makes the division round
    // down: year -1 belongs to era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March as 0, and the fraction yields the days before each: April is 1, and
    // (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Moves day 0 from 0000-03-01 to 1970-01-01. For that date era is 4 and doe 135080, and 584388
    // + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing, so that the last day of a long year stays in it:
    // doe 146096 becomes 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Reverses the month formula of days_from_civil: doy 31 gives 157 / 153 = 1, which is April.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get one year added back.
    return CivilDate{static_cast<int>(y + (m <= 2)), m, d};
}

bool is_valid_date(int year, unsigned month, unsigned day) {
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year and 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    unsigned max = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= max;
}

CivilDate utc_date_of(const Instant& t) {
    std::int64_t days = t.unix_seconds / 86400;
    // Rounds down as format_datetime_core does, so second -1 falls on 1969-12-31.
    if (t.unix_seconds % 86400 < 0) days -= 1;
    return civil_from_days(days);
}

CivilDate local_date_of(const Instant& t) {
    std::time_t tt = static_cast<std::time_t>(t.unix_seconds);
    std::tm tm{};
    // localtime_r returns null when the time cannot be converted, for instance when its year does
    // not fit; the UTC date then stands in.
    if (!localtime_r(&tt, &tm)) return utc_date_of(t);
    return CivilDate{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                     static_cast<unsigned>(tm.tm_mday)};
}

std::string format_rfc3339(const Instant& t, UtcSuffix suffix) {
    std::string out = format_datetime_core(t);
    // Writes three, six or nine digits, the fewest of these that lose nothing: 250'000'000 gives
    // ".250" and 1'500 gives ".000001500". Zero nanoseconds give no fraction at all.
    if (t.nanos != 0) {
        std::uint32_t n = t.nanos;
        int width = 9;
        if (n % 1'000'000 == 0) {
            n /= 1'000'000;
            width = 3;
        } else if (n % 1'000 == 0) {
            n /= 1'000;
            width = 6;
        }
        out += '.';
        append_padded(out, n, width);
    }
    out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
    return out;
}

std::string format_rfc3339_micros(const Instant& t) {
    std::string out = format_datetime_core(t);
    out += '.';
    // Cuts to microseconds and writes all six digits even for zero, so the width of the fraction
    // does not vary.
    append_padded(out, t.nanos / 1000, 6);
    out += 'Z';
    return out;
}

std::string format_date(const CivilDate& d) {
    std::string out;
    append_padded(out, d.year, 4);
    out += '-';
    append_padded(out, d.month, 2);
    out += '-';
    append_padded(out, d.day, 2);
    return out;
}

Result<Instant, TimeParseError> parse_rfc3339(std::string_view text) {
    return parse_impl(text, false);
}

Result<Instant, TimeParseError> parse_rfc3339_relaxed(std::string_view text) {
    return parse_impl(text, true);
}

namespace {
// With relaxed set, spaces may follow the date but not precede it. Leftover text is reported
// before a bad date: "2024-02-30x" gives Trailing, "2024-02-30" OutOfRange.
Result<CivilDate, TimeParseError> parse_date_impl(std::string_view text, bool relaxed) {
    Cursor c{text};
    auto fail = [](TimeErrorKind kind) {
        return Result<CivilDate, TimeParseError>(Err{time_parse_error(kind)});
    };
    auto y = digits(c, 4);
    if (!y) return fail(y.error());
    if (auto e = expect(c, '-'); !e) return fail(e.error());
    auto m = digits(c, 2);
    if (!m) return fail(m.error());
    if (auto e = expect(c, '-'); !e) return fail(e.error());
    auto d = digits(c, 2);
    if (!d) return fail(d.error());
    while (relaxed && !c.at_end() && c.peek() == ' ') ++c.i;
    if (!c.at_end()) return fail(kTrailing);
    if (!is_valid_date(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)))
        return fail(kOutOfRange);
    return CivilDate{*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)};
}
}  // namespace

Result<CivilDate, TimeParseError> parse_date(std::string_view text) {
    return parse_date_impl(text, false);
}

Result<CivilDate, TimeParseError> parse_date_relaxed(std::string_view text) {
    return parse_date_impl(text, true);
}

}  // namespace wf
