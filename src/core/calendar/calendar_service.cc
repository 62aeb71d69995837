/*
 * Lists calendars and events from the local store and carries changes to events to the calendar
 * service. Listings, visibility, colour and configuration touch only the store. Creating, updating
 * and deleting an event share one path: check the input, read the calendar and account, build a
 * client, ask the server, and write to the store only once the server has agreed. The store is
 * opened anew for that last step, so no connection stays open during a request. Nothing is kept in
 * memory between calls.
 */
#include "core/calendar/calendar_service.h"

#include <algorithm>

#include "calendar/recurrence.h"
#include "net/url.h"
#include "storage/repo_account.h"
#include "storage/repo_calendar.h"

namespace wf::core::calendar {
namespace {

CoreError bad_input(std::string text) {
    return CoreError::bad_request(std::move(text));
}

// The caller's message replaces the parser's own error, so the user reads which id was wrong.
Result<Uuid, CoreError> parse_id(const std::string& text, const char* message) {
    auto id = Uuid::parse(text);
    if (!id) return Err{bad_input(message)};
    return *id;
}

// Turns the store's error into a CoreError, which lets the functions below hand it on directly
// with WF_TRY.
Result<storage::Connection, CoreError> open(const std::filesystem::path& database) {
    auto db = storage::open_database(database);
    if (!db) return Err{store_failure(std::move(db).error())};
    return std::move(db).value();
}

// The calendar and its account, read on a connection dropped before the server is asked.
struct Target {
    Calendar calendar;
    Account account;
};
// Goes from the calendar to its account, so callers need only a calendar id. Both are returned by
// value and stay usable after the connection is closed.
Result<Target, CoreError> target_of(storage::Connection& db, const Uuid& calendar_id) {
    auto cal = storage::get_calendar(db, calendar_id);
    if (!cal) return Err{store_failure(std::move(cal).error())};
    auto account = storage::get_account(db, cal->account_id);
    if (!account) return Err{store_failure(storage::StorageError::not_found())};
    return Target{std::move(cal).value(), std::move(account).value()};
}

// Reads the configuration on every call, so a changed one applies to the next edit. The lookup
// opens its own connection, and callers have closed theirs by then.
Result<std::unique_ptr<wf::calendar::CalendarProvider>, CoreError> provider_for(
    const CalendarServiceOptions& options, const Account& account) {
    WF_TRY(CalendarConfig config, calendar_config_lookup(options.database, account.id));
    return calendar_client_for_account(config, account, options);
}

// A bound of a listing as an instant: RFC 3339, or a date's UTC midnight.
std::optional<Instant> range_bound(const std::string& text) {
    if (auto instant = parse_rfc3339(text)) return *instant;
    if (auto date = parse_date(text)) return Instant{days_from_civil(*date) * 86400, 0};
    return std::nullopt;
}

// A repetition and a zone the service would keep in a form no reader understands.
Result<void, CoreError> check_repetition(const std::optional<std::string>& rule,
                                         const std::optional<std::string>& zone) {
    if (rule) {
        if (auto problem = wf::calendar::recurrence_rule_problem(*rule))
            return Err{bad_input(*problem)};
    }
    if (zone && !wf::calendar::is_known_time_zone(*zone))
        return Err{bad_input("Unknown time zone: " + *zone)};
    return {};
}

}  // namespace

Result<std::vector<Calendar>, CoreError> list_calendars(
    const std::filesystem::path& database, const std::optional<std::string>& account_id) {
    // The store is opened before the id is parsed, so when both fail the store's error is the one
    // returned. The visibility, colour and configuration setters work in the same order, while the
    // event edits parse first.
    WF_TRY(auto db, open(database));
    Result<std::vector<Calendar>, storage::StorageError> r = std::vector<Calendar>{};
    if (account_id) {
        WF_TRY(Uuid id, parse_id(*account_id, "Invalid account ID"));
        r = storage::list_account_calendars(db, id);
    } else {
        r = storage::list_all_calendars(db);
    }
    if (!r) return Err{store_failure(std::move(r).error())};
    return std::move(r).value();
}

// Reads the stored events of the range and replaces each repeating one with its occurrences there.
// Without a list of ids the visible calendars are used; a given list is taken as it is, so it can
// also name hidden ones.
Result<std::vector<EventOccurrence>, CoreError> list_calendar_events(
    const std::filesystem::path& database,
    const std::optional<std::vector<std::string>>& calendar_ids, const std::string& start,
    const std::string& end) {
    WF_TRY(auto db, open(database));
    std::vector<Uuid> ids;
    if (!calendar_ids) {
        auto all = storage::list_all_calendars(db);
        if (!all) return Err{store_failure(std::move(all).error())};
        for (const auto& c : *all)
            if (c.visible) ids.push_back(c.id);
    } else {
        // An id that does not parse is left out and does not fail the listing.
        for (const auto& t : *calendar_ids)
            if (auto id = Uuid::parse(t)) ids.push_back(*id);
    }
    // The store gets the bounds as text, exactly as given; they are parsed below only for the
    // expansion.
    auto events = storage::list_events_in_range(db, ids, start, end);
    if (!events) return Err{store_failure(std::move(events).error())};
    // Occurrences are found here, once, for every view that lists the range.
    const std::optional<Instant> from = range_bound(start);
    const std::optional<Instant> to = range_bound(end);
    std::vector<EventOccurrence> out;
    bool expanded = false;
    for (auto& e : *events) {
        // An event without recurrence_end, or any event when a bound could not be parsed, becomes
        // a single entry with no occurrence times. Its ical_object is dropped from the listing
        // only: update and delete read the event from the store again by its id.
        if (!from || !to || !e.recurrence_end) {
            e.ical_object.reset();
            out.push_back({std::move(e), std::nullopt, std::nullopt});
            continue;
        }
        // One stored event can give several entries, or none when no occurrence falls between the
        // bounds.
        auto times = wf::calendar::occurrences_between(e, *from, *to);
        expanded = true;
        out.insert(out.end(), std::make_move_iterator(times.begin()),
                   std::make_move_iterator(times.end()));
    }
    // Occurrences of one event are appended together, so a weekly event on the 1st, 8th and 15th
    // would stand before a single event on the 2nd. Sorting by the text of the start mends that,
    // and the stable sort leaves entries with equal starts in their earlier order. Without an
    // expansion the order from the store stands.
    if (expanded) {
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return storage::event_time_to_text(a.event.start) <
                   storage::event_time_to_text(b.event.start);
        });
    }
    return out;
}

