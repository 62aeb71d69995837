// Calendar sync over a real SQLite file: against Radicale (thousands of events, server-side
// deletes, what the user chose locally), discovery that stays silent for accounts without
// calendars, and a Google account whose token is refreshed before use.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "calendar/caldav_client.h"
#include "calendar/radicale.h"
#include "calendar/vtimezones.h"
#include "core/accounts/key_store.h"
#include "core/calendar/calendar_service.h"
#include "core/calendar/calendar_sync.h"
#include "memory_secrets.h"
#include "net/http_fixture.h"
#include "storage/repo_account.h"
#include "storage/repo_calendar.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::core::calendar {
namespace {

using testing::FixtureReply;
using testing::FixtureRequest;
using testing::Radicale;

Account password_account(std::string email) {
    Account a;
    a.id = Uuid::random_v4();
    a.name = email;
    a.email = std::move(email);
    a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, "u", false};
    a.outgoing = SmtpConfig{"smtp.example.org", 465, Security::Tls, "u", false};
    a.auth_method = AuthMethod::password();
    return a;
}

std::string event_text(int i, const std::string& date) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:e" +
           std::to_string(i) + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + date +
           "T090000Z\r\nDTEND:" + date + "T100000Z\r\nSUMMARY:Event " + std::to_string(i) +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A date within the window around today, "YYYYMMDD".
