// An answer's head as a server may send it, line by line as the transfer hands it over. Besides
// no crash: a field's name holds no ':' and neither it nor its value has white space at its ends
// (nor the line's end), the headers read are found again by any letter case of their names, and a
// Content-Length is read only from digits.
#include <cstdint>
#include <string>
#include <string_view>

#include "../../fuzz/fuzz_support.h"
#include "net/header_line.h"
#include "net/http_client.h"

namespace {

// Optional white space before, and that or the line's end after.
bool blank_before(char c) {
    return c == ' ' || c == '\t';
}
bool blank_after(char c) {
    return blank_before(c) || c == '\r' || c == '\n';
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf::net;
    using wf::fuzz::require;
    std::string_view rest = wf::fuzz::as_text(data, size);
    HttpResponse response;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
        HeaderLine line = read_header_line(rest.substr(0, take));
        rest.remove_prefix(take);
        if (line.kind == HeaderLine::Kind::Status) {
            response.headers.clear();
            continue;
        }
        if (line.kind != HeaderLine::Kind::Field) continue;
        require(line.name.find(':') == std::string::npos, "a field name holds no ':'");
        for (const std::string* part : {&line.name, &line.value})
            require(part->empty() || (!blank_before(part->front()) && !blank_after(part->back())),
                    "name and value are trimmed");
        if (const auto length = content_length_value(line.value)) {
            require(!line.value.empty(), "a length has digits");
            for (char c : line.value) require(c >= '0' && c <= '9', "a length is digits only");
        }
        response.headers.emplace_back(line.name, line.value);
        require(response.header(upper(line.name)).has_value(), "a header is found in any case");
    }
    response.status = size > 0 ? data[0] * 4 : 0;
    (void)response.status_text();
    return 0;
}
