// The SMS gateway's REST client: one request per operation, with the key given at construction
// as a bearer token. It keeps nothing between calls and never touches the credential store, the
// settings or the database. Blocking; every request has a connect time-out and a whole-request
// limit.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/command_results.h"
#include "util/result.h"
#include "util/time.h"

namespace wf::smsapi {

struct SmsApiConnection {
    std::string base_url;  // "https://api.smsapi.pl/api"
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds request_timeout{60'000};
};

// The public gateway, unless WRENFOLD_SMSAPI_BASE_URL names another (the command-line tests).
// Whatever the address, the key goes only over https or to this computer: a request that would
// carry it elsewhere over plain http fails before anything is sent.
SmsApiConnection default_smsapi_connection();

inline constexpr std::size_t kMaxMessageChars = 1530;
inline constexpr std::size_t kMaxSenderChars = 11;

class SmsApiError {
  public:
    enum class Kind { Http, Api, InvalidPhone, Validation, InvalidTime };

    static SmsApiError http(std::string client_text) {
        return {Kind::Http, 0, std::move(client_text)};
    }
    static SmsApiError api(std::int32_t code, std::string message) {
        return {Kind::Api, code, std::move(message)};
    }
    // The recipient as typed, and why it cannot be sent to when that is more than its form.
    static SmsApiError invalid_phone(std::string input, std::string why = {}) {
        SmsApiError e{Kind::InvalidPhone, 0, std::move(input)};
        e.why_ = std::move(why);
        return e;
    }
    static SmsApiError validation(std::string message) {
        return {Kind::Validation, 0, std::move(message)};
    }
    // A delivery time that does not read: the time parser's reason.
    static SmsApiError invalid_time(std::string reason) {
        return {Kind::InvalidTime, 0, std::move(reason)};
    }

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    const std::string& text() const { return text_; }
    // "HTTP request failed: {}", "SMSAPI error {code}: {message}", "Invalid phone number: {}"
    // (with the reason in brackets after it when there is one), "Validation error: {}",
    // "Invalid scheduled_at: {}".
    std::string display() const;

  private:
    SmsApiError(Kind k, std::int32_t c, std::string t) : kind_(k), code_(c), text_(std::move(t)) {}
    Kind kind_;
    std::int32_t code_;
    std::string text_;
    std::string why_;
};

struct SmsRequest {
    std::vector<std::string> recipients;  // as typed
    std::string message;
    std::optional<std::string> sender;        // "from"
    std::optional<std::string> message_type;  // for the history only; never sent
    std::optional<Instant> scheduled_at;      // "date"
    bool flash = false;
    bool fast = false;
};

struct SmsSender {
    std::string sender;        // empty for the gateway's economy sender
    std::string message_type;  // "eco" or "pro"
    bool is_default = false;
    friend bool operator==(const SmsSender&, const SmsSender&) = default;
};

// The international form of what the user typed ("+48600700800"). Numbers written with "+" or
// "00" keep their country code; national numbers get default_prefix (digits, with or without
// "+" or "00"), and without one they are refused: guessing a country would send to someone
// else. Fails with InvalidPhone holding the input unchanged.
Result<std::string, SmsApiError> normalize_phone_number(
    std::string_view input, const std::optional<std::string>& default_prefix);

// The form body of a send request, fields in the gateway's order (validation and normalisation
// done: `to` is the joined numbers).
std::string send_form(const SmsRequest& request, std::string_view to);

// The points balance of a profile answer: "points", else the sum of the numeric members of
// "credits"; never fails.
double parse_sms_profile(const nlohmann::json& profile);

class SmsApiClient {
  public:
    SmsApiClient(std::string api_key, SmsApiConnection connection)
        : key_(std::move(api_key)), connection_(std::move(connection)) {}

    // Validates, normalises with default_prefix and sends. The gateway's refusals are results
    // (success false); invalid requests, failed requests and unreadable replies are errors.
    Result<SmsSendResult, SmsApiError> send_sms(
        const SmsRequest& request, const std::optional<std::string>& default_prefix) const;
    Result<SmsAccountInfo, SmsApiError> fetch_sms_profile() const;
    Result<std::vector<SmsSender>, SmsApiError> fetch_sms_senders() const;

  private:
    struct Answer {
        int status = 0;
        std::string body;
    };
    Result<Answer, SmsApiError> call(std::string_view method, std::string_view path,
                                     std::string form) const;

    std::string key_;
    SmsApiConnection connection_;
};

}  // namespace wf::smsapi
