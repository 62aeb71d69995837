// Wake times of each snooze choice in a fixed time zone, across a summer-time change, and the
// fallbacks when the local target time is skipped or shown twice.
#include "core/triage/snooze.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/temp_dir.h"

namespace wf::triage {
namespace {

using D = SnoozeDuration;

Instant at(const char* text) {
    return *parse_rfc3339(text);
}

// The process's zone for one test.
class LocalZone {
  public:
    explicit LocalZone(const char* tz) : env_("TZ", tz) { tzset(); }
    ~LocalZone() { tzset(); }

  private:
    testing::ScopedEnv env_;
};

struct SnoozeCase {
    const char* tz;
    D duration;
    const char* now;
    const char* wake;
};

TEST(Snooze, EachChoiceWakesAtItsTime) {
    const char* warsaw = "Europe/Warsaw";
    // Custom zone: summer time starts on the last Sunday of March at 08:00 (08:00-09:00 skipped)
    // and ends on the last Sunday of October at 09:00 (08:00-09:00 shown twice).
    const char* odd = "XST-1XDT,M3.5.0/8,M10.5.0/9";
    const SnoozeCase cases[] = {
        {warsaw, D::FiveMinutes, "2026-12-16T10:00:00.5Z", "2026-12-16T10:05:00.5Z"},
        {warsaw, D::FourHours, "2026-12-16T10:00:00Z", "2026-12-16T14:00:00Z"},
        {warsaw, D::Evening, "2026-12-16T16:59:59Z", "2026-12-16T17:00:00Z"},    // 17:59:59 local
        {warsaw, D::Evening, "2026-12-16T17:00:00Z", "2026-12-17T17:00:00Z"},    // 18:00 local
        {warsaw, D::Tomorrow, "2026-12-15T23:05:00Z", "2026-12-17T07:00:00Z"},   // 00:05 local
        {warsaw, D::ThreeDays, "2026-12-16T22:30:00Z", "2026-12-19T07:00:00Z"},  // not 72 h
        {warsaw, D::Weekend, "2026-12-18T10:00:00Z", "2026-12-19T08:00:00Z"},    // Friday
        {warsaw, D::Weekend, "2026-12-19T10:00:00Z", "2026-12-26T08:00:00Z"},    // Saturday
        {warsaw, D::Weekend, "2026-12-20T10:00:00Z", "2026-12-26T08:00:00Z"},    // Sunday
        {warsaw, D::NextWeek, "2026-12-20T10:00:00Z", "2026-12-21T07:00:00Z"},   // Sunday
        {warsaw, D::NextWeek, "2026-12-21T10:00:00Z", "2026-12-28T07:00:00Z"},   // Monday
        {warsaw, D::ThreeDays, "2026-03-27T11:00:00Z", "2026-03-30T06:00:00Z"},  // into summer
        // Skipped 08:00: tomorrow's fallback tries the day of now + 1 day, then takes it.
        {odd, D::Tomorrow, "2026-03-28T12:00:00Z", "2026-03-29T12:00:00Z"},
        {odd, D::NextWeek, "2026-03-23T12:00:00Z", "2026-03-30T06:00:00Z"},  // Monday after
        {odd, D::ThreeDays, "2026-03-26T12:00:00Z", "2026-03-29T12:00:00Z"},
        // 08:00 shown twice on 25 October.
        {odd, D::Tomorrow, "2026-10-24T12:00:00Z", "2026-10-25T12:00:00Z"},
    };
    for (const SnoozeCase& c : cases) {
        LocalZone zone(c.tz);
        EXPECT_EQ(format_rfc3339(compute_snooze_wake_time(c.duration, at(c.now)), UtcSuffix::Z),
                  format_rfc3339(at(c.wake), UtcSuffix::Z))
            << c.tz << " " << static_cast<int>(c.duration) << " from " << c.now;
    }
}

TEST(Snooze, TokensAreExact) {
    EXPECT_EQ(parse_snooze_duration("next_week"), D::NextWeek);
    EXPECT_EQ(parse_snooze_duration("3d"), D::ThreeDays);
    for (const char* bad : {"Tomorrow", "15m", "1d", "", "5m "})
        EXPECT_FALSE(parse_snooze_duration(bad)) << bad;
}

}  // namespace
}  // namespace wf::triage