std::string day_from_now(int days) {
    const Instant t{Instant::now().unix_seconds + days * 86400LL, 0};
    const CivilDate d = utc_date_of(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", d.year, d.month, d.day);
    return buf;
}

class CalendarSync : public ::testing::Test {
  protected:
    void SetUp() override {
        options_.database = dir_.path() / "wrenfold.db";
        auto db = storage::open_database(options_.database);
        ASSERT_TRUE(db);
    }
    Account add(Account a, const std::optional<CalendarConfig>& config = std::nullopt) {
        auto db = storage::open_database(options_.database);
        EXPECT_TRUE(storage::insert_account(*db, a));
        EXPECT_TRUE(set_calendar_config(options_.database, a.id.to_string(), config));
        a.calendar_config = config;
        return a;
    }
    // alice of the server, her password stored and her calendar service set to it.
    Account caldav_account(const Radicale& server) {
        Account a = password_account("alice");
        EXPECT_TRUE(store_account_password(a.id, Radicale::kPassword));
        return add(a, CalendarConfig{CalendarConfig::CalDav{server.url("/alice/")}});
    }
    std::vector<CalendarEvent> stored(const std::vector<Calendar>& cals) {
        std::vector<std::string> ids;
        for (const auto& c : cals) ids.push_back(c.id.to_string());
        auto r = list_calendar_events(options_.database, ids, "0000", "9999");
        EXPECT_TRUE(r);
        std::vector<CalendarEvent> out;
        if (r)
            for (const auto& o : *r) out.push_back(o.event);
        return out;
    }

    // Radicale knowing the user by the mail login "alice", reached as example.test, trusted, with
    // one event in its calendar "team".
    void serve_alice_by_login() {
        login_server_ =
            std::make_unique<Radicale>(std::vector<std::string>{"example.test"}, "alice");
        trust_ =
            std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", login_server_->ca_file().c_str());
        ASSERT_TRUE(login_server_->make_calendar("team"));
        ASSERT_EQ(login_server_->curl("PUT", "/alice/team/e1.ics", event_text(1, day_from_now(2)))
                      .out.substr(0, 1),
                  "2");
        options_.connect_to = {"example.test:443:127.0.0.1:" +
                               std::to_string(login_server_->port())};
    }

    testing::TempDir dir_;
    testing::ScopedMemorySecrets secrets_;
    CalendarServiceOptions options_;
    std::unique_ptr<Radicale> login_server_;
    std::unique_ptr<testing::ScopedEnv> trust_;
};

TEST_F(CalendarSync, RadicaleCalendarWithThousandsOfEvents) {
    Radicale server;
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    ASSERT_TRUE(server.make_calendar("team"));
    // 2,000 objects written into the server's own storage (a PUT each would take minutes).
    constexpr int kEvents = 2000;
    for (int i = 0; i < kEvents; ++i)
        testing::write_file(server.calendar_dir("team") / ("e" + std::to_string(i) + ".ics"),
                            event_text(i, day_from_now(i % 300 - 60)));
    Account a = password_account("alice@example.org");
    ASSERT_TRUE(store_account_password(a.id, Radicale::kPassword));
    // The e-mail address is the CalDAV user name: Radicale knows alice only.
    a.email = "alice";
    add(a, CalendarConfig{CalendarConfig::CalDav{server.url("/alice/")}});

    // The bare REPORT transfer, for the figure beside the sync's. The server's first REPORT
    // builds its own item cache (tens of seconds for 2,000 new files); that one is not timed.
    const std::string query =
        wf::calendar::calendar_query_body(Instant{Instant::now().unix_seconds - 7'776'000, 0},
                                          Instant{Instant::now().unix_seconds + 31'536'000, 0});
    const std::vector<std::string> headers = {"Depth: 1", "Content-Type: application/xml"};
    ASSERT_EQ(server.curl("REPORT", "/alice/team/", query, headers).out.substr(0, 3), "207");
    const auto t0 = std::chrono::steady_clock::now();
    auto report = server.curl("REPORT", "/alice/team/", query, headers);
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(report.out.substr(0, 3), "207");

    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    const auto t2 = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::printf("calendar sync of %d events: %lld ms (bare REPORT transfer: %lld ms)\n", kEvents,
                static_cast<long long>(std::chrono::duration_cast<ms>(t2 - t1).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(t1 - t0).count()));

    auto cals = list_calendars(options_.database, a.id.to_string());
    ASSERT_TRUE(cals);
    ASSERT_EQ(cals->size(), 1u);
    auto first = stored(*cals);
    EXPECT_EQ(first.size(), static_cast<std::size_t>(kEvents));

    // The user's choices survive the next sync; nothing else changes.
    ASSERT_TRUE(toggle_calendar_visible(options_.database, (*cals)[0].id.to_string(), false));
    ASSERT_TRUE(update_calendar_color(options_.database, (*cals)[0].id.to_string(), "#abcdef"));
    ASSERT_TRUE(sync_calendars(options_, a.id.to_string()));
    auto after = list_calendars(options_.database, std::nullopt);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_FALSE((*after)[0].visible);
    EXPECT_EQ((*after)[0].color, "#abcdef");
    auto second = stored(*after);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].id, first[i].id);
        EXPECT_EQ(second[i].remote_etag, first[i].remote_etag);
        EXPECT_EQ(second[i].title, first[i].title);
    }
    // A hidden calendar's events are left out unless asked for by id.
    auto visible = list_calendar_events(options_.database, std::nullopt, "0000", "9999");
    ASSERT_TRUE(visible);
    EXPECT_TRUE(visible->empty());

    // A delete on the server removes the row.
    ASSERT_EQ(server.curl("DELETE", "/alice/team/e7.ics").out.substr(0, 1), "2");
    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    auto third = stored(*after);
    EXPECT_EQ(third.size(), first.size() - 1);
    for (const auto& e : third) EXPECT_NE(e.title, "Event 7");

    // Edits through the service go to the server first, under the listed href.
    CalendarEvent target = third[0];
    UpdateCalendarEvent u;
    u.title = "Renamed";
    u.description = std::optional<std::string>("notes");
    auto updated = update_calendar_event(options_, target.id.to_string(), u);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->id, target.id);
    EXPECT_NE(updated->remote_etag, target.remote_etag);
    auto body = server.curl("GET", target.remote_id.substr(target.remote_id.find("/alice/")));
    EXPECT_NE(body.out.find("SUMMARY:Renamed"), std::string::npos) << body.out;
    ASSERT_TRUE(delete_calendar_event(options_, target.id.to_string()));
    auto gone = delete_calendar_event(options_, target.id.to_string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "not found");

    // Created in the calendar the command names, whatever the record says.
    NewCalendarEvent n;
    n.calendar_id = Uuid::random_v4();
    n.title = "New";
    n.start = Instant{Instant::now().unix_seconds + 86400, 0};
    n.end = Instant{Instant::now().unix_seconds + 90000, 0};
    auto created = create_calendar_event(options_, (*after)[0].id.to_string(), n);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(created->calendar_id, (*after)[0].id);
}

