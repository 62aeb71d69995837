// The calendar commands through the dispatcher, as the front end and the CLI call them: a real
// SQLite file in a private data directory, an in-memory credential store and Radicale.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_harness.h"
#include "app/program/settings_file.h"
#include "calendar/radicale.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "storage/repo_account.h"

namespace wf::app {
namespace {

using nlohmann::json;

// Checks that calendar commands keep the local store and a CalDAV server in step, and that bad
// arguments, a missing configuration, the settings switch or a change made elsewhere stop them
// with an exact text. Tests using a server insert the account built here, which gets a fresh id
// each time, store its password, set the server address and then sync. Local calendar and event
// ids exist only after that sync, so edits come later. Direct requests to the server play the
// other client and show what it really holds.
Account alice() {
    Account a;
    a.id = Uuid::random_v4();
    a.name = "Alice";
    a.email = "alice";  // Radicale's user name
    a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, "alice", false};
    a.outgoing = SmtpConfig{"smtp.example.org", 465, Security::Tls, "alice", false};
    a.auth_method = AuthMethod::password();
    return a;
}

// The harness member is built before the constructor's body runs, so XDG_DATA_HOME already points
// to the private directory when the settings are written. Without that order the switch would be
// saved outside the test's directory.
class CalendarCommands : public ::testing::Test {
  protected:
    // A user who uses the calendar has it switched on.
    CalendarCommands() { switch_calendar(true); }
    static void switch_calendar(bool on) {
        // Loads the saved settings and changes one field, so switching in the middle of a test
        // leaves the others as they were.
        AppSettings s = load_settings_json(core::data_dir_path());
        s.enable_calendar = on;
        ASSERT_TRUE(save_settings_json(core::data_dir_path(), s));
    }
    // Alice with her password, her calendars on `server`; her account id.
    std::string configured_alice(testing::Radicale& server) {
        // This function returns a value, so it can't use ASSERT itself. A fatal failure in
        // add_account ends that helper alone; the callers wrap the whole call in
        // ASSERT_NO_FATAL_FAILURE to stop the test in that case.
        Account a = alice();
        add_account(a);
        EXPECT_TRUE(core::store_account_password(a.id, testing::Radicale::kPassword));
        const std::string id = a.id.to_string();
        // The kind of configuration is the key of the inner object: {"CalDav":{"url":...}}. The
        // address names alice's collection, under which the sync finds her calendars.
        EXPECT_EQ(
            h.ok("set_calendar_config",
                 json{{"accountId", id}, {"config", {{"CalDav", {{"url", server.url("/alice/")}}}}}}
                     .dump()),
            "null");
        return id;
    }
    // Writes the account straight to the database instead of going through a command, so the tests
    // don't depend on how accounts are set up.
    void add_account(const Account& a) {
        auto db = storage::open_database(core::app_database_path());
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::insert_account(*db, a));
    }
    testing::CommandHarness h;
};

