// Snooze: a message hidden from its folder until a wake time picked from a fixed menu (or a time
// of the user's own). Only the
// message's snooze_until changes; listings hide it until then, and the maintenance loop clears
// the time stamps that have passed.
#pragma once

#include <optional>
#include <string_view>

#include "core/core_error.h"
#include "storage/database.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::triage {

enum class SnoozeDuration {
    FiveMinutes,
    TenMinutes,
    ThirtyMinutes,
    OneHour,
    TwoHours,
    FourHours,
    Evening,
    Tomorrow,
    ThreeDays,
    Weekend,
    NextWeek
};

// "5m", "10m", "30m", "1h", "2h", "4h", "evening", "tomorrow", "3d", "weekend", "next_week",
// compared exactly; none for any other text.
std::optional<SnoozeDuration> parse_snooze_duration(std::string_view token);

// The wake time for `now` in the process's local time zone. A local target that a clock change
// skips or repeats falls back to a fixed distance from now.
Instant compute_snooze_wake_time(SnoozeDuration d, Instant now);

// Writes the wake time (info "Snoozed email {id} until {date} {time} UTC").
Result<void, core::CoreError> apply_snooze(storage::Connection& db, const Uuid& email_id,
                                           SnoozeDuration d, Instant now = Instant::now());

// The same for a wake time the user picked. A time not after `now` is refused (bad input): the
// message would come back at once, or be hidden by mistake.
Result<void, core::CoreError> apply_snooze_until(storage::Connection& db, const Uuid& email_id,
                                                 Instant wake, Instant now = Instant::now());

}  // namespace wf::triage
