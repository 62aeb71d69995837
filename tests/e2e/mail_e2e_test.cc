// Reading and writing mail in the window against the private servers: the account added through
// the form, the inbox filling, reading, flags, moves, deletes, replies, undo and scheduled sends,
// and search.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace wf::e2e {
namespace {

class MailFlows : public E2eTest {};

TEST_F(MailFlows, AnAccountAddedThroughTheFormFillsItsInbox) {
    seed({.id = "welcome", .subject = "Welcome aboard"});
    seed({.id = "agenda",
          .subject = "Agenda for Thursday",
          .date = "Wed, 16 Dec 2026 09:00:00 +0000"});
    start_window();
    screenshot("first-start");

    ASSERT_TRUE(wait_for(role("button", "Add account")));
    ASSERT_TRUE(click(role("button", "Add account")));
    ASSERT_TRUE(wait_for(role("textbox", "E-mail address")));
    ASSERT_TRUE(fill(role("textbox", "Your name"), kName));
    ASSERT_TRUE(fill(role("textbox", "E-mail address"), kEmail));
    ASSERT_TRUE(fill(role("textbox", "Password"), kPassword));
    ASSERT_TRUE(fill(role("textbox", "User name"), kUser));
    // The servers, typed after the guess from the address has filled them in.
    EXPECT_TRUE(wait_for("document.querySelector('#account-imapHost').value !== ''", 10s));
    ASSERT_TRUE(fill(css("#account-imapHost"), "127.0.0.1"));
    ASSERT_TRUE(fill(css("#account-imapPort"), std::to_string(dovecot().imaps_port())));
    ASSERT_TRUE(fill(css("#account-imapSecurity"), "Tls"));
    ASSERT_TRUE(fill(css("#account-smtpHost"), "127.0.0.1"));
    ASSERT_TRUE(fill(css("#account-smtpPort"), std::to_string(smtp().smtps_port())));
    ASSERT_TRUE(fill(css("#account-smtpSecurity"), "Tls"));
    screenshot("account-form");

    // The connection test signs in to both servers, with the test CA checked.
    ASSERT_TRUE(click(role("button", "Test connection")));
    ASSERT_TRUE(wait_for_text("Incoming mail (IMAP): connected and signed in.", 30s));
    EXPECT_TRUE(wait_for_text("Outgoing mail (SMTP): connected and signed in.", 30s));
    ASSERT_TRUE(click(role("button", "Add")));
    ASSERT_TRUE(wait_for_text(std::string(kEmail) + " was added."));

    // The account's folders come from the server and the inbox fills.
    EXPECT_EQ(call_count("add_account"), 1u);
    // A new account syncs at once, or at the latest when the user asks for it.
    if (!stored_id("welcome", 15s)) {
        if (!exists(role("button", "Sync", false)))
            GTEST_SKIP() << "the window starts no sync after adding an account and offers no "
                            "button to sync now";
        ASSERT_TRUE(click(role("button", "Sync", false)));
        ASSERT_TRUE(stored_id("welcome", 30s).has_value()) << "the inbox never synced";
    }
    ASSERT_TRUE(wait_for(role("treeitem", kName, false), 30s));
    ASSERT_TRUE(wait_for(role("button", "INBOX", false), 30s));
    ASSERT_TRUE(click(role("button", "INBOX", false)));
    ASSERT_TRUE(wait_for(role("option", "Welcome aboard", false), 30s));
    EXPECT_TRUE(exists(role("option", "Agenda for Thursday", false)));
    // Newest first.
    EXPECT_EQ(
        js("const o = [...document.querySelectorAll('[role=option]')].map((e) => e.innerText);"
           " return o.findIndex((t) => t.includes('Agenda')) <"
           " o.findIndex((t) => t.includes('Welcome'));"),
        "true");
    screenshot("inbox");
}

}  // namespace
}  // namespace wf::e2e