// Separates two kinds of failure: text that isn't an id gives "Invalid ... ID", while a
// well-formed id that matches no row gives "not found". No server is started.
TEST_F(CalendarCommands, ArgumentAndLookupFailures) {
    // The first sync_calendars case runs without any account in the store, and it too gets the
    // text about signing in again.
    const struct {
        const char* command;
        const char* args;
        const char* text;
    } cases[] = {
        {"list_calendars", R"({"accountId":"abc"})", "Invalid account ID"},
        {"set_calendar_config", R"({"accountId":"abc","config":"Google"})", "Invalid account ID"},
        {"toggle_calendar_visible", R"({"calendarId":"abc","visible":true})",
         "Invalid calendar ID"},
        {"toggle_calendar_visible",
         R"({"calendarId":"11111111-1111-4111-8111-111111111111","visible":true})", "not found"},
        {"update_calendar_color",
         R"({"calendarId":"11111111-1111-4111-8111-111111111111","color":null})", "not found"},
        {"update_calendar_event", R"({"eventId":"x","update":{}})", "Invalid event ID"},
        {"delete_calendar_event", R"({"eventId":"11111111-1111-4111-8111-111111111111"})",
         "not found"},
        {"sync_calendars", "{}",
         "All accounts need re-authentication for calendar access. Please re-sign-in to your "
         "Google/Microsoft account."},
        {"sync_calendars", R"({"accountId":"abc"})", "Invalid account ID"},
    };
    // Texts are compared whole, since they are what the user reads. The trace names the command
    // and its arguments because several cases share a command.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(h.rejected(c.command, c.args), c.text);
    }
    // Listing is more lenient than editing: an unknown account gives an empty list, not an error.
    EXPECT_EQ(h.ok("list_calendars", R"({"accountId":"11111111-1111-4111-8111-111111111111"})"),
              "[]");
    // A malformed calendar id and bounds that aren't dates also give an empty list here.
    EXPECT_EQ(h.ok("list_calendar_events", R"({"calendarIds":["abc"],"start":"a","end":"z"})"),
              "[]");
    // Clearing the configuration of an unknown account succeeds, as there is nothing to clear.
    EXPECT_EQ(h.ok("set_calendar_config",
                   R"({"accountId":"11111111-1111-4111-8111-111111111111","config":null})"),
              "null");
}

