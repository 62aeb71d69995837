// Triage, contacts and calendar in the window against the private servers: a rule made in the
// editor moves a delivered message on the server, newsletters synced in the background are
// sorted out of the inbox, a snoozed message leaves its folder and comes back when its time has
// come, an event made in the week view reaches the CalDAV server, and a picture of every screen
// is kept.
#include <gtest/gtest.h>

#include <fstream>

#include "app/settings_file.h"
#include "calendar/radicale.h"
#include "core/runtime/runtime.h"
#include "core/triage/snooze.h"
#include "e2e_fixture.h"
#include "platform/shell/shell_rules.h"
#include "platform/window_driver.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/uuid.h"

namespace wf::e2e {
namespace {

namespace fs = std::filesystem;
using platform::shell::js_string_literal;

class TriageFlows : public E2eTest {
  protected:
    // The back end's status forwarders write to the window's event sink until the runtime
    // stops, and a move leaves the operation worker with a status to report every 2 s: they
    // are stopped before the window goes. Under ctest each test is a process of its own.
    void TearDown() override {
        core::runtime::shutdown();
        E2eTest::TearDown();
    }

    // The housekeeping that wakes snoozed mail runs every second instead of every few minutes.
    void quick_housekeeping() {
        auto saved = app::update_settings_json(
            data_dir(), [](AppSettings& s) { s.maintenance_interval_secs = 1; });
        ASSERT_TRUE(saved) << saved.error();
    }

    // The status bar's button, as a user starts a sync.
    bool sync_now() {
        return wait_for(role("button", "Sync now")) && click(role("button", "Sync now"));
    }

    bool show_view(const std::string& label) {
        return wait_for(role("button", label)) && click(role("button", label));
    }

    bool show_tab(const std::string& label) {
        return wait_for(role("tab", label)) && click(role("tab", label));
    }

    // The message's row in the list (the reader may still show the message itself).
    static Locator list_row(const std::string& email_id) {
        return css("[data-email-id=\"" + email_id + "\"][role=option]");
    }

    // How many of the account's stored messages carry the category.
    std::int64_t stored_in_category(const std::string& category) {
        auto db = storage::open_database(database());
        if (!db) return -1;
        auto n =
            storage::query_row(*db, "SELECT count(*) FROM email_categories WHERE category = ?1",
                               {category}, [](const storage::Row& r) { return r.i64(0); });
        return n ? *n : -1;
    }

    // The category stored for the message, none without one.
    std::optional<std::string> category_of(const std::string& email_id) {
        auto db = storage::open_database(database());
        if (!db) return std::nullopt;
        auto word =
            storage::query_row(*db, "SELECT category FROM email_categories WHERE email_id = ?1",
                               {email_id}, [](const storage::Row& r) { return r.text(0); });
        if (!word) return std::nullopt;
        return *word;
    }