TEST_F(CalendarSync, ACalendarGoneFromTheServerDoesNotStopTheOthers) {
    Radicale server;
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    ASSERT_TRUE(server.make_calendar("a"));
    ASSERT_TRUE(server.make_calendar("b"));
    const std::string soon = day_from_now(3);
    ASSERT_EQ(server.curl("PUT", "/alice/a/1.ics", event_text(1, soon)).out.substr(0, 1), "2");
    ASSERT_EQ(server.curl("PUT", "/alice/b/2.ics", event_text(2, soon)).out.substr(0, 1), "2");
    const Account a = caldav_account(server);
    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    auto cals = list_calendars(options_.database, std::nullopt);
    ASSERT_TRUE(cals);
    ASSERT_EQ(cals->size(), 2u);
    EXPECT_EQ(stored(*cals).size(), 2u);

    // An account whose server cannot be reached is told only when no account synced.
    Account bob = password_account("bob");
    ASSERT_TRUE(store_account_password(bob.id, "pw"));
    add(bob, CalendarConfig{CalendarConfig::CalDav{"https://127.0.0.1:9/bob/"}});
    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    auto alone = sync_calendars(options_, bob.id.to_string());
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().display().rfind("Calendar sync failed for bob: ", 0), 0u)
        << alone.error().display();

    ASSERT_EQ(server.curl("DELETE", "/alice/a/").out.substr(0, 1), "2");
    ASSERT_EQ(server.curl("PUT", "/alice/b/3.ics", event_text(3, soon)).out.substr(0, 1), "2");
    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    auto after = list_calendars(options_.database, std::nullopt);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 2u);  // kept, with what it had
    std::vector<std::string> titles;
    for (const auto& e : stored(*after)) titles.push_back(e.title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Event 1", "Event 2", "Event 3"}));
}