// Sets the given value and does not flip the stored one, so repeating a call changes nothing more.
// The calendar service is not told.
Result<void, CoreError> toggle_calendar_visible(const std::filesystem::path& database,
                                                const std::string& calendar_id, bool visible) {
    WF_TRY(auto db, open(database));
    WF_TRY(Uuid id, parse_id(calendar_id, "Invalid calendar ID"));
    if (auto r = storage::set_calendar_visible(db, id, visible); !r)
        return Err{store_failure(std::move(r).error())};
    return {};
}

// Changes the colour in the local store only; an absent colour is handed to the store as absent.
Result<void, CoreError> update_calendar_color(const std::filesystem::path& database,
                                              const std::string& calendar_id,
                                              const std::optional<std::string>& color) {
    WF_TRY(auto db, open(database));
    WF_TRY(Uuid id, parse_id(calendar_id, "Invalid calendar ID"));
    if (auto r = storage::set_calendar_color(db, id, color); !r)
        return Err{store_failure(std::move(r).error())};
    return {};
}

// Only a CalDAV configuration is checked, because it alone carries an address the user typed. The
// check runs before the write, so a refused address leaves the earlier configuration in place.
Result<void, CoreError> set_calendar_config(const std::filesystem::path& database,
                                            const std::string& account_id,
                                            const std::optional<CalendarConfig>& config) {
    WF_TRY(auto db, open(database));
    WF_TRY(Uuid id, parse_id(account_id, "Invalid account ID"));
    // The pointer is null both when no configuration is given and when it is of another kind;
    // either way the checks are skipped.
    if (const auto* dav = config ? std::get_if<CalendarConfig::CalDav>(&config->value) : nullptr) {
        // The account's password goes to the calendar server with every request: over https
        // only, which the client holds to anyway, so any other address could never sync.
        const auto origin = net::url_origin(dav->url);
        if (!origin)
            return Err{bad_input("The calendar address is not a web address: " + dav->url)};
        if (origin->scheme != "https")
            return Err{
                bad_input("Calendars need an https:// address: the account's password goes to the "
                          "calendar server only over an encrypted connection (" +
                          dav->url + " given)")};
    }
    if (auto r = storage::set_account_calendar_config(db, id, config); !r)
        return Err{store_failure(std::move(r).error())};
    return {};
}

