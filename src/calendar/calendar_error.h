// The one error of both calendar clients.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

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
    };
    // A successful answer whose content could not be understood.
    struct Parse {
        std::string message;
    };
    std::variant<Http, Api, Parse> value;

    static CalendarError http(std::string m) { return {Http{std::move(m)}}; }
    static CalendarError api(int status, std::string body) {
        return {Api{static_cast<std::uint16_t>(status), std::move(body)}};
    }
    static CalendarError parse(std::string m) { return {Parse{std::move(m)}}; }

    // "HTTP error: …", "API error: 412 — …" or "parse error: …".
    std::string display() const;
    // The status of an Api error, 0 otherwise.
    int status() const;
};

}  // namespace wf::calendar