// Another client edits an event after our sync; the user then edits the copy the window shows.
TEST_F(CalendarSync, AnEditKeepsAnotherClientsChangeOrIsRefusedPlainly) {
    Radicale server;
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    ASSERT_TRUE(server.make_calendar("team"));
    const Account a = caldav_account(server);
    const std::string day = day_from_now(5);
    const std::string original = event_text(1, day);
    const struct {
        const char* name;
        bool etag_stored;          // false: as after a server that gave none
        std::string replaced, by;  // the other client's change
        UpdateCalendarEvent ours;
        std::optional<std::string> refusal;
        std::string title, location;  // stored afterwards
        std::string kept;             // the other client's line the server still has
    } cases[] = {
        {"another field", true, "SUMMARY:Event 1", "SUMMARY:Event 1\r\nLOCATION:Room 2",
         UpdateCalendarEvent{.title = "Renamed"}, std::nullopt, "Renamed", "Room 2",
         "LOCATION:Room 2"},
        {"another field, no ETag stored", false, "SUMMARY:Event 1",
         "SUMMARY:Event 1\r\nLOCATION:Room 2", UpdateCalendarEvent{.title = "Renamed"},
         std::nullopt, "Renamed", "Room 2", "LOCATION:Room 2"},
        {"the same field", true, "SUMMARY:Event 1", "SUMMARY:Theirs",
         UpdateCalendarEvent{.title = "Renamed"},
         "The event was changed elsewhere since it was last synced (title). Sync the calendar "
         "and make the change again.",
         "Event 1", "", "SUMMARY:Theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(server.curl("PUT", "/alice/team/e1.ics", original).out.substr(0, 1), "2");
        ASSERT_TRUE(sync_calendars(options_, std::nullopt));
        auto cals = list_calendars(options_.database, a.id.to_string());
        ASSERT_TRUE(cals);
        auto events = stored(*cals);
        ASSERT_EQ(events.size(), 1u);
        if (!c.etag_stored) {
            events[0].remote_etag.reset();
            auto db = storage::open_database(options_.database);
            ASSERT_TRUE(db && storage::upsert_calendar_event(*db, events[0]));
        }
        std::string theirs = original;
        theirs.replace(theirs.find(c.replaced), c.replaced.size(), c.by);
        ASSERT_EQ(server.curl("PUT", "/alice/team/e1.ics", theirs).out.substr(0, 1), "2");

        auto updated = update_calendar_event(options_, events[0].id.to_string(), c.ours);
        if (c.refusal) {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error().display(), *c.refusal);
        } else {
            EXPECT_TRUE(updated) << updated.error().display();
        }
        auto after = stored(*cals);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].id, events[0].id);
        EXPECT_EQ(after[0].title, c.title);
        EXPECT_EQ(after[0].location.value_or(""), c.location);
        const std::string on_server = server.curl("GET", "/alice/team/e1.ics").out;
        EXPECT_NE(on_server.find(c.kept + "\r\n"), std::string::npos) << on_server;
        if (!c.refusal)
            EXPECT_NE(on_server.find("SUMMARY:" + c.title), std::string::npos) << on_server;
    }
}

// The wall-clock hour of an instant in a zone, by the C library's own zone database: a reading
// apart from the one the calendar uses.
int hour_in(const char* zone, const EventTime& t) {
    testing::ScopedEnv tz("TZ", zone);
    tzset();
    const time_t secs = static_cast<time_t>(std::get<Instant>(t).unix_seconds);
    std::tm tm{};
    localtime_r(&secs, &tm);
    const int hour = tm.tm_hour;
    return hour;
}

using testing::kBerlinVtimezone;
using testing::kNewYorkVtimezone;

// "YYYYMMDD" of the first Tuesday at least `days` from now.
std::string tuesday_from_now(int days) {
    for (int d = days; d < days + 7; ++d) {
        const CivilDate date = utc_date_of(Instant{Instant::now().unix_seconds + d * 86400LL, 0});
        if ((days_from_civil(date) + 4) % 7 == 2) return day_from_now(d);
    }
    return {};
}

// "YYYYMMDD" `n` days after another.
std::string days_after(const std::string& day, int n) {
    const CivilDate d{std::stoi(day.substr(0, 4)),
                      static_cast<unsigned>(std::stoi(day.substr(4, 2))),
                      static_cast<unsigned>(std::stoi(day.substr(6, 2)))};
    const CivilDate t = civil_from_days(days_from_civil(d) + n);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", t.year, t.month, t.day);
    return buf;
}

// The UTC days the occurrences begin on, "YYYYMMDD" (14:00 in New York is the same day in UTC).
std::vector<std::string> utc_days(const std::vector<EventOccurrence>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) {
        const CivilDate d = utc_date_of(std::get<Instant>(o.event.start));
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", d.year, d.month, d.day);
        out.push_back(buf);
    }
    return out;
}

