// Triage, contacts and calendar in the window against the private servers: a rule made in the
// editor moves a delivered message on the server, newsletters synced in the background are
// sorted out of the inbox, a snoozed message leaves its folder and comes back when its time has
// come, an event made in the week view reaches the CalDAV server, and a picture of every screen
// is kept.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "app/program/settings_file.h"
#include "calendar/radicale.h"
#include "calendar/vtimezones.h"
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

constexpr WindowSize kSizes[] = {{1400, 900}, {1000, 800}};

// The local date `days` after this week's Monday (weeks run from Monday, as the calendar's do).
CivilDate this_week(int days) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const CivilDate today{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                          static_cast<unsigned>(local.tm_mday)};
    const std::int64_t n = days_from_civil(today);
    const std::int64_t monday = n - (n + 3) % 7;  // 1970-01-01 was a Thursday
    return civil_from_days(monday + days);
}

// "20270302" and "2027-03-02".
std::string ical_day(const CivilDate& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", d.year, d.month, d.day);
    return buf;
}
std::string iso_day(const CivilDate& d) {
    return format_date(d);
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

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
        ASSERT_TRUE(saved) << saved.error().text();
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

    // The window in Warsaw: the calendar's events from New York are shown at another hour
    // there, on the same day. Set before the window starts (its page reads the zone once).
    void in_warsaw() {
        warsaw_ = std::make_unique<testing::ScopedEnv>("TZ", "Europe/Warsaw");
        tzset();
    }

    // Radicale trusted beside Dovecot, and the account's calendar service set as an earlier
    // run left it.
    void use_calendar_server(const testing::Radicale& radicale, const std::string& account) {
        const fs::path bundle = home() / "ca-bundle.pem";
        {
            std::ofstream out(bundle);
            out << testing::read_file(dovecot().ca_file()) << "\n"
                << testing::read_file(radicale.ca_file()) << "\n";
        }
        calendar_ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", bundle.c_str());
        auto configured =
            invoke("set_calendar_config",
                   R"({"accountId":")" + account + R"(","config":{"CalDav":{"url":")" +
                       radicale.url("/" + std::string(kEmail) + "/") + "\"}}}");
        ASSERT_TRUE(configured.ok) << configured.body;
    }

    // The window on the calendar of an account whose service is the server, synced once.
    void open_calendar(const testing::Radicale& radicale) {
        const std::string account = add_account();
        ASSERT_NO_FATAL_FAILURE(use_calendar_server(radicale, account));
        start_window();
        ASSERT_TRUE(show_view("Calendar"));
        ASSERT_TRUE(wait_for(css(".cal-week")));
        ASSERT_TRUE(sync_calendar());
    }

    // The calendar's Sync button, as a user fetches what other clients wrote.
    bool sync_calendar() {
        return pointer_click(css("#cal-sync")) && wait_for_text("Calendars are up to date.", 30s) &&
               wait_for("!document.querySelector('#cal-sync').disabled", 10s);
    }

    // The days (YYYY-MM-DD) of the grid shown whose events have this title: the week's day
    // columns or the month's cells.
    std::vector<std::string> days_with(const std::string& title) {
        const std::string list =
            js("const t = " + js_string_literal(title) +
               "; return [...document.querySelectorAll('.cal-daycol, .cal-cell')]"
               ".filter((d) => [...d.querySelectorAll('.cal-event strong, .cal-chip')]"
               ".some((e) => e.textContent.includes(t))).map((d) => d.dataset.day).join(' ');");
        std::vector<std::string> out;
        std::string text = list.size() >= 2 ? list.substr(1, list.size() - 2) : "";
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            if (end > at) out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    // Of `days`, those the grid shown has a place for.
    std::vector<std::string> on_grid(const std::vector<CivilDate>& days) {
        std::vector<std::string> out;
        for (const auto& d : days)
            if (exists(css("[data-day='" + iso_day(d) + "']"))) out.push_back(iso_day(d));
        return out;
    }

    // How many events lie under the open dialog, and how many of those are drawn over it.
    std::pair<int, int> events_under_dialog() {
        const std::string both = js(R"(
            const dialog = document.querySelector('.cal-form').getBoundingClientRect();
            let under = 0, over = 0;
            for (const e of document.querySelectorAll('.cal-event, .cal-chip')) {
              const r = e.getBoundingClientRect();
              const left = Math.max(r.left, dialog.left), right = Math.min(r.right, dialog.right);
              const top = Math.max(r.top, dialog.top), bottom = Math.min(r.bottom, dialog.bottom);
              if (right - left < 2 || bottom - top < 2) continue;
              under++;
              const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
              if (!document.querySelector('.cal-form').contains(hit)) over++;
            }
            return under + ' ' + over;)");
        int under = -1, over = -1;
        if (std::sscanf(both.c_str(), "\"%d %d\"", &under, &over) != 2) return {-1, -1};
        return {under, over};
    }

    // Pictures of the screen as it is now at both sizes in both themes, NAME-1400x900-light.png
    // and so on; `ready` must hold in each first. The window ends at the first size, light.
    void pictures(const std::string& name, const std::string& ready = "true") {
        for (const WindowSize size : kSizes) {
            EXPECT_TRUE(resize(size)) << name;
            for (const char* theme : {"light", "dark"}) {
                js(std::string("document.documentElement.dataset.theme = '") + theme +
                   "'; return true;");
                idle(250ms);
                EXPECT_TRUE(wait_for(ready, 5s)) << name << " is not ready: " << ready;
                screenshot(name + "-" + std::to_string(size.width) + "x" +
                           std::to_string(size.height) + "-" + theme);
            }
        }
        js("document.documentElement.dataset.theme = 'light'; return true;");
        resize(kSizes[0]);
    }

    std::unique_ptr<testing::ScopedEnv> warsaw_, calendar_ca_;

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
    // Done: the sync it asked for has run.
    EXPECT_TRUE(
        wait_for("!document.body.innerText.includes('Saved. Sync to fetch the calendars.')", 5s));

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

// Another client's weekly event from New York (Tuesday and Thursday at 14:00 there, six times,
// next week's Thursday taken out) shows on each of its days in the week and the month; its
// occurrence opens the whole series in its own zone, and the dialog is never drawn under the
// events.
TEST_F(TriageFlows, ARepeatingEventFromAnotherClientShowsOnEachOfItsDays) {
    in_warsaw();
    testing::Radicale radicale({}, kEmail);
    ASSERT_TRUE(radicale.make_calendar("team"));
    const CivilDate tuesday = this_week(1);
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Another client//EN\r\n" +
        std::string(testing::kNewYorkVtimezone) +
        "BEGIN:VEVENT\r\nUID:planning@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
        "DTSTART;TZID=America/New_York:" +
        ical_day(tuesday) +
        "T140000\r\n"
        "DTEND;TZID=America/New_York:" +
        ical_day(tuesday) +
        "T150000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=6\r\n"
        "EXDATE;TZID=America/New_York:" +
        ical_day(this_week(10)) +
        "T140000\r\n"
        "SUMMARY:Planning \xC5\xBB\xC3\xB3\xC5\x82w\r\nLOCATION:Room 4\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    auto put = radicale.curl("PUT", "/" + std::string(kEmail) + "/team/planning.ics", ics,
                             {"Content-Type: text/calendar"});
    ASSERT_EQ(put.out.substr(0, 3), "201") << put.out;
    ASSERT_NO_FATAL_FAILURE(open_calendar(radicale));
    ASSERT_TRUE(wait_for(css(".cal-event"), 20s));
    EXPECT_EQ(days_with("Planning"),
              (std::vector<std::string>{iso_day(this_week(1)), iso_day(this_week(3))}));
    // 14:00 in New York is 20:00 in Warsaw, or 19:00 in the weeks the two change clocks apart.
    const std::string when = text_of(css(".cal-event"));
    EXPECT_TRUE(
        when.find("20:00") != std::string::npos || when.find("19:00") != std::string::npos ||
        when.find("8:00 PM") != std::string::npos || when.find("7:00 PM") != std::string::npos)
        << when;
    ASSERT_TRUE(pointer_click(role("button", "Next week")));
    ASSERT_TRUE(wait_for_text(std::to_string(this_week(7).day), 10s));
    ASSERT_TRUE(eventually([&] { return days_with("Planning").size() == 1; }, 10s));
    EXPECT_EQ(days_with("Planning"), std::vector<std::string>{iso_day(this_week(8))})
        << "the Thursday taken out shows";
    ASSERT_TRUE(pointer_click(role("button", "Next week")));
    ASSERT_TRUE(eventually([&] { return days_with("Planning").size() == 2; }, 10s));
    EXPECT_EQ(days_with("Planning"),
              (std::vector<std::string>{iso_day(this_week(15)), iso_day(this_week(17))}));

    ASSERT_TRUE(pointer_click(role("button", "Today")));
    ASSERT_TRUE(pointer_click(role("tab", "Month")));
    ASSERT_TRUE(wait_for(css(".cal-month .cal-chip"), 10s));
    const std::vector<CivilDate> all = {this_week(1), this_week(3), this_week(8), this_week(15),
                                        this_week(17)};
    EXPECT_TRUE(eventually([&] { return days_with("Planning") == on_grid(all); }, 10s))
        << joined(days_with("Planning")) << " against " << joined(on_grid(all));
    EXPECT_FALSE(exists(css("[data-day='" + iso_day(this_week(10)) + "'] .cal-chip")));
    pictures("calendar-series-month", "document.querySelector('.cal-month .cal-chip')");

    // The week again, its Thursday occurrence in the middle of the window, under the dialog.
    ASSERT_TRUE(pointer_click(role("tab", "Week")));
    ASSERT_TRUE(wait_for(css(".cal-event"), 10s));
    pictures("calendar-series-week",
             "(() => { const e = document.querySelector('.cal-event');"
             " e && e.scrollIntoView({block: 'center'}); return !!e; })()");
    js(R"(const s = document.querySelector('.cal-week-scroll');
          const e = [...document.querySelectorAll('.cal-event')].pop();
          s.scrollTop += e.getBoundingClientRect().top - innerHeight / 2; return true;)");
    const std::string thursday = iso_day(this_week(3));
    const Locator occurrence = css("[data-day='" + thursday + "'] .cal-event");
    ASSERT_TRUE(pointer_click(occurrence));
    ASSERT_TRUE(wait_for_text("Edit repeating event", 10s));
    EXPECT_NE(text_of(css("#cal-ev-series")).find("every occurrence"), std::string::npos);
    // The series' own first start, in its own zone.
    EXPECT_EQ(js("return document.querySelector('#cal-ev-start').value;"),
              "\"" + iso_day(tuesday) + "T14:00\"");
    EXPECT_EQ(js("return document.querySelector('#cal-ev-zone').value;"), "\"America/New_York\"");
    EXPECT_NE(text_of(css("#cal-ev-elsewhere")).find("your time (Europe/Warsaw)"),
              std::string::npos);
    EXPECT_EQ(text_of(css("#cal-ev-repeat-summary")),
              "Every week on Tuesday and Thursday, 6 times");
    for (const WindowSize size : kSizes) {
        ASSERT_TRUE(resize(size));
        idle(250ms);
        const auto [under, over] = events_under_dialog();
        EXPECT_GE(under, 1) << "no event lies under the dialog at " << size.width;
        EXPECT_EQ(over, 0) << "events are drawn over the dialog at " << size.width;
    }
    resize(kSizes[0]);
    pictures("calendar-series-dialog", "document.querySelector('#cal-ev-repeat-summary')");
}

