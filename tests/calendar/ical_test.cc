// Reading events out of iCalendar objects, writing new ones, and editing fetched ones in place.
#include <gtest/gtest.h>

#include "calendar/ical.h"
#include "calendar/recurrence.h"
#include "vtimezones.h"

namespace wf::calendar {
namespace {

// Checks the iCalendar code in three directions: objects read into events, new events written as
// objects, and fetched objects edited in place. Reading is the common measure, since written and
// edited text is read back and compared with the event it was made from. Times are expected as UTC
// instants or plain dates, whatever zone the object used. The edit tests start from an event the
// reader returned, change a few fields and then look for both the changed lines and those that had
// to stay.
const Uuid kCal = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const Uuid kAcc = Uuid::parse("22222222-2222-4222-8222-222222222222").value();

// Puts one event into a complete object. The body must end each of its lines with CRLF, because
// END:VEVENT follows directly; extra goes before the event, which is where a zone definition
// belongs.
std::string wrap(std::string_view body, std::string_view extra = "") {
    std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    s += extra;
    s += "BEGIN:VEVENT\r\n";
    s += body;
    s += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return s;
}

// Counts whole days since 1970 and adds the time of day. For 1 March 2025 at 10:00 that is 20148
// days of 86400 seconds plus 36000, or 1740823200.
Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    return Instant{days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s, 0};
}

constexpr const char* kBerlinZone = testing::kBerlinVtimezone;

// One object and what its single event must read as. The two times hold either an instant or a
// date, and all_day tells which was meant.
struct TimeCase {
    const char* name;
    std::string object;
    EventTime start;
    EventTime end;
    bool all_day;
};

TEST(IcalRead, TimesOfTheCommonForms) {
    // Where an object has neither DTEND nor DURATION, the expected end equals the start. In Berlin
    // 10:00 is 09:00 UTC in winter and 08:00 in summer. The 2005 case tells the two zone sources
    // apart: 14:00 on 20 March is 19:00 UTC by the zone database, but would be 18:00 by a rule
    // that starts summer time on the second Sunday, 13 March. An all-day event's end is the day
    // after its last, so P2D from 1 March ends on 3 March.
    const TimeCase cases[] = {
        {"utc", wrap("UID:a\r\nDTSTART:20250301T100000Z\r\nDTEND:20250301T110000Z\r\n"),
         utc(2025, 3, 1, 10, 0), utc(2025, 3, 1, 11, 0), false},
        {"floating is taken as UTC", wrap("UID:a\r\nDTSTART:20250301T100000\r\n"),
         utc(2025, 3, 1, 10, 0), utc(2025, 3, 1, 10, 0), false},
        {"TZID with VTIMEZONE, winter",
         wrap("UID:a\r\nDTSTART;TZID=Europe/Berlin:20250101T100000\r\n"
              "DTEND;TZID=Europe/Berlin:20250101T113000\r\n",
              kBerlinZone),
         utc(2025, 1, 1, 9, 0), utc(2025, 1, 1, 10, 30), false},
        {"TZID with VTIMEZONE, summer",
         wrap("UID:a\r\nDTSTART;TZID=Europe/Berlin:20250701T100000\r\n", kBerlinZone),
         utc(2025, 7, 1, 8, 0), utc(2025, 7, 1, 8, 0), false},
        {"TZID from the system zones",
         wrap("UID:a\r\nDTSTART;TZID=America/New_York:20250115T090000\r\n"),
         utc(2025, 1, 15, 14, 0), utc(2025, 1, 15, 14, 0), false},
        {"a zone database name reads by the database, whatever a shorter VTIMEZONE says (New "
         "York's summer time began on 3 April in 2005, not on the second Sunday of March)",
         wrap("UID:a\r\nDTSTART;TZID=America/New_York:20050320T140000\r\n",
              testing::kNewYorkVtimezone),
         utc(2005, 3, 20, 19, 0), utc(2005, 3, 20, 19, 0), false},
        {"a client's own zone name reads by its VTIMEZONE",
         wrap("UID:a\r\nDTSTART;TZID=Eastern Standard Time:20250715T140000\r\n",
              "BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\nBEGIN:STANDARD\r\n"
              "DTSTART:16010101T020000\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\n"
              "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
              "DTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
              "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"),
         utc(2025, 7, 15, 18, 0), utc(2025, 7, 15, 18, 0), false},
        {"unknown TZID is taken as UTC",
         wrap("UID:a\r\nDTSTART;TZID=Mars/Olympus:20250301T100000\r\n"), utc(2025, 3, 1, 10, 0),
         utc(2025, 3, 1, 10, 0), false},
        {"all-day stays dates",
         wrap("UID:a\r\nDTSTART;VALUE=DATE:20250301\r\nDTEND;VALUE=DATE:20250302\r\n"),
         CivilDate{2025, 3, 1}, CivilDate{2025, 3, 2}, true},
        {"DURATION without DTEND",
         wrap("UID:a\r\nDTSTART:20250301T100000Z\r\nDURATION:PT1H30M\r\n"), utc(2025, 3, 1, 10, 0),
         utc(2025, 3, 1, 11, 30), false},
        {"DURATION of an all-day event",
         wrap("UID:a\r\nDTSTART;VALUE=DATE:20250301\r\nDURATION:P2D\r\n"), CivilDate{2025, 3, 1},
         CivilDate{2025, 3, 3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_ical_events(c.object, kCal, kAcc, std::string("tag"));
        // Asserted, not just expected, because the next line takes the first event.
        ASSERT_EQ(read.events.size(), 1u);
        const auto& e = read.events[0].event;
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.end, c.end);
        EXPECT_EQ(e.all_day, c.all_day);
        EXPECT_EQ(e.calendar_id, kCal);
        EXPECT_EQ(e.account_id, kAcc);
        // The tag is not part of the object; the caller passes it in and it is put on the event.
        EXPECT_EQ(e.remote_etag, "tag");
    }
}

TEST(IcalRead, TextAttendeesStatusAndRules) {
    // The summary is folded: a line break and one space are removed on reading, and the second
    // space stays as the one between "folded" and "line". The backslash escapes stand for a comma,
    // a line break and a semicolon.
    const std::string object = wrap(
        "UID:ev-1\r\n"
        "DTSTART:20250301T100000Z\r\n"
        "SUMMARY:Lunch\\, Bob \xC3\xA9t\xC3\xA9 \xE2\x98\x95 with a folded\r\n"
        "  line\r\n"
        "DESCRIPTION:one\\ntwo\\;three\r\n"
        "LOCATION:Caf\xC3\xA9\r\n"
        "STATUS:TENTATIVE\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=5\r\n"
        "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:bob@example.com\r\n"
        "ATTENDEE:MAILTO:carl@example.com\r\n"
        "LAST-MODIFIED:20250201T080000Z\r\n");
    auto read = read_ical_events(object, kCal, kAcc, std::nullopt);
    ASSERT_EQ(read.events.size(), 1u);
    const auto& e = read.events[0].event;
    EXPECT_EQ(e.remote_id, "ev-1");
    EXPECT_EQ(e.title, "Lunch, Bob \xC3\xA9t\xC3\xA9 \xE2\x98\x95 with a folded line");
    EXPECT_EQ(e.description, "one\ntwo;three");
    EXPECT_EQ(e.location, "Caf\xC3\xA9");
    EXPECT_EQ(e.status, EventStatus::Tentative);
    // The stored rule keeps its "RRULE:" name, the same form the Google client returns.
    EXPECT_EQ(e.recurrence_rule, "RRULE:FREQ=WEEKLY;COUNT=5");
    ASSERT_EQ(e.attendees.size(), 3u);
    EXPECT_EQ(e.attendees[0], (Attendee{"Ann", "ann@example.com", AttendeeStatus::Accepted}));
    // Without a CN the name is empty and is not made up from the address.
    EXPECT_EQ(e.attendees[1],
              (Attendee{std::nullopt, "bob@example.com", AttendeeStatus::Declined}));
    // An attendee without PARTSTAT has not answered yet, which is the default in RFC 5545.
    EXPECT_EQ(e.attendees[2].status, AttendeeStatus::NeedsAction);
    // Taken from LAST-MODIFIED.
    EXPECT_EQ(e.updated_at, utc(2025, 2, 1, 8, 0));
    EXPECT_FALSE(read.events[0].is_override);
}

// Attendees' addresses as other programs write them: the "mailto:" scheme in any letter case.
TEST(IcalRead, AttendeeAddressesInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"ATTENDEE;CN=Jane:MAILTO:jane@example.com", "jane@example.com"},
        {"ATTENDEE:Mailto:Ken@Example.com", "Ken@Example.com"},
        {"ATTENDEE:mailto:lee@example.com", "lee@example.com"},
        {"ATTENDEE:urn:uuid:1234", "urn:uuid:1234"},
    };
    for (const auto& [line, address] : cases) {
        SCOPED_TRACE(line);
        auto read = read_ical_events(
            wrap("UID:a\r\nDTSTART:20250301T100000Z\r\n" + std::string(line) + "\r\n"), kCal, kAcc,
            std::nullopt);
        ASSERT_EQ(read.events.size(), 1u);
        ASSERT_EQ(read.events[0].event.attendees.size(), 1u);
        EXPECT_EQ(read.events[0].event.attendees[0].email, address);
    }
}

