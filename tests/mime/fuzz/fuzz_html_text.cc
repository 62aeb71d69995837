// HTML as plain text: besides no crash, the text has no CR, no white space at either end, and is
// never more than three times as long as the HTML it came from: tags shrink to their text, a
// byte that is no UTF-8 becomes U+FFFD (three bytes), and a few references stand for two
// characters longer than themselves ("&nGt;", five bytes, is six).
#include <cstdint>
#include <string>

#include "../../fuzz/fuzz_support.h"
#include "mime/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using wf::fuzz::require;
    const auto html = wf::fuzz::as_text(data, size);
    const std::string text = wf::mime::html_to_text(html);
    require(text.find('\r') == std::string::npos, "no CR in the text");
    require(text.size() <= 3 * html.size(), "the text is at most three times the HTML");
    if (!text.empty()) {
        for (char end : {text.front(), text.back()})
            require(end != ' ' && end != '\t' && end != '\n', "the text is trimmed");
    }
    return 0;
}
