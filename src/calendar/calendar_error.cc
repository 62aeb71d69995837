#include "calendar/calendar_error.h"

namespace wf::calendar {

std::string CalendarError::display() const {
    if (auto* h = std::get_if<Http>(&value)) return "HTTP error: " + h->message;
    if (auto* a = std::get_if<Api>(&value))
        return "API error: " + std::to_string(a->status) + " \u2014 " + a->body;
    return "parse error: " + std::get<Parse>(value).message;
}

int CalendarError::status() const {
    if (auto* a = std::get_if<Api>(&value)) return a->status;
    return 0;
}

}  // namespace wf::calendar
