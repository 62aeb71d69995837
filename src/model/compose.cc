#include "model/compose.h"

#include <array>

namespace wf {

namespace {
constexpr std::array<std::string_view, 4> kStatusWords = {"pending", "sent", "failed", "cancelled"};
}  // namespace

std::string_view format_scheduled_email_status(ScheduledEmailStatus s) {
    return kStatusWords[static_cast<std::size_t>(s)];
}

std::optional<ScheduledEmailStatus> parse_scheduled_email_status(std::string_view text) {
    for (std::size_t i = 0; i < kStatusWords.size(); ++i)
        if (kStatusWords[i] == text) return static_cast<ScheduledEmailStatus>(i);
    return std::nullopt;
}

ScheduledEmailRecord new_scheduled_email_record(const Uuid& account_id, Instant scheduled_at,
                                                std::string payload_json) {
    ScheduledEmailRecord r;
    r.id = Uuid::random_v4();
    r.account_id = account_id;
    r.scheduled_at = scheduled_at;
    r.raw_email_json = std::move(payload_json);
    r.status = ScheduledEmailStatus::Pending;
    r.created_at = Instant::now();
    return r;
}

}  // namespace wf
