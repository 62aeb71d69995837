#include "mime/detail/header_block.h"

namespace wf::mime::detail {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Printable ASCII or a tab; line ends are checked where lines are cut.
bool is_plain_text_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u <= 0x7e);
}

}  // namespace

std::optional<std::vector<HeaderField>> split_plain_header_block(std::string_view raw) {
    std::vector<HeaderField> fields;
    std::size_t pos = 0;
    std::size_t field_start = std::string_view::npos;  // where the current field's value begins
    for (;;) {
        const std::size_t cr = raw.find('\r', pos);
        if (cr == std::string_view::npos || cr + 1 >= raw.size() || raw[cr + 1] != '\n')
            return std::nullopt;  // every line ends with CRLF, the last one too
        const std::string_view line = raw.substr(pos, cr - pos);
        for (char c : line)
            if (!is_plain_text_byte(c)) return std::nullopt;
        const std::size_t next = cr + 2;
        if (line.empty()) {
            // The empty line ends the block: at least one field before it, nothing after it.
            if (fields.empty() || next != raw.size()) return std::nullopt;
            fields.back().raw_value = raw.substr(field_start, pos - field_start);
            return fields;
        }
        if (is_blank(line.front())) {
            if (fields.empty() || line.find_first_not_of(" \t") == std::string_view::npos)
                return std::nullopt;
        } else {
            const std::size_t colon = line.find(':');
            if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
            for (char c : line.substr(0, colon))
                if (is_blank(c)) return std::nullopt;  // "Name :" or a stray line of text
            if (!fields.empty())
                fields.back().raw_value = raw.substr(field_start, pos - field_start);
            fields.push_back({line.substr(0, colon), {}});
            field_start = pos + colon + 1;
        }
        pos = next;
    }
}

}  // namespace wf::mime::detail