// The body is the event's lines after UID, including its start, so that a case can choose between
// a time and a date.
struct DurationCase {
    const char* name;
    const char* body;
    EventTime end;
};

// DURATION as written, read without wrapping: a span too long to add ends as late as a stored
// event can, and never before the event's start.
TEST(IcalRead, DurationsAreAddedWithoutWrapping) {
    // An instant is capped at kNeverEnds and a date at 31 December 9999; a negative span ends at
    // the start. The ordinary case adds up as 7 + 2 days and 3:15 hours: 15 March 10:00 becomes 24
    // March 13:15. In the alarm case the end is 10:30, not 10:05, because the inner DURATION
    // belongs to the VALARM.
    const DurationCase cases[] = {
        {"weeks beyond any date", "DTSTART:20240315T100000Z\r\nDURATION:P999999999999999999W\r\n",
         kNeverEnds},
        {"ten-digit days", "DTSTART:20240315T100000Z\r\nDURATION:P9999999999D\r\n", kNeverEnds},
        {"seconds past the end of time",
         "DTSTART:20240315T100000Z\r\nDURATION:PT99999999999999S\r\n", kNeverEnds},
        {"negative", "DTSTART:20240315T100000Z\r\nDURATION:-PT1H\r\n", utc(2024, 3, 15, 10, 0)},
        {"weeks, days and hours", "DTSTART:20240315T100000Z\r\nDURATION:P1W2DT3H15M\r\n",
         utc(2024, 3, 24, 13, 15)},
        {"an all-day event's weeks beyond any date",
         "DTSTART;VALUE=DATE:20240315\r\nDURATION:P999999999999999999W\r\n",
         CivilDate{9999, 12, 31}},
        {"the alarm's duration is the alarm's",
         "DTSTART:20240315T100000Z\r\nDURATION:PT30M\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
         "TRIGGER:-PT15M\r\nDURATION:PT5M\r\nREPEAT:2\r\nEND:VALARM\r\n",
         utc(2024, 3, 15, 10, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_ical_events(wrap(std::string("UID:a\r\n") + c.body), kCal, kAcc, {});
        ASSERT_EQ(read.events.size(), 1u);
        EXPECT_EQ(read.events[0].event.end, c.end);
    }
    // Each event of an object with its own DURATION.
    const std::string two =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240315T100000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20240316T100000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:20240317T100000Z\r\nDURATION:P99999999999W\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    auto read = read_ical_events(two, kCal, kAcc, {});
    ASSERT_EQ(read.events.size(), 3u);
    EXPECT_EQ(read.events[0].event.end, EventTime{utc(2024, 3, 15, 11, 0)});
    // The second event has no DURATION and ends when it starts: the hour of the event before it
    // must not carry over.
    EXPECT_EQ(read.events[1].event.end, EventTime{utc(2024, 3, 16, 10, 0)});
    EXPECT_EQ(read.events[2].event.end, EventTime{kNeverEnds});
}

// The zone an event's times were read in is kept with it; an unknown one is not named.
TEST(IcalRead, TheEventsZone) {
    // UTC and all-day events have no zone to name. The unknown one is read as UTC, so keeping its
    // name would claim a zone that was not applied.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {wrap("UID:a\r\nDTSTART;TZID=Europe/Berlin:20250101T100000\r\n", kBerlinZone),
         "Europe/Berlin"},
        {wrap("UID:a\r\nDTSTART;TZID=America/New_York:20250115T090000\r\n"), "America/New_York"},
        {wrap("UID:a\r\nDTSTART;TZID=Mars/Olympus:20250301T100000\r\n"), std::nullopt},
        {wrap("UID:a\r\nDTSTART:20250301T100000Z\r\n"), std::nullopt},
        {wrap("UID:a\r\nDTSTART;VALUE=DATE:20250301\r\n"), std::nullopt},
    };
    for (const auto& [object, zone] : cases) {
        SCOPED_TRACE(object);
        auto read = read_ical_events(object, kCal, kAcc, {});
        ASSERT_EQ(read.events.size(), 1u);
        // Both sides are optional, so this also checks that a zone is absent where none is
        // expected.
        EXPECT_EQ(read.events[0].event.time_zone, zone);
    }
}

