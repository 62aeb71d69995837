#include "wire/decode/service_answers.h"

#include "wire/decode/detail.h"
#include "wire/decode/forms.h"

namespace wf::wire {
namespace {

using json::Decoded;

constexpr json::Field<SentMessage> kSentFields[] = {
    json::optional_field<&SentMessage::id>("id"),
};
constexpr json::RecordSpec<SentMessage> kSentSpec{"struct SentMessage", kSentFields};
using SentMessageForm = json::RecordCodec<SentMessage, kSentSpec>;

// The array form needs "list"; "error" and "message" may be left off.
constexpr json::Field<SendResponse> kSendResponseFields[] = {
    json::optional_field<&SendResponse::list,
                         json::OptionalCodec<json::ListCodec<SentMessageForm>>>("list"),
    json::defaulted<&SendResponse::error>("error"),
    json::defaulted<&SendResponse::message>("message"),
};
constexpr json::RecordSpec<SendResponse> kSendResponseSpec{"struct SendResponse",
                                                           kSendResponseFields};
using SendResponseForm = json::RecordCodec<SendResponse, kSendResponseSpec>;

constexpr json::Field<LatestResponse> kLatestFields[] = {
    json::defaulted<&LatestResponse::force>("force"),
};
constexpr json::RecordSpec<LatestResponse> kLatestSpec{"struct LatestResponse", kLatestFields};
using LatestResponseForm = json::RecordCodec<LatestResponse, kLatestSpec>;

}  // namespace

Decoded<SendResponse> deserialize_send_response_json(std::string_view text) {
    return json::decode_json_text<SendResponseForm>(text);
}
Decoded<SentMessage> deserialize_sent_message_json(json::TextReader& r) {
    return SentMessageForm::from_text(r);
}
Decoded<std::vector<SentMessage>> deserialize_sent_message_list_json(json::TextReader& r) {
    return json::ListCodec<SentMessageForm>::from_text(r);
}
Decoded<std::vector<SentMessage>> collect_sent_message_list_json(json::TextReader& r) {
    std::vector<SentMessage> out;
    bool first = true;
    while (true) {
        WF_TRY(bool more, r.next_element(first));
        if (!more) return out;
        WF_TRY(SentMessage m, deserialize_sent_message_json(r));
        out.push_back(std::move(m));
    }
}

Decoded<std::uint64_t> deserialize_u64_json(json::TextReader& r) {
    return json::U64Codec::from_text(r);
}
Decoded<std::int32_t> deserialize_i32_json(json::TextReader& r) {
    return json::I32Codec::from_text(r);
}
Decoded<bool> deserialize_bool_json(json::TextReader& r) {
    return json::BoolCodec::from_text(r);
}
Decoded<std::string> deserialize_checked_string_json(json::TextReader& r) {
    // The text reader checks every string it decodes for valid UTF-8.
    return json::StringCodec::from_text(r);
}

Decoded<LatestResponse> deserialize_latest_response_json(std::string_view bytes) {
    return json::decode_json_text<LatestResponseForm>(bytes);
}

Decoded<CalendarConfig> deserialize_calendar_config_json(std::string_view text) {
    return json::decode_json_text<CalendarConfigForm>(text);
}

SmsSendOutcome sms_send_outcome(const SendResponse& answer) {
    SmsSendOutcome out;
    if (answer.error) {
        out.error_code = answer.error;
        out.error_message = answer.message;
        return out;
    }
    out.success = true;
    if (answer.list && !answer.list->empty()) out.message_id = answer.list->front().id;
    return out;
}

std::string send_response_parse_failure(const json::DecodeError& error, std::string_view body) {
    std::string out = "Failed to parse send response: ";
    out += error.display();
    out += ". Body: ";
    out += body;
    return out;
}

bool latest_force_flag(std::string_view body) {
    auto answer = deserialize_latest_response_json(body);
    return answer && answer->force;
}

Result<CalendarConfig, WireError> calendar_config_from_column(
    const std::optional<std::string>& column) {
    if (!column) return Err{WireError{WireError::Kind::Missing, "No calendar config for account"}};
    auto config = deserialize_calendar_config_json(*column);
    if (!config)
        return Err{WireError{WireError::Kind::Unreadable,
                             "Invalid calendar config: " + config.error().display()}};
    return std::move(config).value();
}

}  // namespace wf::wire
