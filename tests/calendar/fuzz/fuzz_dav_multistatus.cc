// WebDAV multistatus answers: calendar listings, REPORT answers and principal references.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calendar/dav_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf::calendar;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto collections = read_calendar_collections(text);
    auto report = read_event_report(text);
    // Both readers accept and refuse the same documents.
    if (static_cast<bool>(collections) != static_cast<bool>(report)) std::abort();
    if (!collections) {
        const auto* parse = std::get_if<CalendarError::Parse>(&collections.error().value);
        if (!parse || parse->message.rfind("XML parse error: ", 0) != 0) std::abort();
    }
    (void)principal_href_from_xml(text);
    (void)home_set_href_from_xml(text);
    return 0;
}