// Sends the event to the server and then stores what the provider returned, not what was sent. The
// stored row and the returned value are therefore the same event.
Result<CalendarEvent, CoreError> create_calendar_event(const CalendarServiceOptions& options,
                                                       const std::string& calendar_id,
                                                       NewCalendarEvent event) {
    WF_TRY(Uuid id, parse_id(calendar_id, "Invalid calendar ID"));
    WF_TRY_VOID(check_repetition(event.recurrence_rule, event.time_zone));
    // Declared outside the block below so that it outlives the connection, which closes at the end
    // of that block.
    Target t;
    {
        WF_TRY(auto db, open(options.database));
        WF_TRY(t, target_of(db, id));
    }
    WF_TRY(auto provider, provider_for(options, t.account));
    // The event belongs to the calendar it is created in, whatever the record names.
    event.calendar_id = t.calendar.id;
    // The server knows the calendar by remote_id; calendar_id above is the local key.
    auto created = provider->create_event(t.calendar.remote_id, event);
    // Returning here leaves the store untouched when the server refuses.
    if (!created) return Err{calendar_failure(created.error())};
    // An error from here on concerns the local store only; the event already exists on the server.
    WF_TRY(auto db, open(options.database));
    if (auto r = storage::upsert_calendar_event(db, *created); !r)
        return Err{store_failure(std::move(r).error())};
    return std::move(created).value();
}

// The caller names only the event. Its calendar and account are found from the stored copy, which
// also goes to the provider together with the changes.
Result<CalendarEvent, CoreError> update_calendar_event(const CalendarServiceOptions& options,
                                                       const std::string& event_id,
                                                       const UpdateCalendarEvent& update) {
    WF_TRY(Uuid id, parse_id(event_id, "Invalid event ID"));
    // These fields are optional twice: the outer level says whether the field is part of the
    // update, the inner one whether it has a value. A field left alone and a field set to nothing
    // both arrive as none and pass, so only new text is checked.
    WF_TRY_VOID(check_repetition(update.recurrence_rule ? *update.recurrence_rule : std::nullopt,
                                 update.time_zone ? *update.time_zone : std::nullopt));
    CalendarEvent stored;
    Target t;
    {
        WF_TRY(auto db, open(options.database));
        auto e = storage::get_calendar_event(db, id);
        if (!e) return Err{store_failure(std::move(e).error())};
        stored = std::move(e).value();
        WF_TRY(t, target_of(db, stored.calendar_id));
    }
    WF_TRY(auto provider, provider_for(options, t.account));
    auto changed = provider->update_event(t.calendar.remote_id, stored, update);
    if (!changed) return Err{calendar_failure(changed.error())};
    CalendarEvent out = std::move(changed).value();
    // The local keys are put back over whatever the provider filled in. The write then meets the
    // row that was read, under the id the caller knows, and the event stays in its calendar.
    out.id = id;
    out.calendar_id = stored.calendar_id;
    WF_TRY(auto db, open(options.database));
    if (auto r = storage::upsert_calendar_event(db, out); !r)
        return Err{store_failure(std::move(r).error())};
    return out;
}

// Asks the server first and removes the local record afterwards. When the server refuses, the
// record stays, so the event is still listed and the call can be repeated.
Result<void, CoreError> delete_calendar_event(const CalendarServiceOptions& options,
                                              const std::string& event_id) {
    WF_TRY(Uuid id, parse_id(event_id, "Invalid event ID"));
    CalendarEvent stored;
    Target t;
    {
        WF_TRY(auto db, open(options.database));
        auto e = storage::get_calendar_event(db, id);
        if (!e) return Err{store_failure(std::move(e).error())};
        // The whole event is kept past the end of the block, because the provider is given the
        // stored event and not just its id.
        stored = std::move(e).value();
        WF_TRY(t, target_of(db, stored.calendar_id));
    }
    WF_TRY(auto provider, provider_for(options, t.account));
    if (auto r = provider->delete_event(t.calendar.remote_id, stored); !r)
        return Err{calendar_failure(r.error())};
    WF_TRY(auto db, open(options.database));
    if (auto r = storage::delete_calendar_event_record(db, id); !r)
        return Err{store_failure(std::move(r).error())};
    return {};
}

}  // namespace wf::core::calendar
