// The mail client without a mouse: every step is a key pressed on the X server (XTest) into the
// focused window, and the servers show the outcome.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

// Xlib last: its macros clash with ordinary names.
#include <X11/keysym.h>

namespace wf::e2e {
namespace {

class KeyboardOnly : public E2eTest {
  protected:
    // How the element and its two nearest ancestors are drawn where focus shows (outline,
    // shadow, border); "" when it is absent.
    std::string look(const Locator& element) {
        return js("const a = (" + element.js +
                  "); if (!a) return ''; const out = [];"
                  " for (let el = a, i = 0; el && i < 3; el = el.parentElement, i++) {"
                  " const s = getComputedStyle(el); out.push([s.outlineStyle, s.outlineWidth,"
                  " s.outlineColor, s.boxShadow, s.borderColor].join(' ')); }"
                  " return out.join(';');");
    }
    // Tabs forward until the element has the focus (at most `limit` presses); arriving there
    // must change how it is drawn, so the user sees where the keys go.
    bool tab_to(const Locator& element, int limit = 15) {
        // A field may take the focus by itself (an answer's body does once its form is there):
        // a look read after that is no look without the focus.
        std::string before = focused(element) ? std::string() : look(element);
        if (focused(element)) before.clear();
        for (int i = 0; i < limit; ++i) {
            if (focused(element)) break;
            // Each Tab must have landed before the next is pressed: on a loaded machine a quick
            // series would run past the field before the focus is seen there.
            js("window.__tabFrom = document.activeElement; return true;");
            press({XK_Tab});
            (void)wait_for("document.activeElement !== window.__tabFrom", 3s);
        }
        if (!focused(element)) return false;
        if (before.size() > 2)
            EXPECT_NE(look(element), before) << element.what << " shows no focus";
        return true;
    }
    std::string open_id() {
        const std::string r =
            js("const a = document.querySelector('main article[data-email-id]');"
               " return a ? a.dataset.emailId : '';");
        return r.size() >= 2 ? r.substr(1, r.size() - 2) : "";
    }
};

TEST_F(KeyboardOnly, ReadReplyArchiveSearchAndCompose) {
    seed({.id = "kread", .subject = "Status report", .date = "Wed, 16 Dec 2026 09:00:00 +0000"});
    seed(
        {.id = "karchive", .subject = "Old newsletter", .date = "Tue, 15 Dec 2026 09:00:00 +0000"});
    seed({.id = "kfind",
          .subject = "Holiday plans",
          .text = "The walrus sanctuary opens in June.",
          .date = "Mon, 14 Dec 2026 09:00:00 +0000"});
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 1; });
    // Synced before the window starts: it opens on the filled inbox.
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(wait_for(row("kread")));
    ASSERT_TRUE(wait_for(row("kfind")));
    focus_window();

    // Read: down and back up to the newest, open it.
    press({XK_j});
    press({XK_k});
    press({XK_Return});
    ASSERT_TRUE(eventually([&] { return open_id() == stored_id("kread", 0ms); }, 10s))
        << "Enter did not open the newest message";
    EXPECT_TRUE(eventually([&] { return server("INBOX")["kread"].seen; }));
    // Star it, and mark it unread and read again.
    press({XK_s});
    EXPECT_TRUE(eventually([&] { return server("INBOX")["kread"].flagged; }))
        << "s did not star the message";
    press({XK_u});
    EXPECT_TRUE(eventually([&] { return !server("INBOX")["kread"].seen; }))
        << "u did not mark the message unread";
    press({XK_u});
    EXPECT_TRUE(eventually([&] { return server("INBOX")["kread"].seen; }));

    // ? lists the keys; Escape closes the list.
    type("?");
    const Locator help = role("dialog", "Keyboard shortcuts");
    ASSERT_TRUE(wait_for(help, 5s)) << "? showed no help";
    for (const char* line : {"Next message", "Archive", "Reply all", "Search", "Send"})
        EXPECT_NE(text_of(help).find(line), std::string::npos) << "the help lacks " << line;
    press({XK_Escape});
    ASSERT_TRUE(wait_for("!(" + help.js + ")", 5s)) << "Escape did not close the help";