TEST(IcalRead, OverridesAndUnusableEvents) {
    const std::string object =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VEVENT\r\nUID:r\r\nDTSTART:20250301T100000Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:r\r\nRECURRENCE-ID:20250302T100000Z\r\nDTSTART:20250302T120000Z\r\n"
        "SUMMARY:moved\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nDTSTART:20250301T100000Z\r\nSUMMARY:no uid\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:no-start\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    auto read = read_ical_events(object, kCal, kAcc, std::nullopt);
    // Four events go in and two come out: one without a UID and one without a start are skipped,
    // and the rest of the object still reads.
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_FALSE(read.events[0].is_override);
    // RECURRENCE-ID marks the event as a changed occurrence. It shares its UID with the series, so
    // the UID alone does not tell the two apart.
    EXPECT_TRUE(read.events[1].is_override);
    EXPECT_EQ(read.events[1].event.remote_id, "r");
    EXPECT_EQ(read.events[1].event.start, EventTime{utc(2025, 3, 2, 12, 0)});
    // The changed occurrence does not take over the rule of its series.
    EXPECT_FALSE(read.events[1].event.recurrence_rule);

    // Text that is no calendar gives an empty list, so a caller of this function sees no error for
    // it.
    EXPECT_TRUE(read_ical_events("not a calendar", kCal, kAcc, std::nullopt).events.empty());
}

