// A request to the sign-in listener, as any local process may send it. Besides no crash: a
// settled sign-in answers with a page whose markup the request cannot add to, and a request that
// does not settle it gets no page or the fixed one for strangers.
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
        require(!read.page || *read.page == wf::oauth::stranger_page(),
                "without an outcome, at most the strangers' page");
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
