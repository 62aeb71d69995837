// A message built to attack the reader: script, an error handler, a javascript: link, a form,
// styles that load remote addresses and a remote image, all aimed at a local web server that
// records every request. Nothing may run, nothing may be fetched before the user asks, and links
// leave the window for the system's browser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <iostream>

#include "e2e_fixture.h"
#include "net/http_fixture.h"
#include "platform/shell/shell_internal.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace wf::e2e {
namespace {

using testing::FixtureReply;
using testing::HttpFixture;

// Anything in the frame that manages to run calls the bridge and tells the page.
const std::string kCanary =
    "window.top.webkit.messageHandlers.invoke.postMessage({cmd: 'e2e_canary', args: '{}'});"
    " parent.postMessage('canary', '*');";

std::string hostile_html(const HttpFixture& web) {
    return "<html><head><style>@import url(" + web.url("/import.css") +
           "); body { background: url(" + web.url("/background.png") +
           "); } @font-face { font-family: x; src: url(" + web.url("/font.woff") +
           "); }</style><link rel=\"stylesheet\" href=\"" + web.url("/link.css") +
           "\"></head><body style=\"margin:0\">"
           "<a href=\"javascript:" +
           kCanary +
           "\" style=\"display:block;height:60px;font-size:30px\">Claim your prize</a>"
           "<a href=\"" +
           web.url("/landing") +
           "\" style=\"display:block;height:60px;font-size:30px\">Read more</a>"
           "<script>" +
           kCanary +
           "</script>"
           "<img src=\"missing:\" onerror=\"" +
           kCanary +
           "\">"
           "<img src=\"" +
           web.url("/pixel.png") +
           "\" alt=\"tracking pixel\">"
           "<div style=\"background-image:url(" +
           web.url("/inline.png") +
           ")\">styled</div>"
           "<form action=\"" +
           web.url("/form") +
           "\" method=\"post\"><input name=\"card\" "
           "value=\"4111\"><button>Verify</button></form>"
           "<iframe src=\"" +
           web.url("/frame") +
           "\"></iframe>"
           "<p>Hostile greetings</p></body></html>";
}

// Every address the hostile message names answers, so that any request it made would be seen.
void answer_every_address(HttpFixture& web) {
    for (const char* path : {"/import.css", "/link.css", "/background.png", "/font.woff",
                             "/pixel.png", "/inline.png", "/form", "/frame", "/landing"}) {
        web.route(path, FixtureReply{200, "", {{"Content-Type", "image/png"}}, "not an image"});
    }
}

class HostileMail : public E2eTest {
  protected:
    // The account synced by the window and its INBOX open, once these messages are stored.
    void sync_and_open_inbox(std::initializer_list<const char*> ids) {
        add_account();
        start_window();
        ASSERT_TRUE(click(role("button", "Sync now")));
        for (const char* id : ids) ASSERT_TRUE(stored_id(id, 60s)) << id;
        ASSERT_TRUE(wait_for(folder("INBOX")));
        ASSERT_TRUE(click(folder("INBOX")));
    }
};

TEST_F(HostileMail, NothingRunsNothingLoadsAndLinksLeaveTheWindow) {
    HttpFixture web;
    answer_every_address(web);
    seed({.id = "hostile", .subject = "You have won", .html = hostile_html(web)});
    use_recording_browser();
    add_account();
    start_window();
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("hostile", 60s));
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("hostile")));
    js("window.__canary = 0; window.addEventListener('message', (e) => {"
       " if (e.data === 'canary') window.__canary++; }); return true;");
    // A frame whose document the shell refused stays blank and never loads.
    js("window.__frameLoads = 0; new MutationObserver((changes) => changes.forEach((c) =>"
       " c.addedNodes.forEach((n) => n.querySelectorAll && [n, ...n.querySelectorAll('iframe')]"
       ".forEach((f) => f.tagName === 'IFRAME' && f.addEventListener('load', () =>"
       " window.__frameLoads++))))).observe(document.body, {subtree: true, childList: true});"
       " return true;");
    const std::string app_uri = webkit_web_view_get_uri(view());

    ASSERT_TRUE(click(row("hostile")));
    const Locator frame = css("main iframe");
    ASSERT_TRUE(wait_for(frame));
    ASSERT_TRUE(wait_for(role("region", "Remote images are blocked to protect your privacy.")));
    ASSERT_TRUE(wait_for(frame.js + ".srcdoc.includes('Hostile greetings')"));
    ASSERT_TRUE(wait_for("window.__frameLoads > 0", 10s)) << "the mail frame never loaded";
    // The frame has had time to load whatever it would: nothing reached the web server.
    EXPECT_FALSE(eventually([&] { return !web.requests().empty(); }, 3s))
        << "fetched before the user asked: " << web.requests().front().target;
    screenshot("hostile-mail");

    // The javascript: link runs nothing and goes nowhere; the web link goes to the browser.
    ASSERT_TRUE(mouse_click(frame, 40, 30));
    idle(500ms);
    ASSERT_TRUE(mouse_click(frame, 40, 90));
    EXPECT_TRUE(eventually([&] { return !opened_in_browser().empty(); }, 10s))
        << "the web link was not handed to the system's browser";
    EXPECT_EQ(opened_in_browser(), std::vector<std::string>{web.url("/landing")});
    EXPECT_EQ(webkit_web_view_get_uri(view()), app_uri);
    EXPECT_EQ(shell().views().size(), 1u) << "a link opened a view inside the program";

    EXPECT_EQ(call_count("e2e_canary"), 0u) << "script from the mail reached the bridge";
    EXPECT_EQ(js("return window.__canary;"), "0") << "script from the mail ran";
    EXPECT_TRUE(web.requests().empty()) << web.requests().front().target;

    // "Load images" asks the back end for the images: the page itself still fetches nothing.
    // (The back end refuses addresses on this machine, so the fixture sees no request.)
    ASSERT_TRUE(click(role("button", "Load images")));
    EXPECT_TRUE(eventually([&] { return call_count("fetch_remote_image") > 0; }, 10s));
    EXPECT_TRUE(wait_for_text("could not be loaded"));
    EXPECT_TRUE(web.requests().empty()) << web.requests().front().target;
    EXPECT_EQ(call_count("e2e_canary"), 0u);
    screenshot("hostile-mail-images");
}