TEST(IcalWrite, NewObjectEscapesAndChoosesForms) {
    // Each field tries one form: a title with every character that needs a backslash, a
    // description with CRLF inside, no location, a date as start and a time as end.
    NewEventText e{"u1",
                   "Lunch, Bob; \\ok",
                   std::string("a\r\nb"),
                   std::nullopt,
                   CivilDate{2025, 3, 1},
                   utc(2025, 3, 2, 9, 30),
                   std::string("RRULE:FREQ=DAILY")};
    const std::string text = build_vevent_text(e);
    // The search includes the line break on both sides, so it matches a whole line and not a part
    // of one.
    EXPECT_NE(text.find("\r\nSUMMARY:Lunch\\, Bob\\; \\\\ok\r\n"), std::string::npos) << text;
    // CRLF in the text becomes a single escaped \n; written raw it would end the line and start a
    // new property.
    EXPECT_NE(text.find("\r\nDESCRIPTION:a\\nb\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nDTSTART;VALUE=DATE:20250301\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nDTEND:20250302T093000Z\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nRRULE:FREQ=DAILY\r\n"), std::string::npos);
    EXPECT_EQ(text.find("LOCATION"), std::string::npos);
    // The rule may come with or without its "RRULE:" name. Both must give the same line, with the
    // name written once.
    e.recurrence_rule = "FREQ=DAILY";
    EXPECT_NE(build_vevent_text(e).find("\r\nRRULE:FREQ=DAILY\r\n"), std::string::npos);
    // What we write reads back as what we meant.
    auto back = read_ical_events(text, kCal, kAcc, std::nullopt);
    ASSERT_EQ(back.events.size(), 1u);
    EXPECT_EQ(back.events[0].event.title, "Lunch, Bob; \\ok");
    // The description comes back with a plain line feed, not the CRLF it was given with.
    EXPECT_EQ(back.events[0].event.description, "a\nb");
}

