// The SMS gateway's answer to a send.
#include "fuzz_support.h"
#include "wire/decode/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view body = fuzz::as_text(data, size);
    auto answer = wire::deserialize_send_response_json(body);
    if (!answer) {
        fuzz::require_placed(answer.error(), body);
        const std::string text = wire::send_response_parse_failure(answer.error(), body);
        fuzz::require(text.starts_with("Failed to parse send response: "), "the failure text");
        return 0;
    }
    const auto outcome = wire::sms_send_outcome(*answer);
    fuzz::require(outcome.success == !answer->error.has_value(), "the error field decides");
    fuzz::require(!outcome.success || !outcome.error_code, "a success carries no error code");
    return 0;
}
