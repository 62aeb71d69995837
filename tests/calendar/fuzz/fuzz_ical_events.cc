// iCalendar objects as a server returns them: read every event, then edit the first one in
// place and read the result again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/ical.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Uuid id;
    auto read = calendar::read_ical_events(text, id, id, std::nullopt);
    if (read.events.empty()) return 0;
    CalendarEvent e = read.events.front().event;
    e.title += " (edited)";
    e.description = "d";
    e.start = Instant{e.all_day ? 0 : 86400, 0};
    if (auto edited = calendar::edit_ical_object(text, e))
        (void)calendar::read_ical_events(*edited, id, id, std::nullopt);
    return 0;
}
