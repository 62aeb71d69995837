// A message's List-Unsubscribe header: the targets it names are whole bracketed entries, an
// http one keeps its scheme and a mailto one is an address without its query.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/triage/unsubscribe.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    auto targets = wf::triage::parse_list_unsubscribe(header);
    if (!targets) return 0;
    require(targets->http || targets->mailto, "a parsed header names a target");
    if (targets->http) {
        std::string_view http = *targets->http;
        require(http.starts_with("https://") || http.starts_with("http://"),
                "the http target keeps its scheme");
        require(header.find(http) != std::string_view::npos, "the http target is in the header");
    }
    if (targets->mailto) {
        std::string_view to = *targets->mailto;
        require(!to.empty(), "a mailto target has an address");
        require(to.find('?') == std::string_view::npos, "a mailto target has no query");
    }
    return 0;
}
