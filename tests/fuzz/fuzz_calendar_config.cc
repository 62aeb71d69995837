// accounts.calendar_config as stored.
#include "fuzz_support.h"
#include "json/record_reader.h"
#include "wire/decode/forms.h"
#include "wire/decode/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view text = fuzz::as_text(data, size);
    auto config = wire::deserialize_calendar_config_json(text);
    if (!config) {
        fuzz::require_placed(config.error(), text);
        return 0;
    }
    auto again = wire::deserialize_calendar_config_json(
        json::to_json<CalendarConfig, wire::CalendarConfigForm>(*config));
    fuzz::require(again.ok() && *again == *config, "the written form reads back");
    return 0;
}
