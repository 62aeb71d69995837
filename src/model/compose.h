// What composing and sending keep: templates, signatures, scheduled and tracked e-mails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf {

struct EmailTemplate {
    Uuid id;
    std::optional<Uuid> account_id;  // none: a template of every account
    std::string name;
    std::optional<std::string> subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::optional<std::string> language;
    Instant created_at;
    Instant updated_at;
    friend bool operator==(const EmailTemplate&, const EmailTemplate&) = default;
};

struct SmsTemplate {
    Uuid id;
    std::string name;
    std::string body;
    Instant created_at;
    friend bool operator==(const SmsTemplate&, const SmsTemplate&) = default;
};

struct Signature {
    Uuid id;
    Uuid account_id;
    std::string name;
    std::string content_html;
    bool is_default = false;
    std::string created_at;  // as stored
    friend bool operator==(const Signature&, const Signature&) = default;
};

enum class ScheduledEmailStatus { Pending, Sent, Failed, Cancelled };

// "pending", "sent", "failed" or "cancelled": the word stored in scheduled_emails.status.
std::string_view format_scheduled_email_status(ScheduledEmailStatus s);
// Exactly one of the four words; none for any other text (case, spaces), like the other stored
// words: its one reader says which column did not read.
std::optional<ScheduledEmailStatus> parse_scheduled_email_status(std::string_view text);

struct ScheduledEmailRecord {
    Uuid id;
    Uuid account_id;
    Instant scheduled_at;
    std::string raw_email_json;
    ScheduledEmailStatus status = ScheduledEmailStatus::Pending;
    std::optional<std::string> error_message;
    Instant created_at;
    std::optional<Instant> sent_at;
    friend bool operator==(const ScheduledEmailRecord&, const ScheduledEmailRecord&) = default;
};

// A fresh record: random id, status Pending, created now, not sent.
ScheduledEmailRecord new_scheduled_email_record(const Uuid& account_id, Instant scheduled_at,
                                                std::string payload_json);

struct TrackedEmail {
    Uuid id;
    std::string message_id;
    std::string tracking_id;
    Uuid account_id;
    std::string subject;
    std::string recipients;
    std::string sent_at;  // times stay text as stored
    std::optional<std::string> opened_at;
    std::uint32_t open_count = 0;
    std::optional<std::string> last_clicked_at;
    std::uint32_t click_count = 0;
    friend bool operator==(const TrackedEmail&, const TrackedEmail&) = default;
};

}  // namespace wf
