// Instants in UTC and their RFC 3339 text forms.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf {

// A point in time: seconds since 1970-01-01T00:00:00Z plus nanoseconds (0..999,999,999).
// Wider than a nanosecond time_point, so mail dates from odd centuries still fit.
struct Instant {
    std::int64_t unix_seconds = 0;
    std::uint32_t nanos = 0;

    static Instant now();
    static Instant from_sys(std::chrono::system_clock::time_point tp);
    friend auto operator<=>(const Instant&, const Instant&) = default;
    friend bool operator==(const Instant&, const Instant&) = default;
};

// A calendar date (proleptic Gregorian).
struct CivilDate {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

std::int64_t days_from_civil(const CivilDate& d);
CivilDate civil_from_days(std::int64_t days);
bool is_valid_date(int year, unsigned month, unsigned day);

// Today's date, in UTC or in the local time zone.
CivilDate utc_date_of(const Instant& t);
CivilDate local_date_of(const Instant& t);

enum class UtcSuffix { Z, PlusZero };  // "Z" or "+00:00"

// RFC 3339 in UTC: a fraction only when the sub-second part is not zero, with 3, 6 or 9 digits
// (the fewest that hold it exactly). E.g. 2024-03-05T14:07:09.250Z.
std::string format_rfc3339(const Instant& t, UtcSuffix suffix);
// Always six fraction digits and "Z": the time stamp of a log line.
std::string format_rfc3339_micros(const Instant& t);
// "%Y-%m-%d"
std::string format_date(const CivilDate& d);

// Why a text is no time or date; `text` is the parser's for people ("premature end of input",
// "input contains invalid characters", "trailing input", "input is out of range").
struct TimeParseError {
    enum class Kind {
        Premature,   // the text ends before the value does
        Invalid,     // a character that has no place there
        Trailing,    // more after a whole value
        OutOfRange,  // a field beyond its range (month 13, hour 24, February 30)
    };
    Kind kind = Kind::Invalid;
    std::string text;
};

// Strict RFC 3339: date "T"/"t"/" " time [fraction] then "Z", "z" or +HH:MM / -HH:MM.
Result<Instant, TimeParseError> parse_rfc3339(std::string_view text);
// As above, and also: spaces before the offset and after it, "UTC" in any letter case, U+2212
// as the minus sign, and the offset's hours and minutes joined by a colon, spaces or nothing
// (+02:00, +02 00, +0200). The relaxed reading used for values the front end sends; a text
// without an offset is still refused ("premature end of input").
Result<Instant, TimeParseError> parse_rfc3339_relaxed(std::string_view text);
// Exactly "%Y-%m-%d" with a four-digit year.
Result<CivilDate, TimeParseError> parse_date(std::string_view text);
// As above, and spaces may follow the date (values the front end sends).
Result<CivilDate, TimeParseError> parse_date_relaxed(std::string_view text);

}  // namespace wf