// Another client's repeating event (RRULE, TZID, EXDATE) and one made here: each is listed once
// for each of its days, at its wall-clock time in its own zone, and the one made here is on the
// server with its rule and zone.
TEST_F(CalendarSync, RepeatingEventsAreListedOnEachOfTheirDays) {
    Radicale server;
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    ASSERT_TRUE(server.make_calendar("team"));
    const Account a = caldav_account(server);

    const std::string first = tuesday_from_now(3);
    // The second Thursday is taken out; a daily stand-up began long before the sync's window.
    const std::string second_thursday = days_after(first, 9);
    const std::string planning =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other Client//EN\r\n" +
        std::string(kNewYorkVtimezone) +
        "BEGIN:VEVENT\r\nUID:planning-77\r\nDTSTAMP:20260101T000000Z\r\n"
        "DTSTART;TZID=America/New_York:" +
        first +
        "T140000\r\n"
        "DTEND;TZID=America/New_York:" +
        first +
        "T150000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=6\r\n"
        "EXDATE;TZID=America/New_York:" +
        second_thursday +
        "T140000\r\n"
        "SUMMARY:Planning\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto put = server.curl("PUT", "/alice/team/planning.ics", planning);
    ASSERT_EQ(put.out.substr(0, 1), "2") << put.out << put.err;
    const std::string standup =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other Client//EN\r\n" +
        std::string(kBerlinVtimezone) +
        "BEGIN:VEVENT\r\nUID:standup-1\r\nDTSTAMP:20260101T000000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:" +
        day_from_now(-400) +
        "T093000\r\n"
        "DTEND;TZID=Europe/Berlin:" +
        day_from_now(-400) +
        "T094500\r\n"
        "RRULE:FREQ=DAILY\r\nSUMMARY:Stand-up\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    ASSERT_EQ(server.curl("PUT", "/alice/team/standup.ics", standup).out.substr(0, 1), "2");
    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    auto cals = list_calendars(options_.database, a.id.to_string());
    ASSERT_TRUE(cals);
    ASSERT_EQ(cals->size(), 1u);
    const std::vector<std::string> ids{(*cals)[0].id.to_string()};

    const std::string from = format_rfc3339(Instant::now(), UtcSuffix::Z);
    const std::string to =
        format_rfc3339(Instant{Instant::now().unix_seconds + 40 * 86400LL, 0}, UtcSuffix::Z);
    auto listed = list_calendar_events(options_.database, ids, from, to);
    ASSERT_TRUE(listed) << listed.error().display();
    std::vector<EventOccurrence> plans, standups;
    for (const auto& o : *listed) (o.event.title == "Planning" ? plans : standups).push_back(o);
    ASSERT_EQ(plans.size(), 5u) << "six, less the one taken out";
    for (const auto& o : plans) {
        EXPECT_EQ(hour_in("America/New_York", o.event.start), 14);
        EXPECT_EQ(hour_in("America/New_York", o.event.end), 15);
        EXPECT_EQ(o.event.time_zone, "America/New_York");
        ASSERT_TRUE(o.series_start);
        EXPECT_EQ(*o.series_start, plans.front().event.start);
    }
    EXPECT_EQ(utc_days(plans),
              (std::vector<std::string>{first, days_after(first, 2), days_after(first, 7),
                                        days_after(first, 14), days_after(first, 16)}));
    // Every day of the range, though the series began more than a year ago.
    EXPECT_GE(standups.size(), 39u);
    EXPECT_LE(standups.size(), 41u);
    for (const auto& o : standups) EXPECT_EQ(hour_in("Europe/Berlin", o.event.start), 9);

    // One made here: weekly on Monday, Wednesday and Friday, six times, in Warsaw.
    NewCalendarEvent e;
    e.calendar_id = (*cals)[0].id;
    e.title = "Review";
    const CivilDate monday = [] {
        for (int d = 3; d < 10; ++d) {
            const CivilDate c = utc_date_of(Instant{Instant::now().unix_seconds + d * 86400LL, 0});
            if ((days_from_civil(c) + 4) % 7 == 1) return c;
        }
        return CivilDate{};
    }();
    // 09:00 in Warsaw, in winter or in summer: the back end writes the wall-clock time.
    const std::int64_t midnight = days_from_civil(monday) * 86400;
    const int offset = hour_in("Europe/Warsaw", Instant{midnight + 12 * 3600, 0}) - 12;
    e.start = Instant{midnight + (9 - offset) * 3600, 0};
    e.end = Instant{midnight + (10 - offset) * 3600, 0};
    e.recurrence_rule = "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=6";
    e.time_zone = "Europe/Warsaw";
    auto created = create_calendar_event(options_, (*cals)[0].id.to_string(), e);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(created->time_zone, "Europe/Warsaw");
    std::string on_server;
    for (const auto& f : std::filesystem::directory_iterator(server.calendar_dir("team")))
        if (testing::read_file(f.path()).find("SUMMARY:Review") != std::string::npos)
            on_server = testing::read_file(f.path());
    EXPECT_NE(on_server.find("RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=6"), std::string::npos)
        << on_server;
    EXPECT_NE(on_server.find("DTSTART;TZID=Europe/Warsaw:"), std::string::npos) << on_server;
    EXPECT_NE(on_server.find("TZID:Europe/Warsaw"), std::string::npos) << on_server;

    auto reviews = [&] {
        std::vector<EventOccurrence> out;
        auto all = list_calendar_events(options_.database, ids, from, to);
        EXPECT_TRUE(all);
        if (all)
            for (const auto& o : *all)
                if (o.event.title == "Review") out.push_back(o);
        return out;
    };
    auto made = reviews();
    ASSERT_EQ(made.size(), 6u);
    for (const auto& o : made) EXPECT_EQ(hour_in("Europe/Warsaw", o.event.start), 9);
    // As the server keeps it after a sync: the same six.
    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    auto synced = reviews();
    ASSERT_EQ(synced.size(), 6u);
    EXPECT_EQ(synced.front().event.id, created->id);

    // The whole series changes: three times, an hour later.
    UpdateCalendarEvent later;
    later.recurrence_rule = std::optional<std::string>("FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=3");
    later.start = Instant{std::get<Instant>(e.start).unix_seconds + 3600, 0};
    later.end = Instant{std::get<Instant>(e.end).unix_seconds + 3600, 0};
    ASSERT_TRUE(update_calendar_event(options_, created->id.to_string(), later));
    auto changed = reviews();
    ASSERT_EQ(changed.size(), 3u);
    for (const auto& o : changed) EXPECT_EQ(hour_in("Europe/Warsaw", o.event.start), 10);

    // What no reader could make sense of is refused before the server is asked.
    e.recurrence_rule = "FREQ=SOMETIMES";
    auto bad_rule = create_calendar_event(options_, (*cals)[0].id.to_string(), e);
    ASSERT_FALSE(bad_rule);
    EXPECT_EQ(bad_rule.error().display(), "Invalid recurrence rule: FREQ=SOMETIMES");
    e.recurrence_rule.reset();
    e.time_zone = "Mars/Olympus";
    auto bad_zone = create_calendar_event(options_, (*cals)[0].id.to_string(), e);
    ASSERT_FALSE(bad_zone);
    EXPECT_EQ(bad_zone.error().display(), "Unknown time zone: Mars/Olympus");
    UpdateCalendarEvent bad_update;
    bad_update.time_zone = std::optional<std::string>("Mars/Olympus");
    auto refused = update_calendar_event(options_, created->id.to_string(), bad_update);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Unknown time zone: Mars/Olympus");
}

