// Text placed in HTML, with each set of references its callers use.
#include "util/html_escape.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(HtmlEscape, EachPlaceEscapesWhatItNeeds) {
    constexpr HtmlEscapes kAll{};
    constexpr HtmlEscapes kElementText{.apostrophe = false};
    constexpr HtmlEscapes kAttributeAsWritten{.ampersand = false, .apostrophe = false};
    struct Case {
        const char* text;
        HtmlEscapes escapes;
        const char* expected;
    };
    const Case cases[] = {
        {R"(a&b<c>d"e'f)", kAll, "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
        {R"(a&b<c>d"e'f)", kElementText, "a&amp;b&lt;c&gt;d&quot;e'f"},
        {R"(a&amp;b<c>d"e'f)", kAttributeAsWritten, "a&amp;b&lt;c&gt;d&quot;e'f"},
        // Already escaped text is escaped again: the caller holds plain text.
        {"&lt;", kAll, "&amp;lt;"},
        // UTF-8 and the other bytes pass unchanged, however they are split.
        {"Zażółć \xE4\xB8\x96 \xF0\x9F\x98\x80 \xC3", kAll,
         "Zażółć \xE4\xB8\x96 \xF0\x9F\x98\x80 \xC3"},
        {"\t\r\n/=`", kAll, "\t\r\n/=`"},
        {"", kAll, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(html_escaped(c.text, c.escapes), c.expected) << c.text;
        std::string out = "<p>";
        append_html_escaped(out, c.text, c.escapes);
        EXPECT_EQ(out, std::string("<p>") + c.expected) << c.text;
    }
}

}  // namespace
}  // namespace wf
