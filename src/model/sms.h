// One SMS send attempt through the gateway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/uuid.h"

namespace wf {

struct SmsHistoryEntry {
    Uuid id;
    std::vector<std::string> recipients;
    std::string message;
    std::optional<std::string> sender;
    std::optional<std::string> message_type;
    bool flash = false;
    bool fast = false;
    std::optional<std::string> scheduled_at;
    std::string sent_at;
    bool success = false;
    std::optional<std::string> message_id;
    std::optional<std::int32_t> error_code;
    std::optional<std::string> error_message;
    friend bool operator==(const SmsHistoryEntry&, const SmsHistoryEntry&) = default;
};

}  // namespace wf