    // The stored message's wake time, none once the housekeeping has woken it.
    std::optional<bool> snoozed(const std::string& email_id) {
        auto db = storage::open_database(database());
        auto id = Uuid::parse(email_id);
        if (!db || !id) return std::nullopt;
        auto e = storage::get_email_by_id(*db, *id);
        if (!e) return std::nullopt;
        return e->snooze_until.has_value();
    }
};

TEST_F(TriageFlows, ARuleMadeInTheEditorMovesADeliveredMessageOnTheServer) {
    create_mailbox("Receipts");
    seed({.id = "invoice", .subject = "Your invoice 1041", .from = "Shop <billing@shop.example>"});
    seed({.id = "friend", .subject = "Dinner on Friday?"});
    add_account();
    start_window();
    ASSERT_TRUE(sync_now());
    ASSERT_TRUE(stored_id("invoice", 30s).has_value()) << "the inbox never synced";
    ASSERT_TRUE(stored_id("friend", 30s).has_value());
    std::optional<std::string> receipts;
    ASSERT_TRUE(
        testing::pump_until([&] { return (receipts = folder_id("Receipts")).has_value(); }, 30s));

    ASSERT_TRUE(show_view("Triage"));
    ASSERT_TRUE(show_tab("Rules"));
    ASSERT_TRUE(wait_for_text("No rules yet."));
    ASSERT_TRUE(click(role("button", "New rule")));
    ASSERT_TRUE(wait_for(css("#tri-rule-name")));
    ASSERT_TRUE(fill(css("#tri-rule-name"), "Receipts"));
    ASSERT_TRUE(fill(role("textbox", "Text of condition 1"), "billing@shop.example"));
    ASSERT_TRUE(fill(role("combobox", "Folder of action 1"), *receipts));
    ASSERT_TRUE(click(role("button", "Add an action")));
    ASSERT_TRUE(fill(role("combobox", "Action 2"), "MarkRead"));
    screenshot("triage-rule-editor");
    ASSERT_TRUE(click(role("button", "Save rule")));
    ASSERT_TRUE(wait_for_text("The rule Receipts was saved."));
    ASSERT_TRUE(wait_for(role("button", "Edit the rule Receipts")));

    ASSERT_TRUE(click(role("button", "Run the rules on this account now")));
    // The outcome is shown (its number counts a moved message again in the folder it reached).
    ASSERT_TRUE(wait_for_text("The rules acted on ", 30s));
    screenshot("triage-rules");

    // The operation worker carries the move to the server: the receipt is in Receipts, read,
    // and the friend's message stays in the inbox.
    std::map<std::string, testing::ServerMessage> moved;
    EXPECT_TRUE(testing::pump_until(
        [&] {
            moved = server("Receipts");
            return moved.count("invoice") == 1 && server("INBOX").count("invoice") == 0;
        },
        30s))
        << "the move never reached the server";
    EXPECT_TRUE(moved["invoice"].seen);
    EXPECT_EQ(server("INBOX").count("friend"), 1u);
}

// A new user's mailbox of 3,000 messages with newsletters among them: the engine's first cycle
// and, once its start-up quiet time is over, the sync the push watcher asks for sort them into
// the Newsletters view without the user asking for a sync or a scan. The server keeps them in
// the inbox: the shield only files them here.
TEST_F(TriageFlows, NewslettersSyncedInTheBackgroundAreSortedOut) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(3000, 11));
    for (int i = 1; i <= 14; ++i)
        seed({.id = "digest-" + std::to_string(i),
              .subject = "Garden digest " + std::to_string(i),
              .from = "Garden Club <newsletter@garden.example>",
              .date = newer_than_corpus(10)});  // listed first
    add_account();
    start_window();
    const auto started = std::chrono::steady_clock::now();
    const auto last = stored_id("digest-14", 120s);
    ASSERT_TRUE(last) << "the first cycle never synced the inbox";
    // The pass sorts its new mail in UID order: the last seeded one comes last.
    ASSERT_TRUE(testing::pump_until([&] { return category_of(*last) == "newsletter"; }, 60s))
        << "the background cycle sorted " << stored_in_category("newsletter") << " newsletters";
    // The corpus's newest 2,000 hold a few hundred newsletters of their own.
    EXPECT_GT(stored_in_category("newsletter"), 100);

    ASSERT_TRUE(show_view("Triage"));
    ASSERT_TRUE(wait_for(role("tab", "Newsletters", false)));
    ASSERT_TRUE(wait_for_text("Garden digest 14"));
    const std::int64_t sorted = stored_in_category("newsletter");
    EXPECT_TRUE(wait_for_text(std::to_string(sorted) + " messages, "))
        << text_of(css("#tri-cat-panel"));
    screenshot("triage-newsletters-background");
    EXPECT_EQ(call_count("trigger_sync") + call_count("sync_folder") +
                  call_count("scan_inbox_for_shield"),
              0u);  // the user asked for nothing

    // Pushes in the engine's first 30 s are passed over; after that IDLE brings new mail at once.
    const auto quiet_until = started + 35s;
    if (std::chrono::steady_clock::now() < quiet_until)
        idle(std::chrono::duration_cast<std::chrono::milliseconds>(
            quiet_until - std::chrono::steady_clock::now()));
    seed({.id = "digest-late",
          .subject = "Garden digest late",
          .from = "Garden Club <newsletter@garden.example>",
          .date = newer_than_corpus(70)});
    const auto late = stored_id("digest-late", 30s);
    ASSERT_TRUE(late) << "the push never brought the new message";
    EXPECT_TRUE(testing::pump_until([&] { return category_of(*late) == "newsletter"; }, 30s));
    EXPECT_EQ(stored_in_category("newsletter"), sorted + 1);
    ASSERT_TRUE(show_tab("Rules"));
    ASSERT_TRUE(show_tab("Categories"));
    EXPECT_TRUE(wait_for_text("Garden digest late"));
    EXPECT_EQ(call_count("trigger_sync") + call_count("sync_folder"), 0u);
    EXPECT_EQ(server("INBOX").count("digest-late"), 1u);
    EXPECT_EQ(server("INBOX").count("digest-1"), 1u);
}

