// The stored message of a scheduled e-mail, read as both records it is read as.
#include "fuzz_support.h"
#include "wire/decode/scheduled.h"
#include "wire/decode/sending.h"

namespace {

// The two records' messages differ only in the record's name, which stands in the expecting
// text at the end ("..., expected struct ComposeEmail with 7 elements"); a string quoted earlier
// in the message may hold either name and must stay as it is.
std::string without_record_name(std::string message) {
    const auto expected = message.rfind(", expected ");
    if (expected == std::string::npos) return message;
    for (std::string_view name : {"ScheduledEmailPayload", "ComposeEmail"}) {
        auto at = message.find(name, expected);
        if (at != std::string::npos) message.replace(at, name.size(), "T");
    }
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view text = fuzz::as_text(data, size);
    auto payload = wire::deserialize_scheduled_email_payload_json(text);
    auto compose = wire::deserialize_compose_email_json(text);
    fuzz::require(payload.ok() == compose.ok(), "both records accept the same texts");
    if (!payload) {
        fuzz::require_placed(payload.error(), text);
        fuzz::require(payload.error().line == compose.error().line &&
                          payload.error().column == compose.error().column,
                      "both records stop at the same place");
        fuzz::require(without_record_name(payload.error().message) ==
                          without_record_name(compose.error().message),
                      "the messages differ only in the record's name");
        return 0;
    }
    fuzz::require(*payload == *compose, "both records read the same values");
    // What schedule_email would store for this message reads back as the same message.
    auto again = wire::deserialize_compose_email_json(wire::serialize_compose_email(*compose));
    fuzz::require(again.ok() && *again == *compose, "the stored form reads back");
    return 0;
}
