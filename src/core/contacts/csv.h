// CSV text as address books write it (RFC 4180): records of comma-separated fields, double
// quotes around a field that holds commas, quotes or line breaks, "" for a quote inside one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wf::core::contacts {

struct CsvRecord {
    std::size_t line = 0;  // the line the record starts on, counting from 1
    std::vector<std::string> fields;
    bool blank = false;  // the record's text was white space only
};

// The records of the text, in order. A UTF-8 byte-order mark is skipped; records end at LF or
// CR LF outside quotes; a line break inside quotes belongs to the field (as LF). Each field is
// trimmed of white space at both ends after unquoting. A final line break adds no record.
std::vector<CsvRecord> parse_csv(std::string_view text);

}  // namespace wf::core::contacts
