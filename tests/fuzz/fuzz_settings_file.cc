// settings.json as the settings subsystem reads it.
#include "fuzz_support.h"
#include "model/app_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view text = fuzz::as_text(data, size);
    auto settings = deserialize_app_settings_json(text);
    if (!settings) {
        fuzz::require_placed(settings.error(), text);
        return 0;
    }
    auto again = deserialize_app_settings_json(serialize_app_settings(*settings));
    fuzz::require(again.ok() && *again == *settings, "the saved file reads back");
    return 0;
}
