#include "core/triage/snooze.h"

#include <ctime>

#include "storage/repo_email.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::triage {
namespace {

constexpr std::string_view kSnoozeTarget = "wrenfold_core::snooze";
constexpr std::int64_t kDay = 86'400;

Instant plus(Instant t, std::int64_t seconds) {
    t.unix_seconds += seconds;
    return t;
}

std::tm local_tm(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

bool same_wall_clock(const std::tm& a, int year, int mon, int mday, int hour) {
    return a.tm_year == year && a.tm_mon == mon && a.tm_mday == mday && a.tm_hour == hour &&
           a.tm_min == 0 && a.tm_sec == 0;
}

// The one instant at which the local clock shows date (y, m, d after normalising d) at hour:00;
// none when that time is skipped or shown twice.
std::optional<std::int64_t> local_to_utc(int year, int mon, int mday, int hour) {
    std::tm want{};
    want.tm_year = year;
    want.tm_mon = mon;
    want.tm_mday = mday;
    want.tm_hour = hour;
    // Normalise the day overflow first (noon cannot be skipped by any real zone change).
    std::tm noon = want;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    if (std::mktime(&noon) == static_cast<std::time_t>(-1)) return std::nullopt;
    want.tm_year = noon.tm_year;
    want.tm_mon = noon.tm_mon;
    want.tm_mday = noon.tm_mday;
    std::optional<std::int64_t> found;
    for (int dst : {0, 1}) {
        std::tm t = want;
        t.tm_isdst = dst;
        const std::time_t r = std::mktime(&t);
        if (r == static_cast<std::time_t>(-1)) continue;
        const std::tm back = local_tm(r);
        if (!same_wall_clock(back, want.tm_year, want.tm_mon, want.tm_mday, hour)) continue;
        if (found && *found != r) return std::nullopt;  // shown twice
        found = r;
    }
    return found;
}

std::optional<Instant> at_local(const std::tm& today, int add_days, int hour) {
    auto r = local_to_utc(today.tm_year, today.tm_mon, today.tm_mday + add_days, hour);
    if (!r) return std::nullopt;
    return Instant{*r, 0};
}

int days_to_saturday(int wday) {  // tm_wday: 0 Sunday .. 6 Saturday
    static constexpr int kDays[7] = {6, 5, 4, 3, 2, 1, 7};
    return kDays[wday];
}
int days_to_monday(int wday) {
    static constexpr int kDays[7] = {1, 7, 6, 5, 4, 3, 2};
    return kDays[wday];
}

}  // namespace

std::optional<SnoozeDuration> parse_snooze_duration(std::string_view token) {
    static constexpr std::pair<std::string_view, SnoozeDuration> kTokens[] = {
        {"5m", SnoozeDuration::FiveMinutes},    {"10m", SnoozeDuration::TenMinutes},
        {"30m", SnoozeDuration::ThirtyMinutes}, {"1h", SnoozeDuration::OneHour},
        {"2h", SnoozeDuration::TwoHours},       {"4h", SnoozeDuration::FourHours},
        {"evening", SnoozeDuration::Evening},   {"tomorrow", SnoozeDuration::Tomorrow},
        {"3d", SnoozeDuration::ThreeDays},      {"weekend", SnoozeDuration::Weekend},
        {"next_week", SnoozeDuration::NextWeek}};
    for (const auto& [t, d] : kTokens)
        if (t == token) return d;
    return std::nullopt;
}

Instant compute_snooze_wake_time(SnoozeDuration d, Instant now) {
    const std::tm today = local_tm(now.unix_seconds);
    switch (d) {
        case SnoozeDuration::FiveMinutes:
            return plus(now, 300);
        case SnoozeDuration::TenMinutes:
            return plus(now, 600);
        case SnoozeDuration::ThirtyMinutes:
            return plus(now, 1800);
        case SnoozeDuration::OneHour:
            return plus(now, 3600);
        case SnoozeDuration::TwoHours:
            return plus(now, 7200);
        case SnoozeDuration::FourHours:
            return plus(now, 14400);
        case SnoozeDuration::Evening:
            return at_local(today, today.tm_hour >= 18 ? 1 : 0, 18).value_or(plus(now, 21600));
        case SnoozeDuration::ThreeDays:
            return at_local(today, 3, 8).value_or(plus(now, 3 * kDay));
        case SnoozeDuration::Weekend: {
            const int days = days_to_saturday(today.tm_wday);
            return at_local(today, days, 9).value_or(plus(now, days * kDay));
        }
        case SnoozeDuration::Tomorrow:
        case SnoozeDuration::NextWeek: {
            const int days = d == SnoozeDuration::Tomorrow ? 1 : days_to_monday(today.tm_wday);
            if (auto t = at_local(today, days, 8)) return *t;
            const Instant later = plus(now, days * kDay);
            return at_local(local_tm(later.unix_seconds), 0, 8).value_or(later);
        }
    }
    return now;
}

Result<void, core::CoreError> apply_snooze(storage::Connection& db, const Uuid& email_id,
                                           SnoozeDuration d, Instant now) {
    return apply_snooze_until(db, email_id, compute_snooze_wake_time(d, now), now);
}

Result<void, core::CoreError> apply_snooze_until(storage::Connection& db, const Uuid& email_id,
                                                 Instant wake, Instant now) {
    if (wake <= now)
        return Err{core::CoreError::bad_request(
            "The wake time " + format_rfc3339(wake, UtcSuffix::Z) + " has passed")};
    if (auto r = storage::snooze_email_row(db, email_id, wake); !r)
        return Err{core::CoreError::from(std::move(r).error())};
    std::string text = format_rfc3339(wake, UtcSuffix::Z);  // 2024-03-05T14:07:09Z
    text.pop_back();
    text[10] = ' ';
    log::info(kSnoozeTarget, "Snoozed email " + email_id.to_string() + " until " + text + " UTC");
    return {};
}

}  // namespace wf::triage
