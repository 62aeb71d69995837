// What the contact import, unsubscribe and rollup commands return.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "model/email.h"

namespace wf {

// The outcome of a contact import.
struct ImportResult {
    std::uint32_t inserted = 0;
    std::uint32_t updated = 0;
    std::uint32_t skipped = 0;
    std::vector<std::string> errors;  // the import's messages; empty when there are none
    friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

// Tag key "type": {"type":"Success"} or {"type":"Failed","reason":...}.
struct UnsubscribeResult {
    struct Success {
        friend bool operator==(const Success&, const Success&) = default;
    };
    struct Failed {
        std::string reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Success, Failed> value;
    friend bool operator==(const UnsubscribeResult&, const UnsubscribeResult&) = default;
};

// One daily rollup entry of a sender.
struct RollupDigest {
    std::string id;
    std::string sender_email;
    std::string date;  // the day
    std::vector<std::string> email_ids;
    std::uint64_t email_count = 0;
    std::string latest_subject;
    bool is_read = false;
    friend bool operator==(const RollupDigest&, const RollupDigest&) = default;
};

struct RollupSender {
    std::string sender_email;
    EmailCategory category = EmailCategory::Newsletter;
    bool is_rollup_enabled = true;
    std::uint32_t total_emails = 0;
    friend bool operator==(const RollupSender&, const RollupSender&) = default;
};

}  // namespace wf
