// The update server's answer.
#include "fuzz_support.h"
#include "wire/decode/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view body = fuzz::as_text(data, size);
    auto answer = wire::deserialize_latest_response_json(body);
    if (!answer) fuzz::require_placed(answer.error(), body);
    fuzz::require(wire::latest_force_flag(body) == (answer.ok() && answer->force),
                  "force is true only for a readable answer that says so");
    return 0;
}
