// Adding an account with a wrong password, typed into the form key by key as a user does it: the
// form says what is wrong before anything is stored, the account can still be saved, the sidebar
// then offers "Sign in again", and once the password is mended the inbox (a generated one of
// 3,000 messages) syncs without "Sync now".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "support/damaged_database.h"

namespace wf::e2e {
namespace {

using Accounts = E2eTest;

// The window started on a database it must not open says so instead of showing mail: what was
// found, where the file is, that it was left untouched and how to start afresh with the old file
// kept; the file is byte for byte as it was when the program has ended. The settings name an
// account, as a user's do once one was added.
class DamagedDatabase : public E2eTest {
  protected:
    void expect_explained_and_untouched(const std::string& found, const std::string& picture) {
        change_settings([](AppSettings& s) {
            s.templates_seeded = true;
            s.default_account_id = Uuid::parse("5c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f").value();
        });
        const std::string before = testing::read_file(database());
        WindowOptions options;
        options.wait_shown = false;
        start_window(options);
        ASSERT_TRUE(eventually([&] { return window_visible(); }, 30s));
        for (const std::string& text :
             {std::string("Wrenfold cannot open its database"), found, database().string(),
              std::string("Wrenfold has left this file untouched"),
              std::string("To start afresh and keep the old file"),
              std::string("rename wrenfold.db to wrenfold.db.damaged")})
            EXPECT_TRUE(wait_for_text(text)) << text;
        screenshot(picture);
        end_window();
        EXPECT_TRUE(testing::read_file(database()) == before);
    }
};

TEST_F(DamagedDatabase, AMalformedFileIsExplainedAndLeftAsItWas) {
    testing::make_malformed_database(database());
    expect_explained_and_untouched("is damaged (database disk image is malformed)",
                                   "database-malformed");
}

TEST_F(DamagedDatabase, AnEmptiedFileIsExplainedAndLeftAsItWas) {
    testing::write_file(database(), "");
    expect_explained_and_untouched("is empty, though Wrenfold has stored them in it before",
                                   "database-emptied");
}

TEST_F(Accounts, AWrongPasswordIsShownAtOnceAndMendedFromTheSidebar) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(3000));
    seed({.id = "welcome", .subject = "Welcome aboard", .date = "Wed, 16 Dec 2099 09:00:00 +0000"});
    // No cycle of the engine syncs at start: what syncs does so because the window asked.
    ASSERT_NO_FATAL_FAILURE(change_settings([](AppSettings& s) { s.sync_on_startup = false; }));
    start_window();
    focus_window();

    ASSERT_TRUE(wait_for(role("button", "Add account")));
    ASSERT_TRUE(mouse_click(role("button", "Add account")));
    ASSERT_TRUE(wait_for(role("textbox", "E-mail address")));
    ASSERT_NO_FATAL_FAILURE(type_account_form("not-the-password"));
    EXPECT_EQ(js("return document.querySelector('#account-imapSecurity').value;"), R"("Tls")");
    EXPECT_EQ(js("return document.querySelector('#account-smtpSecurity').value;"), R"("StartTls")");
    screenshot("account-form-typed");

    // Adding checks both servers first: the refusal is shown, in words that say what to change,
    // and nothing is stored yet.
    ASSERT_TRUE(mouse_click(role("button", "Add")));
    ASSERT_TRUE(
        wait_for_text("Incoming mail (IMAP) failed: The server refused the user name or "
                      "password",
                      30s));
    ASSERT_TRUE(wait_for(role("button", "Save anyway"), 30s));
    EXPECT_TRUE(wait_for("document.activeElement?.id === 'account-password'", 5s))
        << "the password field should have the focus";
    EXPECT_EQ(call_count("add_account"), 0u);
    screenshot("account-check-failed");

    // Saved as it is: the first sync runs at once, the server refuses it, and the sidebar says
    // so where the account is.
    ASSERT_TRUE(mouse_click(role("button", "Save anyway")));
    ASSERT_TRUE(wait_for_text(std::string(kEmail) + " was added."));
    const std::string sign_in_again = std::string("Sign in again to ") + kEmail;
    ASSERT_TRUE(wait_for(role("button", sign_in_again), 30s))
        << "the sidebar never offered to sign in again";
    EXPECT_TRUE(exists(role("status", "Paused: the server refused the sign-in")));
    EXPECT_FALSE(stored_id("welcome", 0ms).has_value());
    screenshot("sidebar-sign-in-again");

    // The password typed again: the account syncs at once, without "Sync now".
    ASSERT_TRUE(mouse_click(role("button", sign_in_again)));
    ASSERT_TRUE(wait_for(role("textbox", "New password")));
    EXPECT_TRUE(wait_for("document.activeElement?.id === 'new-password'", 5s));
    type(kPassword);
    EXPECT_TRUE(wait_for("document.querySelector('#new-password')?.value === " +
                         nlohmann::json(kPassword).dump()));
    screenshot("new-password-typed");
    type("\n");
    ASSERT_TRUE(stored_id("welcome", 120s).has_value()) << "the account never synced";
    EXPECT_TRUE(eventually([&] { return !exists(role("button", sign_in_again)); }, 30s))
        << "the sidebar still asks to sign in again";
    EXPECT_TRUE(eventually([&] { return !exists(css(".failure-banner")); }, 10s))
        << "the refused pass's failure is still shown";
    EXPECT_EQ(call_count("trigger_sync"), 0u);
    EXPECT_GE(call_count("trigger_sync_account"), 2u);

    ASSERT_TRUE(wait_for(role("button", "INBOX", false), 30s));
    ASSERT_TRUE(mouse_click(role("button", "INBOX", false)));
    ASSERT_TRUE(wait_for(row("welcome"), 30s));
    screenshot("inbox-after-sign-in");
    // The mended password is the one kept: a check of the stored account signs in to both.
    auto listed = invoke("list_accounts");
    ASSERT_TRUE(listed.ok) << listed.body;
    const auto accounts = nlohmann::json::parse(listed.body);
    ASSERT_EQ(accounts.size(), 1u);
    auto check =
        invoke("verify_account", nlohmann::json{{"accountId", accounts[0].at("id")}}.dump());
    ASSERT_TRUE(check.ok) << check.body;
    EXPECT_EQ(nlohmann::json::parse(check.body).at("imap_ok"), true) << check.body;
    EXPECT_EQ(nlohmann::json::parse(check.body).at("smtp_ok"), true) << check.body;
}

}  // namespace
}  // namespace wf::e2e