// A weekly event made in the window (Monday, Wednesday and Friday, six times, in the window's
// zone) is on the server with its rule and shows on each of its days; an occurrence another
// client takes out with EXDATE goes, and an edit changes the whole series, as the dialog says.
TEST_F(TriageFlows, ARepeatingEventMadeInTheWindowIsOnTheServerWithItsRule) {
    in_warsaw();
    testing::Radicale radicale({}, kEmail);
    ASSERT_TRUE(radicale.make_calendar("team"));
    ASSERT_NO_FATAL_FAILURE(open_calendar(radicale));
    ASSERT_TRUE(wait_for(css(".cal-cals li")));
    const std::string monday = iso_day(this_week(0));
    js("document.querySelector(\"[data-slot='" + monday +
       "T10']\").scrollIntoView(); return true;");
    ASSERT_TRUE(pointer_click(css("[data-slot='" + monday + "T10']")));
    ASSERT_TRUE(wait_for(css("#cal-ev-title")));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#cal-ev-title"), "Review"));
    // Moving the start moves the end with it.
    EXPECT_EQ(js("return document.querySelector('#cal-ev-end').value;"),
              "\"" + monday + "T11:00\"");
    ASSERT_TRUE(fill(css("#cal-ev-start"), monday + "T11:30"));
    EXPECT_TRUE(
        wait_for("document.querySelector('#cal-ev-end').value === '" + monday + "T12:30'", 5s))
        << js("return document.querySelector('#cal-ev-end').value;");
    EXPECT_EQ(js("return document.querySelector('#cal-ev-zone').value;"), "\"Europe/Warsaw\"");
    ASSERT_TRUE(fill(css("#cal-ev-repeat"), "WEEKLY"));
    ASSERT_TRUE(wait_for(css(".cal-days")));
    EXPECT_EQ(js("return document.querySelector('.cal-days input[data-day=MO]').checked;"), "true");
    ASSERT_TRUE(pointer_click(css(".cal-days input[data-day=WE]")));
    ASSERT_TRUE(pointer_click(css(".cal-days input[data-day=FR]")));
    ASSERT_TRUE(fill(css("#cal-ev-ends"), "count"));
    ASSERT_TRUE(wait_for(css("#cal-ev-count")));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#cal-ev-count"), "6"));
    EXPECT_TRUE(wait_for_text("Every week on Monday, Wednesday and Friday, 6 times", 5s));
    pictures("calendar-repeat-form", "document.querySelector('.cal-days')");
    ASSERT_TRUE(pointer_click(css(".cal-form button[type=submit]")));
    ASSERT_TRUE(wait_for_text("\xE2\x80\x9CReview\xE2\x80\x9D was added to the calendar.", 30s));

    // On the server with its rule, in its zone, with the zone's definition beside it.
    std::string held;
    fs::path file;
    ASSERT_TRUE(testing::pump_until(
        [&] {
            std::error_code ec;
            for (const auto& f : fs::directory_iterator(radicale.calendar_dir("team"), ec)) {
                const std::string text = testing::read_file(f.path());
                if (text.find("SUMMARY:Review") != std::string::npos) {
                    held = text;
                    file = f.path();
                }
            }
            return !held.empty();
        },
        20s))
        << "the event never reached the calendar server";
    EXPECT_NE(held.find("RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=6"), std::string::npos) << held;
    EXPECT_NE(held.find("DTSTART;TZID=Europe/Warsaw:" + ical_day(this_week(0)) + "T113000"),
              std::string::npos)
        << held;
    EXPECT_NE(held.find("TZID:Europe/Warsaw"), std::string::npos) << held;

    ASSERT_TRUE(eventually([&] { return days_with("Review").size() == 3; }, 10s))
        << joined(days_with("Review"));
    EXPECT_EQ(days_with("Review"),
              (std::vector<std::string>{monday, iso_day(this_week(2)), iso_day(this_week(4))}));
    ASSERT_TRUE(pointer_click(role("button", "Next week")));
    ASSERT_TRUE(eventually([&] { return days_with("Review").size() == 3; }, 10s));
    ASSERT_TRUE(pointer_click(role("button", "Next week")));
    ASSERT_TRUE(eventually([&] { return days_with("Review").empty(); }, 10s))
        << "more than six occurrences";

    // Another client takes this Wednesday out.
    const std::string href = "/" + std::string(kEmail) + "/team/" + file.filename().string();
    std::string taken_out = held;
    taken_out.insert(taken_out.find("END:VEVENT"),
                     "EXDATE;TZID=Europe/Warsaw:" + ical_day(this_week(2)) + "T113000\r\n");
    auto put = radicale.curl("PUT", href, taken_out, {"Content-Type: text/calendar"});
    ASSERT_EQ(put.out.substr(0, 1), "2") << put.out;
    ASSERT_TRUE(pointer_click(role("button", "Today")));
    ASSERT_TRUE(sync_calendar());
    EXPECT_TRUE(eventually(
        [&] {
            return days_with("Review") == std::vector<std::string>{monday, iso_day(this_week(4))};
        },
        10s))
        << joined(days_with("Review"));
    ASSERT_TRUE(pointer_click(role("tab", "Month")));
    ASSERT_TRUE(wait_for(css(".cal-month .cal-chip"), 10s));
    const std::vector<CivilDate> left = {this_week(0), this_week(4), this_week(7), this_week(9),
                                         this_week(11)};
    EXPECT_TRUE(eventually([&] { return days_with("Review") == on_grid(left); }, 10s))
        << joined(days_with("Review")) << " against " << joined(on_grid(left));
    pictures("calendar-made-series-month", "document.querySelector('.cal-month .cal-chip')");

    // The Friday opens the series; three times instead of six, for every occurrence.
    ASSERT_TRUE(pointer_click(css("[data-day='" + iso_day(this_week(4)) + "'] .cal-chip")));
    ASSERT_TRUE(wait_for_text("Edit repeating event", 10s));
    EXPECT_EQ(js("return document.querySelector('#cal-ev-start').value;"),
              "\"" + monday + "T11:30\"");
    ASSERT_NO_FATAL_FAILURE(type_into(css("#cal-ev-count"), "3"));
    ASSERT_TRUE(pointer_click(css(".cal-form button[type=submit]")));
    ASSERT_TRUE(wait_for_text("\xE2\x80\x9CReview\xE2\x80\x9D was saved.", 30s));
    EXPECT_TRUE(eventually(
        [&] {
            return days_with("Review") == on_grid({this_week(0), this_week(4)});
        },
        10s))
        << joined(days_with("Review"));
    const std::string after = radicale.curl("GET", href).out;
    EXPECT_NE(after.find("COUNT=3"), std::string::npos) << after;
    EXPECT_NE(after.find("EXDATE;TZID=Europe/Warsaw:" + ical_day(this_week(2)) + "T113000"),
              std::string::npos)
        << "the other client's EXDATE was lost:\n"
        << after;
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
