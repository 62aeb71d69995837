// The text of an HTML-only message (what is stored as its text, searched, quoted in a reply and
// shown as the list's preview) reads as the browser shows the HTML.
#include "mime/html_text.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlToText, ReadsAsTheBrowserShowsIt) {
    struct Case {
        const char* what;
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        {"the common references", "Tom &amp; Jerry &lt;3 &quot;hi&quot; &#39;x&apos;",
         "Tom & Jerry <3 \"hi\" 'x'"},
        {"every named reference", "3&nbsp;&euro; &ndash; caf&eacute; &hellip; &copy;",
         "3 \xe2\x82\xac \xe2\x80\x93 caf\xc3\xa9 \xe2\x80\xa6 \xc2\xa9"},
        {"numeric references", "&#8364; &#x20AC; &#233;", "\xe2\x82\xac \xe2\x82\xac \xc3\xa9"},
        {"an ampersand that starts no reference", "Fish & chips &notareference; &",
         "Fish & chips \xc2\xac"
         "areference; &"},
        {"table cells apart", "<table><tr><td>Orange</td><td>3 &euro;</td></tr></table>",
         "Orange 3 \xe2\x82\xac"},
        {"blocks on lines of their own", "<h1>Fair</h1><p>Open at <b>ten</b>.</p><div>Bye</div>",
         "Fair\nOpen at ten.\nBye"},
        {"no script or style", "<style>p{color:red}</style>A<script>x()</script>B", "AB"},
        {"no CR, written or referred to", "a\r\nb&#13;c&#x0D;d", "a\nbcd"},
    };
    for (const auto& c : cases) EXPECT_EQ(wf::mime::html_to_text(c.html), c.text) << c.what;
}

}  // namespace
