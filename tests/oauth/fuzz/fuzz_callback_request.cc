// A request to the sign-in listener, as any local process may send it. Besides no crash: a
// settled sign-in answers with a page whose markup the request cannot add to, and "invalid
// state" answers with none.
#include <algorithm>
#include <cstdint>
#include <string>

#include "../../fuzz/fuzz_support.h"
#include "oauth/loopback_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using wf::fuzz::require;
    const auto bytes = wf::fuzz::as_text(data, size);
    const wf::oauth::CallbackRequest read = wf::oauth::read_callback_request(bytes, "s1");
    if (!read.outcome) {
        require(!read.page, "no page without an outcome");
        return 0;
    }
    if (!read.outcome->ok() && read.outcome->error() == "invalid state") {
        require(!read.page, "no page for a request with another state");
        return 0;
    }
    require(read.page.has_value(), "a settled sign-in answers with a page");
    // The page's markup is the listener's own: what the request carried is escaped.
    const std::size_t tags = std::count(read.page->begin(), read.page->end(), '<');
    const std::string bare =
        read.outcome->ok() ? wf::oauth::success_page() : wf::oauth::error_page("", "");
    require(tags == static_cast<std::size_t>(std::count(bare.begin(), bare.end(), '<')),
            "the request adds no markup to the page");
    (void)wf::oauth::callback_response(*read.page);
    return 0;
}