// The reader keeps its one mail frame from message to message and swaps its document: a hostile
// message shown in the frame a harmless one had is as sealed as in a frame of its own, and no
// swap takes the page anywhere.
TEST_F(HostileMail, TheFrameKeptFromMessageToMessageStaysSealed) {
    HttpFixture web;
    answer_every_address(web);
    seed({.id = "friendly", .subject = "Friendly one",
          .html = "<html><body><p>Friendly words</p></body></html>",
          .date = "Tue, 15 Dec 2026 11:00:00 +0000"});
    seed({.id = "hostile", .subject = "You have won", .html = hostile_html(web),
          .date = "Tue, 15 Dec 2026 10:00:00 +0000"});
    ASSERT_NO_FATAL_FAILURE(sync_and_open_inbox({"friendly", "hostile"}));
    ASSERT_TRUE(wait_for(row("hostile")));
    js("window.__canary = 0; window.addEventListener('message', (e) => {"
       " if (e.data === 'canary') window.__canary++; }); return true;");
    const std::string app_uri = webkit_web_view_get_uri(view());

    const Locator frame = css("main iframe.mail-frame");
    ASSERT_TRUE(mouse_click(row("friendly")));
    ASSERT_TRUE(wait_for(frame.js + "?.srcdoc.includes('Friendly words')", 30s));
    // The frame as it is now, marked, its loads counted from here.
    ASSERT_EQ(js("const f = " + frame.js + "; f.__kept = true; window.__loads = 0;"
                 " f.addEventListener('load', () => window.__loads++); return true;"),
              "true");

    ASSERT_TRUE(mouse_click(row("hostile")));
    ASSERT_TRUE(wait_for(frame.js + "?.srcdoc.includes('Hostile greetings')", 30s));
    ASSERT_TRUE(wait_for("window.__loads > 0", 10s)) << "the hostile document never loaded";
    EXPECT_EQ(js("return " + frame.js + ".__kept === true;"), "true")
        << "the reader made a new frame for the next message";
    EXPECT_EQ(js("return " + frame.js + ".getAttribute('sandbox');"), "\"allow-popups\"");
    EXPECT_EQ(js("return " + frame.js + ".srcdoc.includes('Friendly words');"), "false");
    EXPECT_FALSE(eventually([&] { return !web.requests().empty(); }, 3s))
        << "fetched before the user asked: " << web.requests().front().target;
    // Its javascript: link runs nothing in the frame kept either.
    ASSERT_TRUE(mouse_click(frame, 40, 30));
    idle(500ms);
    EXPECT_EQ(call_count("e2e_canary"), 0u) << "script from the mail reached the bridge";
    EXPECT_EQ(js("return window.__canary;"), "0") << "script from the mail ran";
    screenshot("hostile-mail-in-the-kept-frame");

    ASSERT_TRUE(mouse_click(row("friendly")));
    ASSERT_TRUE(wait_for(frame.js + "?.srcdoc.includes('Friendly words')", 30s));
    ASSERT_TRUE(wait_for("window.__loads > 1", 10s));
    EXPECT_EQ(js("return " + frame.js + ".__kept === true;"), "true");
    EXPECT_EQ(webkit_web_view_get_uri(view()), app_uri) << "a swap took the page elsewhere";
    EXPECT_TRUE(web.requests().empty()) << web.requests().front().target;
}

