#include "calendar/calendar_error.h"

namespace wf::calendar {

std::string CalendarError::display() const {
    if (auto* h = std::get_if<Http>(&value)) return "HTTP error: " + h->message;
    if (auto* a = std::get_if<Api>(&value)) {
        std::string out = "API error: " + std::to_string(a->status) + " \u2014 " + a->body;
        const auto& users = a->refused_users;
        if (users.empty()) return out;
        out += users.size() == 1 ? " (user name " : " (user names ";
        for (std::size_t i = 0; i < users.size(); ++i) {
            if (i > 0) out += i + 1 == users.size() ? " and " : ", ";
            out += "\"" + users[i] + "\"";
        }
        return out + " refused)";
    }
    if (auto* p = std::get_if<Parse>(&value)) return "parse error: " + p->message;
    const auto& conflict = std::get<Conflict>(value);
    if (conflict.removal)
        return "The event was changed elsewhere since it was last synced, so it was not "
               "deleted. Sync the calendar, then delete it again if it should still go.";
    const auto& fields = conflict.fields;
    if (fields.empty())
        return "The event was changed elsewhere while this change was being saved. Sync the "
               "calendar and make the change again.";
    std::string names;
    for (const auto& f : fields) names += (names.empty() ? "" : ", ") + f;
    return "The event was changed elsewhere since it was last synced (" + names +
           "). Sync the calendar and make the change again.";
}

int CalendarError::status() const {
    if (auto* a = std::get_if<Api>(&value)) return a->status;
    return 0;
}

}  // namespace wf::calendar