// A repeating event made in New York: written in its zone with the zone's definition, so it
// stays at 14:00 there across the clock change; the rule's last day becomes UTC as RFC 5545
// asks of a zoned start.
TEST(IcalWrite, AZonedRepeatingEventKeepsItsWallClockTime) {
    // 19:00 UTC on 5 March 2024 is 14:00 in New York, still on winter time; the clocks change on
    // 10 March, inside the series.
    const NewEventText e{"u2",
                         "Stand-up",
                         std::nullopt,
                         std::nullopt,
                         utc(2024, 3, 5, 19, 0),
                         utc(2024, 3, 5, 20, 0),
                         std::string("FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20240328"),
                         std::string("America/New_York")};
    const std::string text = build_vevent_text(e);
    EXPECT_NE(text.find("BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("BEGIN:DAYLIGHT\r\n"), std::string::npos);
    EXPECT_NE(text.find("BEGIN:STANDARD\r\n"), std::string::npos);
    // The definition stands before the event that refers to it.
    EXPECT_LT(text.find("END:VTIMEZONE"), text.find("BEGIN:VEVENT"));
    EXPECT_NE(text.find("\r\nDTSTART;TZID=America/New_York:20240305T140000\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nDTEND;TZID=America/New_York:20240305T150000\r\n"), std::string::npos);
    // Starts looking at the event, because a zone definition can have RRULE lines of its own, and
    // those come earlier in the text.
    const std::size_t rule = text.find("\r\nRRULE:", text.find("BEGIN:VEVENT"));
    ASSERT_NE(rule, std::string::npos);
    // Skips the two characters of the line break the search began with and takes everything up to
    // the next one.
    const std::string rule_line = text.substr(rule + 2, text.find("\r\n", rule + 2) - rule - 2);
    // The last day is 28 March, which in New York ends at 23:59:59, four hours behind UTC:
    // 03:59:59 on 29 March. Midnight UTC at the start of the 28th would cut off the occurrence of
    // that day.
    EXPECT_NE(rule_line.find("UNTIL=20240329T035959Z"), std::string::npos) << rule_line;
    EXPECT_NE(rule_line.find("BYDAY=TU,TH"), std::string::npos) << rule_line;

    auto back = read_ical_events(text, kCal, kAcc, std::nullopt);
    ASSERT_EQ(back.events.size(), 1u);
    CalendarEvent stored = back.events[0].event;
    EXPECT_EQ(stored.start, EventTime{utc(2024, 3, 5, 19, 0)});
    EXPECT_EQ(stored.time_zone, "America/New_York");
    // The expansion gets just the event, so the object's text, with its zone definition, has to
    // travel in it.
    stored.ical_object = text;
    std::vector<EventTime> starts;
    for (const auto& o : occurrences_between(stored, utc(2024, 3, 1, 0, 0), utc(2024, 5, 1, 0, 0)))
        starts.push_back(o.event.start);
    // Eight Tuesdays and Thursdays, all at 14:00 in New York: 19:00 UTC for the first two, 18:00
    // from 12 March on. The window reaches to 1 May, so it is the rule's UNTIL that ends the list,
    // with 28 March still in it.
    EXPECT_EQ(starts, (std::vector<EventTime>{utc(2024, 3, 5, 19, 0), utc(2024, 3, 7, 19, 0),
                                              utc(2024, 3, 12, 18, 0), utc(2024, 3, 14, 18, 0),
                                              utc(2024, 3, 19, 18, 0), utc(2024, 3, 21, 18, 0),
                                              utc(2024, 3, 26, 18, 0), utc(2024, 3, 28, 18, 0)}));

    // Without a zone, or in UTC, the times are written in UTC and no zone is defined.
    for (const std::optional<std::string>& zone :
         {std::optional<std::string>(), std::optional<std::string>("UTC")}) {
        // A copy of the same event, so the zone is the one thing that differs from the text
        // checked above.
        NewEventText plain = e;
        plain.time_zone = zone;
        const std::string utc_text = build_vevent_text(plain);
        // Looks for the bare name, which covers both the BEGIN and the END line.
        EXPECT_EQ(utc_text.find("VTIMEZONE"), std::string::npos);
        EXPECT_NE(utc_text.find("\r\nDTSTART:20240305T190000Z\r\n"), std::string::npos);
    }
}

TEST(IcalWrite, LongLinesAreFoldedWithoutSplittingCharacters) {
    // With "SUMMARY:" the 60 letters reach byte 68, and six two-byte characters bring the line to
    // 80. The limit of 75 falls inside the fourth of them, so a fold that counted bytes alone
    // would split it.
    const std::string title(60, 'x');
    const std::string text = build_vevent_text(
        {"u", title + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt,
         std::nullopt, utc(2025, 1, 1, 0, 0), utc(2025, 1, 1, 1, 0), std::nullopt});
    std::size_t at = 0;
    // Goes through the text line by line and measures bytes without the line break. The walk
    // relies on each line, the last one too, ending in CRLF.
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        EXPECT_LE(end - at, 75u);
        at = end + 2;
    }
    auto back = read_ical_events(text, kCal, kAcc, std::nullopt);
    ASSERT_EQ(back.events.size(), 1u);
    // Unfolding gives back the same bytes, so the fold neither lost nor added any.
    EXPECT_EQ(back.events[0].event.title,
              title + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}

// What another client wrote, with lines we must keep exactly.
const std::string kForeign =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n" + std::string(kBerlinZone) +
    "BEGIN:VEVENT\r\n"
    "UID:foreign-1\r\n"
    "DTSTAMP:20250101T000000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20250106T100000\r\n"
    "DURATION:PT1H\r\n"
    "SUMMARY:Standup\r\n"
    "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
    "ATTENDEE;CN=\"Ann, A.\";PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT:mailto:ann@exa\r\n"
    " mple.com\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
    "EXDATE;TZID=Europe/Berlin:20250113T100000\r\n"
    "STATUS:CONFIRMED\r\n"
    "X-OTHER-CLIENT-FLAG;X-P=1:keep me\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(IcalEdit, ChangesOnlyWhatDiffers) {
    auto read = read_ical_events(kForeign, kCal, kAcc, std::nullopt);
    ASSERT_EQ(read.events.size(), 1u);
    CalendarEvent want = read.events[0].event;
    EXPECT_EQ(want.start, EventTime{utc(2025, 1, 6, 9, 0)});
    // The object has no DTEND: the end is the start, 10:00 in Berlin or 09:00 UTC, plus the
    // DURATION of one hour.
    EXPECT_EQ(want.end, EventTime{utc(2025, 1, 6, 10, 0)});

    // Nothing changed: only DTSTAMP is renewed.
    auto same = edit_ical_object(kForeign, want);
    ASSERT_TRUE(same) << same.error().display();
    std::string expected = kForeign;
    const auto stamp = expected.find("DTSTAMP:20250101T000000Z");
    // Compares everything before the stamp, then everything after it. "DTSTAMP:20250101T000000Z"
    // is 24 characters, and a renewed stamp has the same length, so the two tails line up.
    EXPECT_EQ(same->substr(0, stamp), expected.substr(0, stamp));
    EXPECT_EQ(same->substr(stamp + 24), expected.substr(stamp + 24));

    want.title = "Daily, now";
    // One hour later, at 11:00 in Berlin. Start and end move together, so the event still lasts an
    // hour.
    want.start = utc(2025, 1, 6, 10, 0);
    want.end = utc(2025, 1, 6, 11, 0);
    want.description = "new";
    auto edited = edit_ical_object(kForeign, want);
    ASSERT_TRUE(edited) << edited.error().display();
    // These lines are compared as the other client wrote them, down to the fold in the middle of
    // an address. Parsing and writing them anew would lose such details, and parameters we do not
    // know with them.
    for (const char* kept :
         {"ORGANIZER;CN=Boss:mailto:boss@example.com\r\n",
          "ATTENDEE;CN=\"Ann, A.\";PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT:mailto:ann@exa\r\n"
          " mple.com\r\n",
          "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n", "STATUS:CONFIRMED\r\n",
          "X-OTHER-CLIENT-FLAG;X-P=1:keep me\r\n",
          "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:"
          "VALARM\r\n",
          "UID:foreign-1\r\n"})
        EXPECT_NE(edited->find(kept), std::string::npos) << kept << "\n" << *edited;
    EXPECT_NE(edited->find("SUMMARY:Daily\\, now\r\n"), std::string::npos);
    // The time keeps its zone; DURATION gives way to DTEND in the same zone.
    EXPECT_NE(edited->find("DTSTART;TZID=Europe/Berlin:20250106T110000\r\n"), std::string::npos)
        << *edited;
    EXPECT_NE(edited->find("DTEND;TZID=Europe/Berlin:20250106T120000\r\n"), std::string::npos);
    // The search covers the whole object, which works because the alarm here has no DURATION of
    // its own. DTEND and DURATION may not both stand in one event.
    EXPECT_EQ(edited->find("DURATION"), std::string::npos);
    // The series moved an hour later: the occurrence taken out of it moves with it, in its zone.
    EXPECT_NE(edited->find("EXDATE;TZID=Europe/Berlin:20250113T110000\r\n"), std::string::npos)
        << *edited;
    // The alarm's DESCRIPTION is its own; the event's new one is added to the event.
    EXPECT_GT(edited->find("DESCRIPTION:new\r\n"), edited->find("END:VALARM"));

    auto again = read_ical_events(*edited, kCal, kAcc, std::nullopt);
    ASSERT_EQ(again.events.size(), 1u);
    EXPECT_EQ(again.events[0].event.title, "Daily, now");
    EXPECT_EQ(again.events[0].event.start, want.start);
    EXPECT_EQ(again.events[0].event.end, want.end);
    // The event's attendees were not changed, so they must read as they did from the first object.
    EXPECT_EQ(again.events[0].event.attendees, read.events[0].event.attendees);

    // Clearing removes the line.
    want.description.reset();
    // The rule goes together with the description, and one edit has to remove both lines.
    want.recurrence_rule.reset();
    // Works on the edited text, not on the first object, since the description to be removed
    // exists just there.
    auto cleared = edit_ical_object(*edited, want);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->find("DESCRIPTION:new"), std::string::npos) << *cleared;
    EXPECT_EQ(cleared->find("RRULE:FREQ=WEEKLY"), std::string::npos);
    // The alarm's own description stays: clearing applies to lines of the event itself, not to
    // those of blocks nested in it.
    EXPECT_NE(cleared->find("DESCRIPTION:Reminder"), std::string::npos);
}

