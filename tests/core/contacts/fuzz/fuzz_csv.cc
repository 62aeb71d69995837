// CSV text as address books export it: the records read, then written back with every field
// quoted must read again to the same fields (a CR LF inside quotes reads as a line feed), and
// record lines only grow.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/contacts/csv.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

std::string crlf_as_lf(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!(v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n')) out += v[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf::core::contacts;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = parse_csv(text);
    std::size_t last_line = 0;
    std::string written;
    for (const CsvRecord& r : records) {
        require(r.line > last_line, "each record starts on a later line");
        require(!r.fields.empty(), "a record has at least one field");
        last_line = r.line;
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            if (i > 0) written += ',';
            written += '"';
            for (char c : r.fields[i]) {
                if (c == '"') written += '"';
                written += c;
            }
            written += '"';
        }
        written += "\r\n";
    }
    auto again = parse_csv(written);
    require(again.size() == records.size(), "quoted records read back as many records");
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<std::string> expected;
        for (const std::string& f : records[i].fields) expected.push_back(crlf_as_lf(f));
        require(again[i].fields == expected, "quoted fields read back unchanged");
    }
    return 0;
}
