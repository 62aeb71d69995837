// JSON text parsed into a value (command payloads given as text, e.g. by wrenfold-cli).
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view text = fuzz::as_text(data, size);
    auto value = json::parse_json_value(text);
    if (!value) {
        fuzz::require_placed(value.error(), text);
        return 0;
    }
    auto again = json::parse_json_value(value->dump());
    fuzz::require(again.ok() && *again == *value, "the value's own text parses to it again");
    return 0;
}