// Takes one calendar through its whole life: first sync, update, create, delete, display choices
// and finally the loss of its configuration. Later steps use ids from earlier ones, so the order
// can't be changed freely.
TEST_F(CalendarCommands, ConfigureSyncListAndEditOnRadicale) {
    testing::Radicale server;
    // Makes the server's own certificate authority known to the TLS client. It has to be set
    // before the first command connects, and after the server exists, as the server supplies the
    // file.
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    ASSERT_TRUE(server.make_calendar("team"));
    // The output starts with the HTTP status, so a first character of "2" accepts any success
    // code. The event has no DTEND and carries an extra X-KEEP property; both matter for the
    // update below.
    ASSERT_EQ(server
                  .curl("PUT", "/alice/team/x.ics",
                        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//o//EN\r\nBEGIN:VEVENT\r\n"
                        "UID:other\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20270301\r\n"
                        "SUMMARY:Trip\r\nX-KEEP:me\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                  .out.substr(0, 1),
              "2");
    // Without a configuration an edit cannot start; with one, the sync fills the store.
    std::string id;
    ASSERT_NO_FATAL_FAILURE(id = configured_alice(server));
    // Until this sync the store knows nothing of the calendar or of the event put on the server.
    EXPECT_EQ(h.ok("sync_calendars", json{{"accountId", id}}.dump()), "null");
    auto cals = json::parse(h.ok("list_calendars", "{}"));
    ASSERT_EQ(cals.size(), 1u);
    // The remote id is the collection's full address, not just its name.
    EXPECT_EQ(cals[0]["remote_id"], server.url("/alice/team/"));
    const std::string cal = cals[0]["id"];
    // Bare years are accepted as bounds, and 2027 to 2028 encloses both events used in this test.
    auto events = json::parse(h.ok("list_calendar_events", R"({"start":"2027","end":"2028"})"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["title"], "Trip");
    // A start given as VALUE=DATE becomes an AllDay value with dashes: 20270301 turns into
    // 2027-03-01.
    EXPECT_EQ(events[0]["start"], json({{"AllDay", "2027-03-01"}}));
    const std::string ev = events[0]["id"];

    // Edit on the server first, keeping what the other client wrote.
    auto updated = json::parse(
        h.ok("update_calendar_event",
             json{{"eventId", ev},
                  {"update", {{"title", "Trip, longer"}, {"end", {{"AllDay", "2027-03-04"}}}}}}
                 .dump()));
    // The local id survives the update, so callers can go on using the one they hold.
    EXPECT_EQ(updated["id"], ev);
    EXPECT_EQ(updated["title"], "Trip, longer");
    auto body = server.curl("GET", "/alice/team/x.ics").out;
    // Read back from the server itself, not from the store. The foreign property is still there,
    // so the update changed the existing text and didn't write a new event from the local fields.
    EXPECT_NE(body.find("X-KEEP:me"), std::string::npos) << body;
    // The event had no end before; the new one is written as a date, matching the all-day start.
    EXPECT_NE(body.find("DTEND;VALUE=DATE:20270304"), std::string::npos) << body;

    // Created under the calendar named, whatever the record says; deleted on both sides.
    auto created = json::parse(h.ok("create_calendar_event",
                                    json{{"calendarId", cal},
                                         {"event",
                                          {{"calendar_id", "33333333-3333-4333-8333-333333333333"},
                                           {"title", "Call"},
                                           {"start", {{"DateTime", "2027-03-02T10:00:00Z"}}},
                                           {"end", {{"DateTime", "2027-03-02T10:30:00Z"}}},
                                           {"all_day", false}}}}
                                        .dump()));
    EXPECT_EQ(created["calendar_id"], cal);
    // The trip and the new call make two, visible without another sync.
    EXPECT_EQ(json::parse(h.ok("list_calendar_events", R"({"start":"2027","end":"2028"})")).size(),
              2u);
    EXPECT_EQ(h.ok("delete_calendar_event", json{{"eventId", created["id"]}}.dump()), "null");
    // Back to the trip alone; the delete reaches the local list at once as well.
    EXPECT_EQ(json::parse(h.ok("list_calendar_events", R"({"start":"2027","end":"2028"})")).size(),
              1u);

    // Display choices stay through a sync.
    EXPECT_EQ(h.ok("toggle_calendar_visible", json{{"calendarId", cal}, {"visible", false}}.dump()),
              "null");
    EXPECT_EQ(h.ok("update_calendar_color", json{{"calendarId", cal}, {"color", "#102030"}}.dump()),
              "null");
    // Runs after hiding and recolouring, so that a sync which overwrote the calendar row would
    // show up in the next checks.
    EXPECT_EQ(h.ok("sync_calendars", "{}"), "null");
    cals = json::parse(h.ok("list_calendars", "{}"));
    EXPECT_EQ(cals[0]["visible"], false);
    EXPECT_EQ(cals[0]["color"], "#102030");
    // The calendar is hidden now, and a listing that names no calendars leaves out its events.
    EXPECT_EQ(h.ok("list_calendar_events", R"({"start":"2027","end":"2028"})"), "[]");
    // Null removes the chosen colour, where a string sets one.
    EXPECT_EQ(h.ok("update_calendar_color", json{{"calendarId", cal}, {"color", nullptr}}.dump()),
              "null");
    EXPECT_EQ(json::parse(h.ok("list_calendars", "{}"))[0]["color"], nullptr);

    // No configuration: edits fail before any server is asked.
    EXPECT_EQ(h.ok("set_calendar_config", json{{"accountId", id}, {"config", nullptr}}.dump()),
              "null");
    // The event is still in the store, otherwise the text would be "not found". What stops the
    // delete is the missing server address.
    EXPECT_EQ(h.rejected("delete_calendar_event", json{{"eventId", ev}}.dump()),
              "No calendar config for account");
}

// "Calendar" off in the settings: the sync asks no server and stores nothing, and says why;
// switched on, the same sync brings the calendar.
TEST_F(CalendarCommands, SwitchedOffTheCalendarIsNotSynchronised) {
    testing::Radicale server;
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    ASSERT_TRUE(server.make_calendar("team"));
    std::string id;
    ASSERT_NO_FATAL_FAILURE(id = configured_alice(server));
    switch_calendar(false);
    // Tries both forms, a sync of all accounts and one of a named account, because the switch must
    // hold for either.
    for (const std::string& args : {std::string("{}"), json{{"accountId", id}}.dump()}) {
        EXPECT_EQ(h.rejected("sync_calendars", args),
                  "The calendar is switched off in Settings; switch it on to synchronise "
                  "calendars.");
    }
    // Nothing may have reached the store, not even the calendar's name.
    EXPECT_EQ(h.ok("list_calendars", "{}"), "[]");
    switch_calendar(true);
    EXPECT_EQ(h.ok("sync_calendars", "{}"), "null");
    // The same setup now yields the calendar, which proves that the empty list above wasn't caused
    // by a broken configuration.
    EXPECT_EQ(json::parse(h.ok("list_calendars", "{}")).size(), 1u);
}

// Two refusals in words: an http address is not set (the account's password would have to go
// over plain text), and a delete of an event another client changed since the sync is not made.
TEST_F(CalendarCommands, AnHttpAddressAndADeleteOverAChangeElsewhereAreRefusedInWords) {
    testing::Radicale server;
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    ASSERT_TRUE(server.make_calendar("team"));
    // Kept in a variable because the second half of the test puts a changed copy of it at the same
    // address.
    const std::string event =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//o//EN\r\nBEGIN:VEVENT\r\nUID:other\r\n"
        "DTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20270301\r\nSUMMARY:Trip\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    ASSERT_EQ(server.curl("PUT", "/alice/team/x.ics", event).out.substr(0, 1), "2");
    Account a = alice();
    add_account(a);
    ASSERT_TRUE(core::store_account_password(a.id, testing::Radicale::kPassword));
    const std::string id = a.id.to_string();
    // Builds the argument for a given address, so the refused and the accepted calls differ in
    // nothing but the url.
    auto set = [&](const std::string& url) {
        return json{{"accountId", id}, {"config", {{"CalDav", {{"url", url}}}}}}.dump();
    };

    // Points at the running server's own port, so the scheme is what gets refused and not an
    // unreachable host.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/alice/";
    EXPECT_EQ(h.rejected("set_calendar_config", set(plain)),
              "Calendars need an https:// address: the account's password goes to the calendar "
              "server only over an encrypted connection (" +
                  plain + " given)");
    // An address without a scheme gets a text of its own, apart from the one about encryption.
    EXPECT_EQ(h.rejected("set_calendar_config", set("calendar.example.org/alice")),
              "The calendar address is not a web address: calendar.example.org/alice");
    // Neither refused address may have been saved, even in part.
    EXPECT_EQ(json::parse(h.ok("list_accounts", "{}"))[0]["calendar_config"], nullptr);

    EXPECT_EQ(h.ok("set_calendar_config", set(server.url("/alice/"))), "null");
    // This sync records the event as it stands now; the delete below is judged against that state.
    EXPECT_EQ(h.ok("sync_calendars", json{{"accountId", id}}.dump()), "null");
    auto events = json::parse(h.ok("list_calendar_events", R"({"start":"2027","end":"2028"})"));
    ASSERT_EQ(events.size(), 1u);
    std::string changed = event;
    // Replaces the 12 characters of "SUMMARY:Trip" and leaves the UID alone, so the server sees a
    // new version of the same event and not a second one.
    changed.replace(changed.find("SUMMARY:Trip"), 12, "SUMMARY:Trip to the coast");
    // Plays the other client. No sync follows, so the local copy is now older than the server's.
    ASSERT_EQ(server.curl("PUT", "/alice/team/x.ics", changed).out.substr(0, 1), "2");
    // The delete has to notice the difference and give way; otherwise the other client's new title
    // would be lost without anyone having seen it.
    EXPECT_EQ(h.rejected("delete_calendar_event", json{{"eventId", events[0]["id"]}}.dump()),
              "The event was changed elsewhere since it was last synced, so it was not deleted. "
              "Sync the calendar, then delete it again if it should still go.");
    // The event is still on the server, so the refusal came without a deletion there.
    EXPECT_EQ(server.curl("GET", "/alice/team/x.ics").out.substr(0, 3), "200");
    // The local copy stays too, which lets the user sync and then delete again, as the message
    // suggests.
    EXPECT_EQ(json::parse(h.ok("list_calendar_events", R"({"start":"2027","end":"2028"})")).size(),
              1u);
}

}  // namespace
}  // namespace wf::app
