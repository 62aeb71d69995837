// The one error of both calendar clients.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace wf::calendar {

struct CalendarError {
    // The HTTP client could not send a request or read a reply that success needed.
    struct Http {
        std::string message;
    };
    // The service answered with a status the operation does not accept.
    struct Api {
        std::uint16_t status = 0;
        std::string body;
        // The user names a 401 refused, in the order tried: the user sees which login to fix.
        std::vector<std::string> refused_users;
    };
    // A successful answer whose content could not be understood.
    struct Parse {
        std::string message;
    };
    // An edit refused because the service's copy changed since ours was taken: the fields the
    // edit sets that another client changed too, or none when the service refused the write
    // itself (its copy changed between our read and our write). `removal`: the edit was a
    // delete, refused because the copy changed since the last sync.
    struct Conflict {
        std::vector<std::string> fields;
        bool removal = false;
    };
    std::variant<Http, Api, Parse, Conflict> value;

    static CalendarError http(std::string m) { return {Http{std::move(m)}}; }
    static CalendarError api(int status, std::string body,
                             std::vector<std::string> refused_users = {}) {
        return {Api{static_cast<std::uint16_t>(status), std::move(body), std::move(refused_users)}};
    }
    static CalendarError parse(std::string m) { return {Parse{std::move(m)}}; }
    static CalendarError conflict(std::vector<std::string> fields) {
        return {Conflict{std::move(fields)}};
    }
    static CalendarError removal_conflict() { return {Conflict{{}, true}}; }

    // "HTTP error: …", "API error: 412 — …" (followed by ` (user name "…" refused)` or
    // ` (user names "…" and "…" refused)` when a login was refused), "parse error: …", or for
    // a conflict a plain text that names the fields and says what to do.
    std::string display() const;
    // The status of an Api error, 0 otherwise.
    int status() const;
};

}  // namespace wf::calendar
