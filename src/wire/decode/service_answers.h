// Readers of JSON text that services answer with, and of the calendar source stored with an
// account: the SMS gateway's send answer (`SendResponse`), the update server's answer
// (`LatestResponse`) and accounts.calendar_config. The token endpoint's answer is read by
// deserialize_token_response_json (json/core_records.h).
//
// Each reader makes one pass over the text with the text reader's rules and messages (nesting
// budget 128; unknown keys skipped without recursion, whatever their depth); every message ends
// with " at line L column C".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode_error.h"
#include "json/text_reader.h"
#include "model/account.h"
#include "util/result.h"
#include "wire/error.h"

namespace wf::wire {

// One element of the gateway's "list"; its other keys are skipped.
struct SentMessage {
    std::optional<std::string> id;
    friend bool operator==(const SentMessage&, const SentMessage&) = default;
};

// The gateway's answer to a send (a 2xx status). With `error` present the send failed.
struct SendResponse {
    std::optional<std::vector<SentMessage>> list;
    std::optional<std::int32_t> error;
    std::optional<std::string> message;
    friend bool operator==(const SendResponse&, const SendResponse&) = default;
};

// The update server's answer at /api/updates/latest.
struct LatestResponse {
    bool force = false;
    friend bool operator==(const LatestResponse&, const LatestResponse&) = default;
};

// An object of the three keys (none required) or an array whose first element is required
// and whose other two may be left off.
json::Decoded<SendResponse> deserialize_send_response_json(std::string_view text);
json::Decoded<SentMessage> deserialize_sent_message_json(json::TextReader& r);
json::Decoded<std::vector<SentMessage>> deserialize_sent_message_list_json(json::TextReader& r);
// The elements after the "[" of a list, up to (not taking) its "]".
json::Decoded<std::vector<SentMessage>> collect_sent_message_list_json(json::TextReader& r);

// From the answer's bytes: every key and string read must be valid UTF-8.
json::Decoded<LatestResponse> deserialize_latest_response_json(std::string_view bytes);

// "Google", "Microsoft", {"Google":null} or {"CalDav":{"url":"…"}}; messages name
// "struct variant CalendarConfig::CalDav" for the CalDav body.
json::Decoded<CalendarConfig> deserialize_calendar_config_json(std::string_view text);

// The scalar readers beneath these records, at the current place of the text (whitespace
// first); the fields of the tables above are read by the same rules.
// An unsigned integer; a negative one is an invalid value, a float (minus zero included) or any
// other value an invalid type, expecting "u64".
json::Decoded<std::uint64_t> deserialize_u64_json(json::TextReader& r);
// An integer from -2147483648 to 2147483647, expecting "i32".
json::Decoded<std::int32_t> deserialize_i32_json(json::TextReader& r);
// true or false; a misspelt literal is "expected ident", anything else expects "a boolean".
json::Decoded<bool> deserialize_bool_json(json::TextReader& r);
// A string whose bytes must be valid UTF-8 ("invalid unicode code point"), for answers read
// from bytes.
json::Decoded<std::string> deserialize_checked_string_json(json::TextReader& r);

// ---- what the callers make of them ----

// What smsapi_send_sms reports for a readable answer.
struct SmsSendOutcome {
    bool success = false;
    std::optional<std::string> message_id;     // the first list element's id, on success
    std::optional<std::int32_t> error_code;    // the gateway's error, on failure
    std::optional<std::string> error_message;  // its message, on failure
    friend bool operator==(const SmsSendOutcome&, const SmsSendOutcome&) = default;
};
SmsSendOutcome sms_send_outcome(const SendResponse& answer);
// "Failed to parse send response: <error with position>. Body: <body>": the message of the
// gateway error (code -1) for an answer that does not read.
std::string send_response_parse_failure(const json::DecodeError& error, std::string_view body);

// The `force` flag for check_for_update: false when the body does not read.
bool latest_force_flag(std::string_view body);

// The calendar source of an account from its column: SQL NULL gives
// "No calendar config for account" (kind Missing), text that does not read
// "Invalid calendar config: <error with position>" (kind Unreadable).
Result<CalendarConfig, WireError> calendar_config_from_column(
    const std::optional<std::string>& column);

}  // namespace wf::wire