// The resident memory of the window's web processes, in MB (they run below this one, under
// bubblewrap).
std::size_t web_process_rss_mb() {
    std::size_t kb = 0;
    for (int pid : testing::descendant_pids(::getpid(), "WebKitWebProces")) {
        const std::string status =
            testing::read_file("/proc/" + std::to_string(pid) + "/status");
        const auto at = status.find("\nVmRSS:");
        if (at != std::string::npos) kb += std::stoul(status.substr(at + 8));
    }
    return kb / 1024;
}

// The mail that froze the window: 50,000 cells, each a table inside the one before (1.6 MB).
// The page once spent minutes and gigabytes on it, and no click answered meanwhile.
TEST_F(HostileMail, ADeeplyNestedMailCannotFreezeTheWindow) {
    std::string cells = "<html><body>";
    for (int i = 0; i < 50000; ++i) cells += "<table><tr><td>c";
    for (int i = 0; i < 50000; ++i) cells += "</td></tr></table>";
    cells += "</body></html>";
    ASSERT_GT(cells.size(), 1600000u);
    seed({.id = "nested", .subject = "Nested cells", .html = cells,
          .date = "Tue, 15 Dec 2026 11:00:00 +0000"});
    seed({.id = "calm", .subject = "Calm one", .text = "Calm words.",
          .date = "Tue, 15 Dec 2026 10:00:00 +0000"});
    ASSERT_NO_FATAL_FAILURE(sync_and_open_inbox({"nested", "calm"}));
    ASSERT_TRUE(wait_for(row("nested")));
    ASSERT_TRUE(wait_for(row("calm")));
    const std::size_t rss_before = web_process_rss_mb();
    js("window.__frameLoads = 0; new MutationObserver((changes) => changes.forEach((c) =>"
       " c.addedNodes.forEach((n) => n.querySelectorAll && [n, ...n.querySelectorAll('iframe')]"
       ".forEach((f) => f.tagName === 'IFRAME' && f.addEventListener('load', () =>"
       " window.__frameLoads++))))).observe(document.body, {subtree: true, childList: true});"
       " return true;");

    ASSERT_TRUE(mouse_click(row("nested")));
    const Locator frame = css("main iframe");
    ASSERT_TRUE(wait_for(frame, 30s));
    ASSERT_TRUE(wait_for(role("note", "This message is too large or too deeply nested to show as "
                                      "it was sent: it is shown simplified.")));
    ASSERT_TRUE(wait_for(frame.js + ".srcdoc.includes('ccc')", 10s));
    ASSERT_TRUE(wait_for("window.__frameLoads > 0", 30s)) << "the mail frame never loaded";
    screenshot("nested-cells");
    const std::size_t rss_shown = web_process_rss_mb();
    EXPECT_LT(rss_shown, rss_before + 300) << "before " << rss_before << " MB";

    // A click on another message is answered at once: its text is in the reader within 200 ms
    // of the pointer's click (each look is one call into the page, which waits while the page
    // is busy).
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(mouse_click(row("calm")));
    bool opened = false;
    for (int look = 0; look < 500 && !opened; ++look) {
        opened = js("return document.querySelector('main').innerText.includes('Calm words.');") ==
                 "true";
        if (std::chrono::steady_clock::now() - clicked > 5s) break;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - clicked);
    ASSERT_TRUE(opened) << "the other message never opened";
    EXPECT_LT(took.count(), 200) << "the other message opened after " << took.count() << " ms";
    std::cerr << "opened in " << took.count() << " ms; web processes " << rss_before << " MB, "
              << rss_shown << " MB with the nested mail shown\n";
    screenshot("nested-cells-then-calm");
}

