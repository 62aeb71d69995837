// The CalDAV (RFC 4791) implementation of CalendarProvider. Events are addressed by the href the
// server lists them under (stored as the event's remote id); updates write the user's change onto
// the object just fetched and send If-Match with its ETag; deletes send the stored ETag. The
// account's Basic credentials go
// only over https and only to the origin of the configured base URL: an href or a redirect that
// leads elsewhere is asked without them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calendar/provider.h"

namespace wf::calendar {

struct CalDavOptions {
    std::string base_url;  // trailing "/" removed
    std::string username;  // the e-mail address
    std::string password;  // held in memory for the client's life only
    Uuid account_id;
    // Connection overrides for tests (net::HttpRequest::connect_to).
    std::vector<std::string> connect_to;
    // Tried when the server refuses `username` with 401 (the mail server's login, for servers
    // that know the user by it); empty: none.
    std::string fallback_username;
    // The name this server accepted before, tried first; empty: none.
    std::string accepted_username;
    // Told each name the server accepts that it had not accepted before (not the one given as
    // accepted_username), so that it can be tried first next time. Any thread; may be empty.
    std::function<void(const std::string&)> on_accepted;
};

std::unique_ptr<CalendarProvider> new_caldav_client(CalDavOptions options);

// The bodies the client sends, for tests and for discovery's check.
std::string propfind_calendars_body();
std::string calendar_query_body(const Instant& start, const Instant& end);

}  // namespace wf::calendar
