// Sending an SMS as the user asked for it, with one history row for every attempt that reached
// the gateway client, whatever its outcome.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/command_results.h"
#include "smsapi/client.h"
#include "util/result.h"

namespace wf::smsapi {

// The send command's arguments, unchanged.
struct SendCall {
    std::vector<std::string> recipients;
    std::string message;
    std::optional<std::string> sender;
    bool flash = false;
    std::optional<std::string> scheduled_at;  // RFC 3339 text
    std::optional<std::string> message_type;
    bool fast = false;
};

// Parses the delivery time (InvalidTime, no row), sends through the client and writes the history
// row into the database at `database` (a database that cannot be opened or written skips the
// row silently). The gateway's answer, a refusal included, is the result; the client's errors
// are failures, recorded in the row with their display text.
Result<SmsSendResult, SmsApiError> send_and_record(const SmsApiClient& client, const SendCall& call,
                                                   const std::optional<std::string>& default_prefix,
                                                   const std::filesystem::path& database);

}  // namespace wf::smsapi