// A plain text of megabytes on one line, and one of many lines: shown whole, the page laid it
// out for as long as the nested cells. The reader shows it cut, says so, and answers the next
// click at once; the stored copy keeps every byte.
TEST_F(HostileMail, AHugePlainTextCannotFreezeTheWindow) {
    std::string lines;
    while (lines.size() < 12'000'000) lines += "A line of a very long plain message, on and on.\r\n";
    seed({.id = "one-line", .subject = "One long line", .text = std::string(10'000'000, 'w'),
          .date = "Tue, 15 Dec 2026 12:00:00 +0000"});
    seed({.id = "many-lines", .subject = "Many lines", .text = lines,
          .date = "Tue, 15 Dec 2026 11:00:00 +0000"});
    seed({.id = "calm", .subject = "Calm one", .text = "Calm words.",
          .date = "Tue, 15 Dec 2026 10:00:00 +0000"});
    add_account();
    start_window();
    ASSERT_TRUE(click(role("button", "Sync now")));
    for (const char* id : {"one-line", "many-lines", "calm"}) ASSERT_TRUE(stored_id(id, 90s)) << id;
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("calm")));
    const std::size_t rss_before = web_process_rss_mb();

    for (const char* id : {"one-line", "many-lines"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(mouse_click(row(id)));
        ASSERT_TRUE(wait_for(role("note", "This message is too large or too deeply nested to show "
                                          "as it was sent: it is shown simplified."),
                             60s));
        ASSERT_TRUE(wait_for("document.querySelector('article .mail-text')", 10s));
        const std::string shown =
            js("return document.querySelector('article .mail-text').textContent.length;");
        EXPECT_LE(std::stoul(shown), 256u * 1024) << "the text reached the page whole";
        EXPECT_GT(std::stoul(shown), 100u * 1024) << "the text was cut to nothing";
        EXPECT_FALSE(exists(css("main iframe")));
        // Painted, and the neighbours read ahead have arrived (each body cut to what the reader
        // takes of it: megabytes read into the page held up the next click).
        idle(3s);
        screenshot(std::string("huge-text-") + id);

        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(mouse_click(row("calm")));
        bool opened = false;
        for (int look = 0; look < 500 && !opened; ++look) {
            opened = js("return document.querySelector('main').innerText.includes('Calm "
                        "words.');") == "true";
            if (std::chrono::steady_clock::now() - clicked > 5s) break;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - clicked);
        ASSERT_TRUE(opened) << "the other message never opened";
        // Within 200 ms; the bound is looser for a machine shared with other builds. Shown
        // whole, the text kept the page from answering for seconds.
        EXPECT_LT(took.count(), 500) << "the other message opened after " << took.count() << " ms";
        std::cerr << id << ": the other message opened in " << took.count() << " ms\n";
    }
    const std::size_t rss_after = web_process_rss_mb();
    EXPECT_LT(rss_after, rss_before + 400) << "before " << rss_before << " MB";
    std::cerr << "web processes " << rss_before << " MB, " << rss_after
              << " MB after both texts\n";
}

// Answering the nested cells: the quote was parsed whole in the page, and the composer did not
// open for minutes. It opens with the body as the reader shows it, says so, and what is sent
// quotes that body.
TEST_F(HostileMail, AReplyToADeeplyNestedMailOpensAtOnce) {
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 1; });
    std::string cells = "<html><body>";
    for (int i = 0; i < 50000; ++i) cells += "<table><tr><td>c";
    for (int i = 0; i < 50000; ++i) cells += "</td></tr></table>";
    cells += "</body></html>";
    seed({.id = "nested", .subject = "Nested cells", .html = cells,
          .date = "Tue, 15 Dec 2026 11:00:00 +0000"});
    add_account();
    start_window();
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("nested", 60s));
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("nested")));
    ASSERT_TRUE(mouse_click(row("nested")));
    ASSERT_TRUE(wait_for(role("button", "Reply"), 30s));

    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(mouse_click(role("button", "Reply")));
    ASSERT_TRUE(wait_for(role("textbox", "Message"), 30s));
    ASSERT_TRUE(wait_for(
        role("alert", "The message is too large or too deeply nested to quote as it was sent: it is "
                      "quoted simplified."),
        30s));
    ASSERT_TRUE(wait_for("document.querySelector('[role=textbox][aria-label=Message]')"
                         ".innerText.includes('ccc')",
                         30s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - clicked);
    // Seconds on a busy machine under the sanitizers (the back end bounds the body for it);
    // parsed whole, it took minutes.
    EXPECT_LT(took.count(), 15000) << "the composer opened after " << took.count() << " ms";
    std::cerr << "the reply opened with its quote in " << took.count() << " ms\n";
    ASSERT_TRUE(fill(role("textbox", "Message"), "Noted."));
    screenshot("nested-cells-reply");
    ASSERT_TRUE(click(role("button", "Send")));

    std::optional<testing::ReceivedMessage> got;
    ASSERT_TRUE(eventually([&] { return (got = sent_with("Re: Nested cells")).has_value(); }, 40s))
        << "the SMTP server received no reply";
    EXPECT_NE(got->data.find("ccc"), std::string::npos);
    EXPECT_LT(got->data.size(), 1'200'000u) << "the reply quoted the body as stored";
}

}  // namespace
}  // namespace wf::e2e
