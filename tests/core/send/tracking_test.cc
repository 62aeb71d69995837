#include "core/send/tracking.h"

#include <gtest/gtest.h>

namespace wf::core::send {
namespace {

TEST(Tracking, PixelGoesBeforeTheLastBodyEndOrAtTheEnd) {
    const std::string tag =
        "\n<img src=\"https://t.example/t/ID\" width=\"1\" height=\"1\" alt=\"\" "
        "style=\"display:none\" />";
    const std::pair<const char*, std::string> cases[] = {
        {"<p>a</p></body></body>", "<p>a</p></body>" + tag + "</body>"},
        {"<p>a</p>", "<p>a</p>" + tag},
        {"<P>a</P></BODY>", "<P>a</P></BODY>" + tag},
    };
    for (const auto& [html, want] : cases) {
        EXPECT_EQ(inject_tracking_pixel(html, "https://t.example", "ID"), want) << html;
        EXPECT_EQ(inject_tracking_pixel(html, "https://t.example///", "ID"), want) << html;
    }
}

TEST(Tracking, LinksGoThroughTheServerWithTheTargetTheBrowserWouldOpen) {
    struct Case {
        const char* html;
        const char* want;
    };
    // base64url("https://a.example/?x=1&y=2") and ("http://b.example"), no padding.
    const Case cases[] = {
        {"<a href=\"https://a.example/?x=1&amp;y=2\">x</a>",
         "<a href=\"https://t.example/c/ID/aHR0cHM6Ly9hLmV4YW1wbGUvP3g9MSZ5PTI\">x</a>"},
        {"<a href=\"http://b.example\">b</a> <a href='https://c.example'>c</a>",
         "<a href=\"https://t.example/c/ID/aHR0cDovL2IuZXhhbXBsZQ\">b</a> <a "
         "href='https://c.example'>c</a>"},
        {"<a href=\"https://t.example/c/ID/x\">already</a>",
         "<a href=\"https://t.example/c/ID/x\">already</a>"},
        {"<a href=\"mailto:x@y\">m</a><img src=\"https://i.example/p.png\">",
         "<a href=\"mailto:x@y\">m</a><img src=\"https://i.example/p.png\">"},
        {"<a href=\"https://unclosed", "<a href=\"https://unclosed"},
    };
    for (const auto& c : cases) {
        const std::string once = rewrite_tracking_links(c.html, "https://t.example/", "ID");
        EXPECT_EQ(once, c.want) << c.html;
        EXPECT_EQ(rewrite_tracking_links(once, "https://t.example", "ID"), once) << "idempotent";
    }
}

}  // namespace
}  // namespace wf::core::send
