// The token endpoint's answer body, as bytes.
#include "fuzz_support.h"
#include "json/core_records.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view body = fuzz::as_text(data, size);
    auto token = deserialize_token_response_json(body);
    if (!token) {
        fuzz::require_placed(token.error(), body);
        return 0;
    }
    fuzz::require(is_valid_utf8(token->access_token) && is_valid_utf8(token->token_type) &&
                      is_valid_utf8(token->refresh_token.value_or("")) &&
                      is_valid_utf8(token->id_token.value_or("")),
                  "every string read is valid UTF-8");
    return 0;
}
