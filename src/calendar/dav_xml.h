// Readers of the WebDAV multistatus answers the CalDAV client and discovery need (pugixml).
// Elements are matched by local name whatever their namespace; a document with a document type
// declaration is refused; walks are iterative, so deep nesting cannot exhaust the stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_error.h"
#include "util/result.h"

namespace wf::calendar {

// One calendar collection of a PROPFIND Depth 1 answer.
struct DavCollection {
    std::string href;
    std::string name;                  // "Calendar" when none
    std::optional<std::string> color;  // as given, "#RRGGBB" for an opaque "#RRGGBBFF"
    bool writable = false;
};
// Responses that are calendar collections, from their first propstat whose status holds
// "200". Error: a Parse error, "XML parse error: …".
Result<std::vector<DavCollection>, CalendarError> read_calendar_collections(std::string_view xml);

// One calendar object of a REPORT answer.
struct DavResource {
    std::string href;
    std::optional<std::string> etag;  // without the double quotes at its ends
    std::string data;
};
// Responses that carry calendar-data. Error: a Parse error, "XML parse error: …".
Result<std::vector<DavResource>, CalendarError> read_event_report(std::string_view xml);

// The href text of the first current-user-principal (or calendar-home-set) element that has an
// href child; none when the XML does not read or there is none.
std::optional<std::string> principal_href_from_xml(std::string_view xml);
std::optional<std::string> home_set_href_from_xml(std::string_view xml);

// Everything after the first "." when the name has more than two labels.
std::optional<std::string> parent_domain(std::string_view name);
std::string domain_without_first_label(std::string_view name);

// An ETag or getetag text without the double quotes at its two ends.
std::string strip_etag_quotes(std::string_view tag);

}  // namespace wf::calendar