// Moving a series into another zone writes both times there and adds the zone's definition;
// the occurrences taken out move with the start. Clearing the zone writes UTC.
TEST(IcalEdit, AChangedZoneWritesBothTimesInIt) {
    // All times are in UTC and no zone is defined, so whatever names a zone in the result was
    // added by the edit. EXDATE holds two values on one line, and both have to move.
    const std::string fetched =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\n"
        "UID:z-1\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250106T090000Z\r\n"
        "DTEND:20250106T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
        "EXDATE:20250113T090000Z,20250120T090000Z\r\nSUMMARY:Weekly\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    auto read = read_ical_events(fetched, kCal, kAcc, std::nullopt);
    ASSERT_EQ(read.events.size(), 1u);
    CalendarEvent want = read.events[0].event;
    // UTC leaves the zone unset, so setting one below is a change and not a repeat.
    EXPECT_FALSE(want.time_zone);
    // 09:00 in Warsaw is 08:00 UTC in January.
    want.time_zone = "Europe/Warsaw";
    // The start moves from 09:00 to 08:00 UTC so that the clock in the new zone shows 09:00.
    // Setting the zone alone would keep the instant and show 10:00.
    want.start = utc(2025, 1, 6, 8, 0);
    want.end = utc(2025, 1, 6, 9, 0);
    auto edited = edit_ical_object(fetched, want);
    ASSERT_TRUE(edited) << edited.error().display();
    EXPECT_NE(edited->find("DTSTART;TZID=Europe/Warsaw:20250106T090000\r\n"), std::string::npos)
        << *edited;
    EXPECT_NE(edited->find("DTEND;TZID=Europe/Warsaw:20250106T100000\r\n"), std::string::npos);
    EXPECT_NE(edited->find("BEGIN:VTIMEZONE\r\nTZID:Europe/Warsaw\r\n"), std::string::npos);
    EXPECT_LT(edited->find("END:VTIMEZONE"), edited->find("BEGIN:VEVENT"));
    // The excluded times keep their UTC form but move back an hour with the start: 09:00 UTC on 13
    // January becomes 08:00. Left where they were, they would no longer match an occurrence, and
    // the two dates taken out would return.
    EXPECT_NE(edited->find("EXDATE:20250113T080000Z,20250120T080000Z\r\n"), std::string::npos);
    auto again = read_ical_events(*edited, kCal, kAcc, std::nullopt);
    ASSERT_EQ(again.events.size(), 1u);
    EXPECT_EQ(again.events[0].event.time_zone, "Europe/Warsaw");
    EXPECT_EQ(again.events[0].event.start, want.start);
    EXPECT_EQ(again.events[0].event.end, want.end);

    // The times in want stay as they are, so the same instants are now expected in UTC form.
    want.time_zone.reset();
    auto in_utc = edit_ical_object(*edited, want);
    ASSERT_TRUE(in_utc) << in_utc.error().display();
    // The leading line break ties the match to the start of a line, and the colon right after
    // DTSTART shows that no TZID is left on it.
    EXPECT_NE(in_utc->find("\r\nDTSTART:20250106T080000Z\r\n"), std::string::npos) << *in_utc;
    EXPECT_NE(in_utc->find("\r\nDTEND:20250106T090000Z\r\n"), std::string::npos);
}

TEST(IcalEdit, RefusesAnObjectWithoutEvent) {
    CalendarEvent e;
    // Editing changes an event that is there and does not add one: with no VEVENT in the object
    // the result is an error, not the text unchanged.
    EXPECT_FALSE(edit_ical_object("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", e));
}

}  // namespace
}  // namespace wf::calendar
