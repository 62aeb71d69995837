// Calendars and events against a real database file.
#include "storage/repo_calendar.h"

#include <gtest/gtest.h>

#include <map>
#include "storage_fixtures.h"

#include "support/temp_dir.h"
#include "util/strings.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;

const Uuid kAccount = *Uuid::parse("11111111-0000-4000-8000-000000000001");
const Uuid kOtherAccount = *Uuid::parse("11111111-0000-4000-8000-000000000002");

Calendar calendar(std::string name, std::string remote_id, const Uuid& account = kAccount) {
    Calendar c;
    c.id = Uuid::random_v4();
    c.account_id = account;
    c.name = std::move(name);
    c.remote_id = std::move(remote_id);
    return c;
}

class CalendarStoreTest : public testing::FreshDatabaseTest {
  protected:
    void SetUp() override {
        FreshDatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        testing::insert_account(db(), kAccount.to_string(), "A");
        testing::insert_account(db(), kOtherAccount.to_string(), "B");
    }
    Calendar put(Calendar c) {
        auto r = upsert_calendar(db(), c);
        EXPECT_TRUE(r) << format_storage_error(r.error());
        return c;
    }
    // An event row written directly, times as given.
    void raw_event(const Calendar& cal, const std::string& remote_id, const std::string& start,
                   const std::string& end, int all_day = 0) {
        auto r = execute(db(),
                         "INSERT INTO calendar_events (id, calendar_id, account_id, title, "
                         "start_time, end_time, all_day, remote_id) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                         {Uuid::random_v4(), cal.id, cal.account_id, "T " + remote_id, start, end,
                          all_day, remote_id});
        ASSERT_TRUE(r) << r.error().message;
    }
    static std::vector<std::string> names(const std::vector<Calendar>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name);
        return out;
    }
};

TEST_F(CalendarStoreTest, ListingsPutPrimaryCalendarsFirst) {
    put(calendar("work", "r1"));
    Calendar home = calendar("Home", "r2");
    home.is_primary = true;
    put(home);
    put(calendar("Zeta", "r3"));
    Calendar other = calendar("Other primary", "r1", kOtherAccount);
    other.is_primary = true;
    put(other);
    put(calendar("Alpha", "r4", kOtherAccount));

    auto mine = list_account_calendars(db(), kAccount);
    ASSERT_TRUE(mine);
    EXPECT_EQ(names(*mine), (std::vector<std::string>{"Home", "Zeta", "work"}));
    auto all = list_all_calendars(db());
    ASSERT_TRUE(all);
    EXPECT_EQ(names(*all),
              (std::vector<std::string>{"Home", "Other primary", "Alpha", "Zeta", "work"}));
}

TEST_F(CalendarStoreTest, RoundTripAndNotFound) {
    Calendar c = calendar("Home", "r1");
    c.color = "#ff0000";
    c.is_writable = true;
    c.visible = false;
    put(c);
    auto back = get_calendar(db(), c.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    EXPECT_TRUE(get_calendar(db(), Uuid::random_v4()).error().is_not_found());
    EXPECT_TRUE(set_calendar_color(db(), Uuid::random_v4(), "#000").error().is_not_found());
    EXPECT_TRUE(set_calendar_visible(db(), Uuid::random_v4(), true).error().is_not_found());

    Calendar orphan = calendar("x", "r9", Uuid::random_v4());
    EXPECT_TRUE(upsert_calendar(db(), orphan).error().is_database());  // no such account
    Calendar same_id = calendar("y", "r8");
    same_id.id = c.id;
    EXPECT_TRUE(upsert_calendar(db(), same_id).error().is_database());
}

TEST_F(CalendarStoreTest, SyncKeepsTheColourAndVisibilityTheUserSet) {
    Calendar c = calendar("Home", "r1");
    c.color = "#server";
    put(c);
    ASSERT_TRUE(set_calendar_color(db(), c.id, "#mine"));
    ASSERT_TRUE(set_calendar_visible(db(), c.id, false));

    Calendar fetched = calendar("Home (renamed)", "r1");  // a new id from the sync
    fetched.color = "#server2";
    fetched.visible = true;
    fetched.is_primary = true;
    fetched.is_writable = true;
    put(fetched);

    auto stored = list_account_calendars(db(), kAccount);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    const Calendar& s = stored->front();
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.name, "Home (renamed)");
    EXPECT_EQ(s.color, "#mine");
    EXPECT_FALSE(s.visible);
    EXPECT_TRUE(s.is_primary);
    EXPECT_TRUE(s.is_writable);

    // A calendar without a colour takes the server's.
    Calendar plain = put(calendar("Plain", "r2"));
    Calendar plain_again = calendar("Plain", "r2");
    plain_again.color = "#0a0";
    put(plain_again);
    EXPECT_EQ(get_calendar(db(), plain.id)->color, "#0a0");
}