TEST_F(TriageFlows, ASnoozedMessageLeavesItsFolderAndComesBack) {
    seed({.id = "later", .subject = "Read me later"});
    add_account();
    quick_housekeeping();
    start_window();
    ASSERT_TRUE(sync_now());
    const auto id = stored_id("later", 30s);
    ASSERT_TRUE(id.has_value()) << "the inbox never synced";
    ASSERT_TRUE(wait_for(role("button", "INBOX", false), 30s));
    ASSERT_TRUE(click(role("button", "INBOX", false)));
    ASSERT_TRUE(wait_for(email_row(*id), 30s));
    ASSERT_TRUE(click(email_row(*id)));

    ASSERT_TRUE(wait_for(role("button", "Snooze")));
    ASSERT_TRUE(click(role("button", "Snooze")));
    ASSERT_TRUE(wait_for(role("menuitem", "In 5 minutes", false)));
    screenshot("triage-snooze-menu");
    ASSERT_TRUE(click(role("menuitem", "In 5 minutes", false)));
    ASSERT_TRUE(wait_for_text("Snoozed: In 5 minutes."));
    EXPECT_TRUE(wait_for("!(" + list_row(*id).js + ")", 20s)) << "the message stayed in the list";
    EXPECT_EQ(snoozed(*id), std::optional<bool>(true));

    ASSERT_TRUE(show_view("Triage"));
    ASSERT_TRUE(show_tab("Snoozed"));
    ASSERT_TRUE(wait_for_text("Read me later"));
    screenshot("triage-snoozed");

    // Five minutes pass in two seconds: the snooze is applied again as if it had been chosen
    // five minutes ago, and the housekeeping wakes it when that time comes.
    {
        auto db = storage::open_database(database());
        ASSERT_TRUE(db);
        Instant earlier = Instant::now();
        earlier.unix_seconds -= 5 * 60 - 2;
        ASSERT_TRUE(triage::apply_snooze(*db, *Uuid::parse(*id),
                                         triage::SnoozeDuration::FiveMinutes, earlier));
    }
    ASSERT_TRUE(
        testing::pump_until([&] { return snoozed(*id) == std::optional<bool>(false); }, 20s))
        << "the housekeeping never woke the message";
    ASSERT_TRUE(click(role("button", "Refresh")));
    ASSERT_TRUE(wait_for_text("Nothing is snoozed."));
    ASSERT_TRUE(click(role("button", "INBOX", false)));
    EXPECT_TRUE(wait_for(list_row(*id), 20s)) << "the message never came back to the inbox";
}