    // Reply: r, type, Ctrl+Enter.
    press({XK_r});
    ASSERT_TRUE(wait_for(role("textbox", "Message")));
    ASSERT_TRUE(tab_to(role("textbox", "Message"))) << "the reply's text cannot be reached";
    type("On it.");
    press({XK_Control_L, XK_Return});
    std::optional<testing::ReceivedMessage> reply;
    ASSERT_TRUE(
        eventually([&] { return (reply = sent_with("Re: Status report")).has_value(); }, 30s))
        << "the reply was not sent";
    EXPECT_NE(reply->data.find("On it."), std::string::npos)
        << "the reply's text did not arrive as typed:\n"
        << reply->data;
    screenshot("keyboard-after-reply");

    // Archive: the next message, opened and archived with e.
    ASSERT_TRUE(wait_for("!document.querySelector('[role=textbox][aria-label=\"Message\"]')"))
        << "the composer stayed open after sending";
    // The keys go on from the list.
    EXPECT_TRUE(eventually([&] { return focused(css("[role=listbox].rows")); }, 5s))
        << "the list did not take the focus back from the composer; the focus is on "
        << js("const a = document.activeElement; return a ? a.outerHTML.slice(0, 200) : '';");
    press({XK_j});
    press({XK_Return});
    ASSERT_TRUE(eventually([&] { return open_id() == stored_id("karchive", 0ms); }, 10s));
    press({XK_e});
    // Archived by year, as the back end files it.
    EXPECT_TRUE(eventually([&] {
        return in_archive("karchive") && server("INBOX").count("karchive") == 0;
    })) << "e did not archive the message on the server";

    // Search: / gives the field the focus; the word of a body finds its message.
    press({XK_slash});
    ASSERT_TRUE(eventually([&] { return focused(role("searchbox", "Search mail")); }, 5s));
    type("walrus\n");
    EXPECT_TRUE(eventually([&] { return exists(row("kfind")) && !exists(row("kread")); }, 30s))
        << "search did not find the word";
    screenshot("keyboard-search");

    // Compose: Escape clears the search and leaves the field (the list searched from comes back),
    // c opens the composer, and it stays open.
    press({XK_Escape});
    ASSERT_TRUE(eventually([&] { return !focused(role("searchbox", "Search mail")); }, 5s))
        << "Escape did not leave the search field; the focus is on "
        << js("const a = document.activeElement; return a ? a.outerHTML.slice(0, 200) : '';");
    EXPECT_TRUE(eventually([&] { return exists(row("kread")); }, 10s))
        << "Escape did not bring the list searched from back";
    EXPECT_EQ(js("return document.querySelector('input[type=search]').value;"), "\"\"")
        << "Escape left the words in the search field";
    press({XK_c});
    ASSERT_TRUE(wait_for(role("combobox", "To"), 10s)) << "c opened no composer";
    idle(600ms);
    ASSERT_TRUE(exists(role("combobox", "To"))) << "the composer opened with c closed by itself";
    ASSERT_TRUE(tab_to(role("combobox", "To"))) << "the composer's To field cannot be reached";
    type("carol@example.com");
    ASSERT_TRUE(tab_to(role("textbox", "Subject")));
    type("Keyboard only");
    ASSERT_TRUE(tab_to(role("textbox", "Message")));
    type("Written without a mouse.");
    screenshot("keyboard-compose");
    press({XK_Control_L, XK_Return});
    std::optional<testing::ReceivedMessage> fresh;
    ASSERT_TRUE(eventually([&] { return (fresh = sent_with("Keyboard only")).has_value(); }, 30s))
        << "the new message was not sent";
    EXPECT_EQ(fresh->rcpt_tos, std::vector<std::string>{"carol@example.com"});
    EXPECT_NE(fresh->data.find("Written without a mouse."), std::string::npos)
        << "the new message's text did not arrive as typed:\n"
        << fresh->data;
}

}  // namespace
}  // namespace wf::e2e