TEST(EventTimeText, WritingAndReadingBack) {
    Instant t = *parse_rfc3339("2024-05-01T09:30:00.120+02:00");
    EXPECT_EQ(event_time_to_text(t), "2024-05-01T07:30:00.120+00:00");
    EXPECT_EQ(event_time_to_text(*parse_rfc3339("2024-05-01T07:30:00Z")),
              "2024-05-01T07:30:00+00:00");
    EXPECT_EQ(event_time_to_text(CivilDate{2024, 5, 1}), "2024-05-01");
    EXPECT_EQ(event_time_to_text(CivilDate{987, 1, 2}), "0987-01-02");

    struct Case {
        const char* text;
        bool all_day;
        EventTime expected;
    };
    const Case cases[] = {
        {"2024-05-01", true, CivilDate{2024, 5, 1}},
        {"2024-05-01", false, CivilDate{2024, 5, 1}},
        {"2024-05-01T07:30:00+00:00", true, *parse_rfc3339("2024-05-01T07:30:00Z")},
        {"2024-05-01 09:30:00+02:00", false, *parse_rfc3339("2024-05-01T07:30:00Z")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(event_time_from_text(c.text, c.all_day), c.expected) << c.text;

    Instant before = Instant::now();
    EventTime junk = event_time_from_text("next tuesday", true);
    ASSERT_TRUE(std::holds_alternative<Instant>(junk));
    EXPECT_GE(std::get<Instant>(junk), before);
}

TEST_F(CalendarStoreTest, WindowIdsAndDeletes) {
    Calendar cal = put(calendar("Home", "r1"));
    Calendar other = put(calendar("Other", "r2"));
    raw_event(cal, "ends-at-from", "2024-05-01T08:00:00+00:00", "2024-05-01T10:00:00+00:00");
    raw_event(cal, "starts-at-to", "2024-05-02T10:00:00+00:00", "2024-05-02T11:00:00+00:00");
    raw_event(cal, "all-day-before", "2024-04-30", "2024-05-01", 1);
    raw_event(cal, "later", "2024-05-03T00:00:00+00:00", "2024-05-03T01:00:00+00:00");
    raw_event(other, "elsewhere", "2024-05-01T12:00:00+00:00", "2024-05-01T13:00:00+00:00");

    auto ids = list_remote_event_ids_in_window(db(), cal.id, "2024-05-01T10:00:00+00:00",
                                               "2024-05-02T10:00:00+00:00");
    ASSERT_TRUE(ids);
    std::sort(ids->begin(), ids->end());
    EXPECT_EQ(*ids, (std::vector<std::string>{"ends-at-from", "starts-at-to"}));
    // The date 2024-05-01 sorts before the longer text that begins with it.
    auto day = list_remote_event_ids_in_window(db(), cal.id, "2024-05-01T00:00:00+00:00",
                                               "2024-05-01T23:59:59+00:00");
    ASSERT_TRUE(day);
    EXPECT_EQ(*day, std::vector<std::string>{"ends-at-from"});

    ASSERT_TRUE(delete_event_by_remote_id(db(), cal.id, "later"));
    EXPECT_TRUE(delete_event_by_remote_id(db(), cal.id, "later").error().is_not_found());
    EXPECT_TRUE(delete_event_by_remote_id(db(), cal.id, "elsewhere").error().is_not_found());
    std::string id = rows(db(), "SELECT id FROM calendar_events WHERE remote_id = 'elsewhere'")[0];
    ASSERT_TRUE(delete_calendar_event_record(db(), *Uuid::parse(id)));
    EXPECT_TRUE(delete_calendar_event_record(db(), *Uuid::parse(id)).error().is_not_found());

    exec(db(), "DELETE FROM calendars WHERE id = '" + cal.id.to_string() + "'");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM calendar_events"), 0);
}

CalendarEvent event(const Calendar& cal, std::string remote_id, EventTime start, EventTime end) {
    CalendarEvent e;
    e.id = Uuid::random_v4();
    e.calendar_id = cal.id;
    e.account_id = cal.account_id;
    e.title = "Event " + remote_id;
    e.start = start;
    e.end = end;
    e.all_day = std::holds_alternative<CivilDate>(start);
    e.remote_id = std::move(remote_id);
    e.updated_at = *parse_rfc3339("2024-04-01T12:00:00Z");
    return e;
}

Instant utc(const char* text) {
    return *parse_rfc3339(text);
}

TEST_F(CalendarStoreTest, EventsRoundTripInTheirStoredForms) {
    Calendar cal = put(calendar("Home", "r1"));
    CalendarEvent e =
        event(cal, "ev1", utc("2024-05-01T11:00:00+02:00"), utc("2024-05-01T10:00:00.5Z"));
    e.description = "Agenda";
    e.location = "Room \"4\"";
    e.recurrence_rule = "FREQ=WEEKLY";
    e.attendees = {Attendee{std::nullopt, "bob@example.com", AttendeeStatus::Accepted},
                   Attendee{"Zoë", "zoe@example.com", AttendeeStatus::NeedsAction}};
    e.status = EventStatus::Tentative;
    e.remote_etag = "\"etag-1\"";
    ASSERT_TRUE(upsert_calendar_event(db(), e));
    EXPECT_EQ(rows(db(),
                   "SELECT start_time, end_time, all_day, attendees, status, updated_at "
                   "FROM calendar_events"),
              std::vector<std::string>{
                  R"(2024-05-01T09:00:00+00:00|2024-05-01T10:00:00.500+00:00|0|)"
                  R"([{"name":null,"email":"bob@example.com","status":"Accepted"},)"
                  R"({"name":"Zoë","email":"zoe@example.com","status":"NeedsAction"}]|)"
                  R"("Tentative"|2024-04-01T12:00:00+00:00)"});
    auto back = get_calendar_event(db(), e.id);
    ASSERT_TRUE(back) << format_storage_error(back.error());
    EXPECT_EQ(*back, e);

    CalendarEvent day = event(cal, "ev2", CivilDate{2024, 5, 1}, CivilDate{2024, 5, 2});
    ASSERT_TRUE(upsert_calendar_event(db(), day));
    EXPECT_EQ(*get_calendar_event(db(), day.id), day);
    EXPECT_EQ(rows(db(),
                   "SELECT start_time, end_time, attendees, status FROM calendar_events "
                   "WHERE remote_id = 'ev2'"),
              std::vector<std::string>{R"(2024-05-01|2024-05-02|[]|"Confirmed")"});
    EXPECT_TRUE(get_calendar_event(db(), Uuid::random_v4()).error().is_not_found());
}

TEST_F(CalendarStoreTest, AnEventUpsertKeepsTheStoredIdAndAccount) {
    Calendar cal = put(calendar("Home", "r1"));
    CalendarEvent first =
        event(cal, "ev1", utc("2024-05-01T09:00:00Z"), utc("2024-05-01T10:00:00Z"));
    first.description = "old";
    first.remote_etag = "1";
    ASSERT_TRUE(upsert_calendar_event(db(), first));

    CalendarEvent again = event(cal, "ev1", CivilDate{2024, 5, 3}, CivilDate{2024, 5, 4});
    again.account_id = kOtherAccount;  // not written on a conflict
    again.title = "New title";
    again.status = EventStatus::Cancelled;
    again.attendees = {Attendee{"A", "a@example.com", AttendeeStatus::Declined}};
    again.remote_etag = "2";
    ASSERT_TRUE(upsert_calendar_event(db(), again));

    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM calendar_events"), 1);
    auto stored = get_calendar_event(db(), first.id);
    ASSERT_TRUE(stored);
    CalendarEvent expected = again;
    expected.id = first.id;
    expected.account_id = first.account_id;
    EXPECT_EQ(*stored, expected);
    EXPECT_TRUE(get_calendar_event(db(), again.id).error().is_not_found());

    CalendarEvent orphan =
        event(calendar("ghost", "rx"), "ev9", CivilDate{2024, 1, 1}, CivilDate{2024, 1, 1});
    EXPECT_TRUE(upsert_calendar_event(db(), orphan).error().is_database());
}

TEST_F(CalendarStoreTest, RangesAreInclusiveAndCompareTexts) {
    Calendar cal = put(calendar("Home", "r1"));
    Calendar other = put(calendar("Other", "r2"));
    Calendar third = put(calendar("Third", "r3"));
    raw_event(cal, "timed", "2024-05-01T09:00:00+00:00", "2024-05-01T10:00:00+00:00");
    raw_event(cal, "all-day", "2024-05-01", "2024-05-02", 1);
    raw_event(cal, "ends-before", "2024-04-29", "2024-05-01", 1);
    raw_event(other, "ends-at-from", "2024-04-30T08:00:00+00:00", "2024-05-01T00:00:00+00:00");
    raw_event(other, "starts-at-to", "2024-05-01T23:00:00+00:00", "2024-05-02T01:00:00+00:00");
    raw_event(third, "not-asked", "2024-05-01T09:00:00+00:00", "2024-05-01T10:00:00+00:00");

    auto listed = list_events_in_range(db(), {cal.id, other.id}, "2024-05-01T00:00:00+00:00",
                                       "2024-05-01T23:00:00+00:00");
    ASSERT_TRUE(listed) << format_storage_error(listed.error());
    std::vector<std::string> ids;
    for (const auto& e : *listed) ids.push_back(e.remote_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ends-at-from", "all-day", "timed", "starts-at-to"}));

    auto one = list_events_in_range(db(), {third.id}, "2024-05-01", "2024-05-01T09:00:00+00:00");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

// A series is found by the end of its last occurrence, so a weekly meeting that began last year
// is in this month's listing and in the sync's window; its zone and object come back as kept.
TEST_F(CalendarStoreTest, ASeriesIsInEveryRangeUntilItsLastOccurrence) {
    Calendar cal = put(calendar("Home", "r1"));
    CalendarEvent weekly =
        event(cal, "weekly", utc("2023-01-02T09:00:00Z"), utc("2023-01-02T10:00:00Z"));
    weekly.recurrence_rule = "RRULE:FREQ=WEEKLY";
    weekly.time_zone = "Europe/Warsaw";
    weekly.ical_object = "BEGIN:VCALENDAR\r\n...\r\nEND:VCALENDAR\r\n";
    weekly.recurrence_end = kNeverEnds;
    CalendarEvent counted =
        event(cal, "counted", utc("2023-01-02T09:00:00Z"), utc("2023-01-02T10:00:00Z"));
    counted.recurrence_rule = "RRULE:FREQ=DAILY;COUNT=10";
    counted.recurrence_end = utc("2023-01-11T10:00:00Z");
    CalendarEvent single =
        event(cal, "single", utc("2023-01-02T09:00:00Z"), utc("2023-01-02T10:00:00Z"));
    for (const auto& e : {weekly, counted, single}) ASSERT_TRUE(upsert_calendar_event(db(), e));

    auto back = get_calendar_event(db(), weekly.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, weekly);
    EXPECT_EQ(rows(db(), "SELECT recurrence_end FROM calendar_events WHERE remote_id = 'weekly'"),
              std::vector<std::string>{"9999-12-31T23:59:59+00:00"});

    auto ids_of = [](const std::vector<CalendarEvent>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.remote_id);
        return out;
    };
    auto may = list_events_in_range(db(), {cal.id}, "2024-05-01", "2024-05-31");
    ASSERT_TRUE(may);
    EXPECT_EQ(ids_of(*may), std::vector<std::string>{"weekly"});
    auto january = list_events_in_range(db(), {cal.id}, "2023-01-05", "2023-01-31");
    ASSERT_TRUE(january);
    EXPECT_EQ(ids_of(*january), (std::vector<std::string>{"weekly", "counted"}));

    auto window = list_remote_event_ids_in_window(db(), cal.id, "2024-01-01T00:00:00+00:00",
                                                  "2025-01-01T00:00:00+00:00");
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, std::vector<std::string>{"weekly"});

    // A last end this program cannot read is looked for everywhere rather than lost.
    exec(db(), "UPDATE calendar_events SET recurrence_end = 'later' WHERE remote_id = 'counted'");
    auto counted_back = get_calendar_event(db(), counted.id);
    ASSERT_TRUE(counted_back);
    EXPECT_EQ(counted_back->recurrence_end, EventTime{kNeverEnds});
}

TEST_F(CalendarStoreTest, NoCalendarIdsRunNoQuery) {
    exec(db(), "DROP TABLE calendar_events");
    auto none = list_events_in_range(db(), {}, "a", "z");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(list_events_in_range(db(), {Uuid::random_v4()}, "a", "z").error().is_database());
}

TEST_F(CalendarStoreTest, BadEventTextsFallBackWithoutFailingTheListing) {
    Calendar cal = put(calendar("Home", "r1"));
    raw_event(cal, "tentative", "2024-05-01T09:00:00+00:00", "2024-05-01T10:00:00+00:00");
    exec(db(), R"(UPDATE calendar_events SET status = '"Tentative"', attendees = '[{"name":null,)"
               R"("email":"a@x","status":"Tentative"}]' WHERE remote_id = 'tentative')");
    struct Case {
        const char* remote_id;
        const char* start;
        int all_day;
        const char* column;
        const char* value;
    };
    const Case cases[] = {
        {"bare-status", "2024-05-01T09:01:00+00:00", 0, "status", "Tentative"},
        {"misspelt", "2024-05-01T09:02:00+00:00", 0, "status", "\"Canceled\""},
        {"attendees-object", "2024-05-01T09:03:00+00:00", 0, "attendees", "{}"},
        {"attendee-bad-third", "2024-05-01T09:04:00+00:00", 0, "attendees",
         R"([{"email":"a@x","status":"Accepted"},{"email":"b@x","status":"Accepted"},)"
         R"({"email":"c@x"}])"},
        {"updated-junk", "2024-05-01T09:05:00+00:00", 0, "updated_at", "last week"},
        {"all-day-with-time", "2024-05-01T09:06:00+00:00", 1, "title", "x"},
        {"timed-with-date", "2024-05-01", 0, "title", "x"},
        {"junk-start", "soon", 0, "title", "x"},
    };
    for (const Case& c : cases) {
        raw_event(cal, c.remote_id, c.start, "2024-05-01T12:00:00+00:00", c.all_day);
        auto r =
            execute(db(), fmt("UPDATE calendar_events SET {} = ?1 WHERE remote_id = ?2", c.column),
                    {c.value, c.remote_id});
        ASSERT_TRUE(r) << r.error().message;
    }

    Instant before = Instant::now();
    auto listed = list_events_in_range(db(), {cal.id}, "2024-05-01", "2024-05-01T23:59:59+00:00");
    ASSERT_TRUE(listed) << format_storage_error(listed.error());
    std::map<std::string, CalendarEvent> by_id;
    for (auto& e : *listed) by_id[e.remote_id] = e;
    EXPECT_EQ(by_id["tentative"].status, EventStatus::Tentative);
    EXPECT_EQ(by_id["tentative"].attendees,
              (std::vector<Attendee>{{std::nullopt, "a@x", AttendeeStatus::Tentative}}));
    EXPECT_EQ(by_id["bare-status"].status, EventStatus::Confirmed);
    EXPECT_EQ(by_id["misspelt"].status, EventStatus::Confirmed);
    EXPECT_TRUE(by_id["attendees-object"].attendees.empty());
    EXPECT_TRUE(by_id["attendee-bad-third"].attendees.empty());
    EXPECT_GE(by_id["updated-junk"].updated_at, before);
    EXPECT_EQ(by_id["all-day-with-time"].start, EventTime(*parse_rfc3339("2024-05-01T09:06:00Z")));
    EXPECT_TRUE(by_id["all-day-with-time"].all_day);
    EXPECT_EQ(by_id["timed-with-date"].start, EventTime(CivilDate{2024, 5, 1}));
    // "soon" sorts after every date text, so the range leaves it out; read alone, it is now.
    EXPECT_EQ(by_id.count("junk-start"), 0u);
    EXPECT_EQ(by_id.size(), 8u);
    auto junk = get_calendar_event(
        db(),
        *Uuid::parse(rows(db(), "SELECT id FROM calendar_events WHERE start_time = 'soon'")[0]));
    ASSERT_TRUE(junk);
    ASSERT_TRUE(std::holds_alternative<Instant>(junk->start));
    EXPECT_GE(std::get<Instant>(junk->start), before);

    // Only a damaged identifier fails the row.
    exec(db(), "UPDATE calendar_events SET id = 'x' WHERE remote_id = 'tentative'");
    EXPECT_TRUE(list_events_in_range(db(), {cal.id}, "2024", "2025").error().is_database());
}

}  // namespace
}  // namespace wf::storage