// A CalDAV server that knows the user by the mail login, not by the e-mail address.
TEST_F(CalendarSync, TheMailLoginSignsInWhereTheAddressIsRefused) {
    ASSERT_NO_FATAL_FAILURE(serve_alice_by_login());
    options_.discovery.presets.clear();
    options_.discovery.connect_to = options_.connect_to;

    // Discovered and synced with the mail login.
    Account a = password_account("alice@example.test");
    a.incoming = ImapConfig{"imap.example.test", 993, Security::Tls, "alice", false};
    a.calendar_enabled = true;
    ASSERT_TRUE(store_account_password(a.id, Radicale::kPassword));
    add(a);
    ASSERT_TRUE(sync_calendars(options_, a.id.to_string()));
    EXPECT_EQ(load_calendar_config(options_.database, a.id),
              (CalendarConfig{CalendarConfig::CalDav{"https://example.test/alice"}}));
    auto cals = list_calendars(options_.database, a.id.to_string());
    ASSERT_TRUE(cals);
    ASSERT_EQ(cals->size(), 1u);
    EXPECT_EQ(stored(*cals).size(), 1u);

    // Neither name known: the failure says which names were refused.
    Account b = password_account("bob@example.test");
    b.incoming = ImapConfig{"imap.example.test", 993, Security::Tls, "bobby", false};
    ASSERT_TRUE(store_account_password(b.id, Radicale::kPassword));
    add(b, CalendarConfig{CalendarConfig::CalDav{"https://example.test/alice"}});
    auto refused = sync_calendars(options_, b.id.to_string());
    ASSERT_FALSE(refused);
    const std::string text = refused.error().display();
    EXPECT_EQ(text.rfind("Calendar sync failed for bob@example.test: API error: 401 \u2014 ", 0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with(" (user names \"bob@example.test\" and \"bobby\" refused)")) << text;
}

// The name the server accepted is tried first from then on: the next sync, and an edit, sign in
// without being refused once more with the address. Setting the same address again keeps it; the
// configuration read back is the one set.
TEST_F(CalendarSync, TheNameTheServerAcceptedIsTriedFirstNextTime) {
    ASSERT_NO_FATAL_FAILURE(serve_alice_by_login());
    const Radicale& server = *login_server_;
    Account a = password_account("alice@example.test");
    a.incoming = ImapConfig{"imap.example.test", 993, Security::Tls, "alice", false};
    ASSERT_TRUE(store_account_password(a.id, Radicale::kPassword));
    const CalendarConfig config{CalendarConfig::CalDav{"https://example.test/alice"}};
    add(a, config);

    ASSERT_TRUE(sync_calendars(options_, a.id.to_string()));
    EXPECT_EQ(server.refused_logins("alice@example.test"), 1);
    ASSERT_TRUE(sync_calendars(options_, a.id.to_string()));
    EXPECT_EQ(server.refused_logins("alice@example.test"), 1) << "refused again on the second sync";
    auto cals = list_calendars(options_.database, a.id.to_string());
    ASSERT_TRUE(cals);
    auto events = stored(*cals);
    ASSERT_EQ(events.size(), 1u);
    UpdateCalendarEvent change;
    change.title = "Moved";
    ASSERT_TRUE(update_calendar_event(options_, events[0].id.to_string(), change));
    EXPECT_EQ(load_calendar_config(options_.database, a.id), config);

    ASSERT_TRUE(set_calendar_config(options_.database, a.id.to_string(), config));
    ASSERT_TRUE(sync_calendars(options_, a.id.to_string()));
    EXPECT_EQ(server.refused_logins("alice@example.test"), 1);
    EXPECT_EQ(server.refused_logins("alice"), 0);
}

TEST_F(CalendarSync, DiscoveryAsksOnlyForAccountsWithCalendarsOn) {
    testing::TempDir ca_dir;
    auto ca = testing::make_test_ca(ca_dir.path());
    testing::ScopedEnv env("SSL_CERT_FILE", ca.ca_file().c_str());
    auto cert =
        testing::issue_test_cert(ca.dir, "site", "DNS:example.com,DNS:localhost.example.com");
    testing::HttpFixture site(testing::FixtureTls{cert.cert, cert.key});
    site.route("/.well-known/caldav", FixtureReply{404, "", {}, ""});
    Account off = add(password_account("off@localhost.example.com"));
    Account on = password_account("on@example.com");
    on.calendar_enabled = true;
    on = add(on);
    ASSERT_TRUE(store_account_password(off.id, "pw"));
    ASSERT_TRUE(store_account_password(on.id, "pw"));
    wf::calendar::DiscoveryOptions o;
    o.presets.clear();
    o.connect_to = {"localhost.example.com:443:127.0.0.1:" + std::to_string(site.port()),
                    "example.com:443:127.0.0.1:" + std::to_string(site.port())};
    auto db = storage::open_database(options_.database);
    auto accounts = storage::load_account_rows(*db);
    ASSERT_TRUE(accounts);
    discover_missing_caldav_configs(*db, {off}, o);
    EXPECT_TRUE(site.requests().empty());
    discover_missing_caldav_configs(*db, {on}, o);
    EXPECT_FALSE(site.requests().empty());
    EXPECT_FALSE(load_calendar_config(options_.database, on.id));

    // Nothing configured: the whole command answers the re-authentication text.
    options_.discovery = o;
    auto r = sync_calendars(options_, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "All accounts need re-authentication for calendar access. Please re-sign-in to "
              "your Google/Microsoft account.");
    auto bad = sync_calendars(options_, std::string("abc"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "Invalid account ID");
}

TEST_F(CalendarSync, GoogleTokenIsRefreshedBeforeUse) {
    testing::TempDir ca_dir;
    auto ca = testing::make_test_ca(ca_dir.path());
    testing::ScopedEnv env("SSL_CERT_FILE", ca.ca_file().c_str());
    testing::HttpFixture api(testing::FixtureTls{ca.cert("server"), ca.key("server")});
    api.route(
        "/token",
        FixtureReply{
            200, "", {}, R"({"access_token":"fresh","expires_in":3600,"token_type":"Bearer"})"});
    api.route("/calendar/v3/users/me/calendarList", [](const FixtureRequest& r) {
        if (r.header("Authorization") != "Bearer fresh") return FixtureReply{401, "", {}, "stale"};
        return FixtureReply{
            200, "", {}, R"({"items":[{"id":"primary@x","primary":true,"accessRole":"owner"}]})"};
    });
    api.route(
        "/calendar/v3/calendars/primary@x/events",
        FixtureReply{
            200,
            "",
            {},
            R"({"items":[{"id":"g1","summary":"G","start":{"date":"2030-01-01"},"end":{"date":"2030-01-02"}}]})"});
    testing::ScopedEnv token_url("WRENFOLD_GOOGLE_TOKEN_URL", api.url("/token").c_str());
    testing::ScopedEnv client_id("WRENFOLD_GOOGLE_CLIENT_ID", "google-client");
    testing::ScopedEnv client_secret("WRENFOLD_GOOGLE_CLIENT_SECRET", "GOCSPX-test");
    options_.google_base_url = api.url("/calendar/v3");

    Account g = password_account("g@gmail.example");
    g.auth_method = AuthMethod::oauth2(OAuthProvider::Google);
    g = add(g);
    ASSERT_TRUE(store_oauth_tokens(g.id, "expired", "rt", 1000, kCurrentScopeVersion));
    ASSERT_TRUE(sync_calendars(options_, std::nullopt));
    EXPECT_EQ(api.count("/token"), 1u);
    auto cals = list_calendars(options_.database, g.id.to_string());
    ASSERT_TRUE(cals);
    ASSERT_EQ(cals->size(), 1u);
    ASSERT_EQ(stored(*cals).size(), 1u);
    EXPECT_EQ(load_calendar_config(options_.database, g.id),
              (CalendarConfig{CalendarConfig::Google{}}));

    // An older scope leaves the account out.
    ASSERT_TRUE(store_oauth_tokens(g.id, "fresh", "rt", 4'000'000'000, 2));
    auto r = sync_calendars(options_, std::nullopt);
    ASSERT_FALSE(r);
}

}  // namespace
}  // namespace wf::core::calendar
