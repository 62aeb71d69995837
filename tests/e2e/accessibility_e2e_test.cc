// Every screen of the real window through axe-core, run inside the page as WebKit lays it out, in
// the light and the dark theme: unlike the component tests (jsdom lays nothing out), colour
// contrast is measured here on the colours the user sees.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e_fixture.h"

// After the fixture: X11 defines names (None, Status) that clash with the project's.
#include <X11/keysym.h>

namespace wf::e2e {
namespace {

std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Accessibility : public E2eTest {
  protected:
    // Loads axe-core into the page once; its script comes from the front end's locked packages.
    bool load_axe() {
        if (js("return typeof window.axe === 'object';") == "true") return true;
        const std::string script = read_whole(WF_AXE_SCRIPT);
        if (script.empty()) {
            ADD_FAILURE() << "axe-core is not at " << WF_AXE_SCRIPT;
            return false;
        }
        return js(script + "\n;return typeof window.axe === 'object';") == "true";
    }

    // The serious and critical violations on the screen as it is now, one line each (rule,
    // what it asks, where), as JSON text; "[]" when there are none. The mail body's frame is
    // left out: it holds the sender's HTML, sandboxed without scripts.
    std::string violations() {
        if (!load_axe()) return "axe not loaded";
        return js(R"JS(
const r = await axe.run(document, {
  iframes: false,
  elementRef: true,
  resultTypes: ['violations'],
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
});
// A tree item that holds its subtree (an account and its folders) is named by its label alone;
// its visible text is the whole subtree, which the label-in-name rule cannot expect in the name.
const holdsItsSubtree = (v, n) => v.id === 'label-content-name-mismatch' &&
  n.element?.matches('[role=treeitem]') && n.element.querySelector(':scope > [role=group]');
return r.violations
  .filter((v) => v.impact === 'serious' || v.impact === 'critical')
  .flatMap((v) => v.nodes.filter((n) => !holdsItsSubtree(v, n)).map((n) => `${v.id}: ${v.help} at ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`));
)JS");
    }

    bool show(const std::string& label) {
        return wait_for(role("button", label)) && click(role("button", label));
    }
    bool show_tab(const std::string& label) {
        return wait_for(role("tab", label)) && click(role("tab", label));
    }

    void expect_clean(const std::string& screen, const std::string& theme) {
        idle(300ms);  // the screen's first reads and their rows
        EXPECT_EQ(violations(), "[]") << screen << " in the " << theme << " theme";
    }
};

TEST_F(Accessibility, EveryScreenHasNoSeriousViolationsInEitherTheme) {
    seed({.id = "plain", .subject = "Minutes of the meeting", .text = "See you on Thursday."});
    seed({.id = "news",
          .subject = "This week in gardening",
          .from = "Garden News <news@garden.example>"});
    add_account();
    start_window();
    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("plain", 60s).has_value());
    ASSERT_TRUE(stored_id("news", 60s).has_value());

    for (const std::string theme : {"light", "dark"}) {
        ASSERT_TRUE(js("document.documentElement.dataset.theme = '" + theme + "'; return true;") ==
                    "true");

        ASSERT_TRUE(wait_for(folder("INBOX")));
        ASSERT_TRUE(click(folder("INBOX")));
        ASSERT_TRUE(wait_for(row("plain")));
        expect_clean("the inbox", theme);
        ASSERT_TRUE(click(row("plain")));
        ASSERT_TRUE(wait_for(css("article")));
        expect_clean("the reader", theme);

        ASSERT_TRUE(show("Compose"));
        ASSERT_TRUE(wait_for(role("textbox", "Subject", false)));
        expect_clean("the composer", theme);
        press({XK_Escape});

        for (const char* view :
             {"Scheduled", "Read receipts", "Signatures and templates", "Contacts", "Calendar",
              "Keys", "AI", "SMS", "Statistics", "Logs", "Updates"}) {
            ASSERT_TRUE(show(view)) << view;
            expect_clean(view, theme);
        }
        ASSERT_TRUE(show("Triage"));
        for (const char* tab : {"Categories", "Daily rollup", "Snoozed", "Blocked senders", "Rules",
                                "Inbox shield"}) {
            ASSERT_TRUE(show_tab(tab)) << tab;
            expect_clean(std::string("Triage, ") + tab, theme);
        }
        ASSERT_TRUE(show("Settings"));
        expect_clean("Settings", theme);
        press({XK_Escape});
    }
}

}  // namespace
}  // namespace wf::e2e