TEST_F(TriageFlows, AnEventMadeInTheWeekViewIsOnTheCalendarServer) {
    // The calendar signs in with the account's address.
    testing::Radicale radicale({}, kEmail);
    ASSERT_TRUE(radicale.make_calendar("team"));
    // Both test CAs are trusted: the mail servers' and the calendar server's.
    const fs::path bundle = home() / "ca-bundle.pem";
    {
        std::ofstream out(bundle);
        out << testing::read_file(dovecot().ca_file()) << "\n"
            << testing::read_file(radicale.ca_file()) << "\n";
    }
    testing::ScopedEnv ca("SSL_CERT_FILE", bundle.c_str());
    add_account();
    start_window();

    ASSERT_TRUE(show_view("Calendar"));
    ASSERT_TRUE(click(role("button", "Calendar services")));
    ASSERT_TRUE(wait_for(css(".cal-service select")));
    ASSERT_TRUE(fill(css(".cal-service select"), "CalDav"));
    ASSERT_TRUE(wait_for(role("textbox", "CalDAV address")));
    ASSERT_TRUE(
        fill(role("textbox", "CalDAV address"), radicale.url("/" + std::string(kEmail) + "/")));
    ASSERT_TRUE(click(css(".cal-service button[type=submit]")));
    ASSERT_TRUE(wait_for_text("Saved. Sync to fetch the calendars."));
    ASSERT_TRUE(click(css("#cal-sync")));
    ASSERT_TRUE(wait_for_text("Calendars are up to date.", 30s));
    ASSERT_TRUE(wait_for(css(".cal-cals li")));

    // Ten o'clock on the first day of the week shown.
    ASSERT_TRUE(click(css(".cal-daycol .cal-slot[data-slot$='T10']")));
    ASSERT_TRUE(wait_for(css("#cal-ev-title")));
    ASSERT_TRUE(fill(css("#cal-ev-title"), "Planning meeting"));
    ASSERT_TRUE(fill(css("#cal-ev-where"), "Room 4"));
    screenshot("calendar-event-form");
    ASSERT_TRUE(click(css(".cal-form button[type=submit]")));
    ASSERT_TRUE(wait_for_text("“Planning meeting” was added to the calendar.", 30s));
    ASSERT_TRUE(wait_for(css(".cal-event")));
    EXPECT_NE(text_of(css(".cal-event")).find("Planning meeting"), std::string::npos);
    screenshot("calendar-week");

    // Another client sees it on the server.
    std::string held;
    EXPECT_TRUE(testing::pump_until(
        [&] {
            std::error_code ec;
            for (const auto& f : fs::directory_iterator(radicale.calendar_dir("team"), ec)) {
                const std::string text = testing::read_file(f.path());
                if (text.find("SUMMARY:Planning meeting") != std::string::npos) held = text;
            }
            return !held.empty();
        },
        20s))
        << "the event never reached the calendar server";
    EXPECT_NE(held.find("LOCATION:Room 4"), std::string::npos) << held;

    ASSERT_TRUE(click(role("tab", "Month")));
    ASSERT_TRUE(wait_for(css(".cal-chip")));
    screenshot("calendar-month");
}

TEST_F(TriageFlows, EveryScreenIsKeptAsAPicture) {
    seed({.id = "news",
          .subject = "This week in gardening",
          .from = "Garden News <news@garden.example>"});
    const std::string account = add_account();
    // A contact as an import leaves it (the file dialog is the system's, not the page's).
    auto imported =
        invoke("import_contacts_vcard",
               R"({"accountId":")" + account +
                   R"(","vcfContent":"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Garden News\r\n)"
                   R"(EMAIL:news@garden.example\r\nORG:Garden Press\r\nEND:VCARD\r\n"})");
    ASSERT_TRUE(imported.ok) << imported.body;
    start_window();
    ASSERT_TRUE(sync_now());
    ASSERT_TRUE(stored_id("news", 30s).has_value());

    ASSERT_TRUE(show_view("Triage"));
    ASSERT_TRUE(wait_for(role("tab", "Newsletters", false)));
    screenshot("triage-categories");
    const std::pair<const char*, const char*> tabs[] = {{"Daily rollup", "triage-rollup"},
                                                        {"Blocked senders", "triage-blocked"},
                                                        {"Inbox shield", "triage-shield"}};
    for (const auto& [tab, picture] : tabs) {
        ASSERT_TRUE(show_tab(tab));
        idle(300ms);  // the pane's first read
        screenshot(picture);
    }
    ASSERT_TRUE(click(role("button", "Diagnostics")));
    ASSERT_TRUE(wait_for_text("What the shield sees", 30s));
    screenshot("triage-shield-report");

    ASSERT_TRUE(show_view("Contacts"));
    ASSERT_TRUE(wait_for(role("listbox", "Contacts"), 20s));
    ASSERT_TRUE(click(css(".con-row")));
    ASSERT_TRUE(wait_for(css(".con-card")));
    ASSERT_TRUE(wait_for_text("Mail with this contact"));
    screenshot("contacts");

    // Dark theme too.
    ASSERT_TRUE(js("document.documentElement.dataset.theme = 'dark'; return true;") == "true");
    ASSERT_TRUE(show_view("Calendar"));
    ASSERT_TRUE(wait_for(css(".cal-week")));
    screenshot("calendar-week-dark");
    ASSERT_TRUE(show_view("Triage"));
    ASSERT_TRUE(wait_for(role("tab", "Newsletters", false)));
    screenshot("triage-categories-dark");
}

}  // namespace
}  // namespace wf::e2e
