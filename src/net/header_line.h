// One line of an answer's head as the transfer hands it over (terminator included): a status
// line, which begins a new answer (after a redirect or an interim 100), a field split at its
// first ':' with the blanks around name and value trimmed, or anything else (the blank line that
// ends the head, a line without ':'), which carries nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wf::net {

struct HeaderLine {
    enum class Kind { Status, Field, Other };
    Kind kind = Kind::Other;
    std::string name;
    std::string value;
};

HeaderLine read_header_line(std::string_view line);

// A Content-Length value as a byte count: digits only, a count past 64 bits read as the largest;
// none for anything else.
std::optional<std::uint64_t> content_length_value(std::string_view value);

}  // namespace wf::net
