// The calendar commands: listings and display choices answered at once from the store, the sync
// and the event edits as tasks that ask the calendar servers.
#include "app/commands.h"
#include "app/program/settings_file.h"
#include "core/calendar/calendar_service.h"
#include "core/calendar/calendar_sync.h"
#include "core/paths.h"
#include "model/json_forms.h"
#include "wire/decode/calendar_event.h"
#include "wire/encode/rule_calendar.h"

namespace wf::app {
namespace {

namespace cal = core::calendar;

constexpr std::string_view kCalendarOffText =
    "The calendar is switched off in Settings; switch it on to synchronise calendars.";

cal::CalendarServiceOptions service_options() {
    cal::CalendarServiceOptions o;
    o.database = core::app_database_path();
    return o;
}

}  // namespace

void register_calendar_commands(CommandRegistry& r) {
    r.at_once(
        "list_calendars",
        [](std::optional<std::string> account) {
            return app_result(cal::list_calendars(core::app_database_path(), account));
        },
        arg<std::optional<std::string>>("accountId"));
    r.at_once(
        "list_calendar_events",
        [](std::optional<std::vector<std::string>> ids, std::string start, std::string end) {
            return app_result(
                cal::list_calendar_events(core::app_database_path(), ids, start, end));
        },
        arg<std::optional<std::vector<std::string>>>("calendarIds"), arg<std::string>("start"),
        arg<std::string>("end"));
    r.at_once(
        "toggle_calendar_visible",
        [](std::string id, bool visible) {
            return app_result(cal::toggle_calendar_visible(core::app_database_path(), id, visible));
        },
        arg<std::string>("calendarId"), arg<bool>("visible"));
    r.at_once(
        "update_calendar_color",
        [](std::string id, std::optional<std::string> color) {
            return app_result(cal::update_calendar_color(core::app_database_path(), id, color));
        },
        arg<std::string>("calendarId"), arg<std::optional<std::string>>("color"));
    r.at_once(
        "set_calendar_config",
        [](std::string id, std::optional<CalendarConfig> config) {
            return app_result(cal::set_calendar_config(core::app_database_path(), id, config));
        },
        arg<std::string>("accountId"), arg<std::optional<CalendarConfig>>("config"));
    r.task(
        "sync_calendars",
        [](std::optional<std::string> account) -> Result<void, AppError> {
            // The calendar switched off in the settings is neither shown nor synchronised.
            if (!load_settings_json(core::data_dir_path()).enable_calendar)
                return Err{AppError::message(std::string(kCalendarOffText),
                                             core::ErrorCategory::BadInput)};
            return app_result(cal::sync_calendars(service_options(), account));
        },
        arg<std::optional<std::string>>("accountId"));
    r.task(
        "create_calendar_event",
        [](std::string calendar, NewCalendarEvent event) {
            return app_result(cal::create_calendar_event(service_options(), calendar, event));
        },
        arg<std::string>("calendarId"), arg<NewCalendarEvent, wire::NewCalendarEventForm>("event"));
    r.task(
        "update_calendar_event",
        [](std::string id, UpdateCalendarEvent update) {
            return app_result(cal::update_calendar_event(service_options(), id, update));
        },
        arg<std::string>("eventId"),
        arg<UpdateCalendarEvent, wire::UpdateCalendarEventForm>("update"));
    r.task(
        "delete_calendar_event",
        [](std::string id) {
            return app_result(cal::delete_calendar_event(service_options(), id));
        },
        arg<std::string>("eventId"));
}

}  // namespace wf::app
