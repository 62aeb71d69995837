// The times a repeating event happens in a range, as other programs write the repetition: each
// rule part, the occurrences taken out, changed and cancelled instances, and the event's own
// zone across its clock changes. The ranges are fixed here, never today.
#include <gtest/gtest.h>

#include "calendar/ical.h"
#include "calendar/recurrence.h"
#include "vtimezones.h"

namespace wf::calendar::repetition {
namespace {

const Uuid kCal = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const Uuid kAcc = Uuid::parse("22222222-2222-4222-8222-222222222222").value();

std::string object(std::string_view events, std::string_view zones = "") {
    std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//another client//EN\r\n";
    s += zones;
    s += events;
    s += "END:VCALENDAR\r\n";
    return s;
}

std::string vevent(std::string_view body) {
    return "BEGIN:VEVENT\r\nUID:series-1\r\nSUMMARY:Planning\r\n" + std::string(body) +
           "END:VEVENT\r\n";
}

Instant at(std::string_view rfc3339) {
    return parse_rfc3339(rfc3339).value();
}

// The stored master of the object, as a sync keeps it.
CalendarEvent stored(const std::string& text) {
    IcalRead read = read_ical_events(text, kCal, kAcc, std::string("tag"));
    for (auto& e : read.events)
        if (!e.is_override) {
            e.event.ical_object = text;
            return e.event;
        }
    ADD_FAILURE() << "no master in\n" << text;
    return {};
}

std::string text_of(const EventTime& t) {
    if (const auto* d = std::get_if<CivilDate>(&t)) return format_date(*d);
    return format_rfc3339(std::get<Instant>(t), UtcSuffix::Z);
}

std::vector<std::string> starts(const std::vector<EventOccurrence>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(text_of(o.event.start));
    return out;
}

// New York changes its clocks on 10 March 2024 (UTC-5 to UTC-4) and 3 November 2024.
constexpr const char* kNewYork = testing::kNewYorkVtimezone;

struct ExpansionCase {
    const char* name;
    std::string text;
    const char* from;
    const char* to;
    std::vector<std::string> expected;
};

TEST(Recurrence, OccurrencesInARange) {
    const ExpansionCase cases[] = {
        {"COUNT and BYDAY in the event's zone, across its clock change: 14:00 in New York is "
         "19:00 UTC, then 18:00",
         object(vevent("DTSTART;TZID=America/New_York:20240305T140000\r\n"
                       "DTEND;TZID=America/New_York:20240305T150000\r\n"
                       "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=6\r\n"),
                kNewYork),
         "2024-03-01T00:00:00Z",
         "2024-04-30T00:00:00Z",
         {"2024-03-05T19:00:00Z", "2024-03-07T19:00:00Z", "2024-03-12T18:00:00Z",
          "2024-03-14T18:00:00Z", "2024-03-19T18:00:00Z", "2024-03-21T18:00:00Z"}},
        {"the system's zone when the object has no VTIMEZONE",
         object(vevent("DTSTART;TZID=America/New_York:20241031T090000\r\n"
                       "DTEND;TZID=America/New_York:20241031T093000\r\n"
                       "RRULE:FREQ=DAILY;COUNT=5\r\n")),
         "2024-10-01T00:00:00Z",
         "2024-12-01T00:00:00Z",
         {"2024-10-31T13:00:00Z", "2024-11-01T13:00:00Z", "2024-11-02T13:00:00Z",
          "2024-11-03T14:00:00Z", "2024-11-04T14:00:00Z"}},
        {"UNTIL in UTC ends the series",
         object(vevent("DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
                       "RRULE:FREQ=DAILY;UNTIL=20240304T090000Z\r\n")),
         "2024-02-01T00:00:00Z",
         "2024-04-01T00:00:00Z",
         {"2024-03-01T09:00:00Z", "2024-03-02T09:00:00Z", "2024-03-03T09:00:00Z",
          "2024-03-04T09:00:00Z"}},
        {"INTERVAL=2: every other Monday",
         object(vevent("DTSTART:20240101T080000Z\r\nDTEND:20240101T083000Z\r\n"
                       "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO\r\n")),
         "2024-01-01T00:00:00Z",
         "2024-02-20T00:00:00Z",
         {"2024-01-01T08:00:00Z", "2024-01-15T08:00:00Z", "2024-01-29T08:00:00Z",
          "2024-02-12T08:00:00Z"}},
        {"BYMONTHDAY: the 31st only in months that have one",
         object(vevent("DTSTART:20240131T120000Z\r\nDTEND:20240131T130000Z\r\n"
                       "RRULE:FREQ=MONTHLY;BYMONTHDAY=31;COUNT=4\r\n")),
         "2024-01-01T00:00:00Z",
         "2024-12-31T00:00:00Z",
         {"2024-01-31T12:00:00Z", "2024-03-31T12:00:00Z", "2024-05-31T12:00:00Z",
          "2024-07-31T12:00:00Z"}},
        {"EXDATE in the zone, in UTC, two in one line, and a whole day",
         object(vevent("DTSTART;TZID=America/New_York:20240304T140000\r\n"
                       "DTEND;TZID=America/New_York:20240304T150000\r\n"
                       "RRULE:FREQ=DAILY;COUNT=8\r\n"
                       "EXDATE;TZID=America/New_York:20240305T140000,20240306T140000\r\n"
                       "EXDATE:20240308T190000Z\r\n"
                       "EXDATE;VALUE=DATE:20240310\r\n"),
                kNewYork),
         "2024-03-01T00:00:00Z",
         "2024-03-31T00:00:00Z",
         {"2024-03-04T19:00:00Z", "2024-03-07T19:00:00Z", "2024-03-09T19:00:00Z",
          "2024-03-11T18:00:00Z"}},
        {"a series begun years before the range: only the range's occurrences",
         object(vevent("DTSTART:20150105T070000Z\r\nDTEND:20150105T071500Z\r\n"
                       "RRULE:FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,FR\r\n")),
         "2024-06-01T00:00:00Z",
         "2024-07-31T23:59:59Z",
         {"2024-06-10T07:00:00Z", "2024-06-14T07:00:00Z", "2024-07-01T07:00:00Z",
          "2024-07-05T07:00:00Z", "2024-07-22T07:00:00Z", "2024-07-26T07:00:00Z"}},
        {"an occurrence that began before the range and lasts into it",
         object(vevent("DTSTART:20240301T220000Z\r\nDTEND:20240302T020000Z\r\n"
                       "RRULE:FREQ=DAILY;COUNT=3\r\n")),
         "2024-03-02T00:00:00Z",
         "2024-03-02T23:59:59Z",
         {"2024-03-01T22:00:00Z", "2024-03-02T22:00:00Z"}},
        {"an all-day yearly event stays on its date",
         object(vevent("DTSTART;VALUE=DATE:20200229\r\nDTEND;VALUE=DATE:20200301\r\n"
                       "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1\r\n")),
         "2023-01-01T00:00:00Z",
         "2024-12-31T00:00:00Z",
         {"2023-02-28", "2024-02-29"}},
        {"RDATE adds an occurrence; a moved instance shows at its new time; a cancelled one "
         "not at all",
         object(vevent("DTSTART:20240401T100000Z\r\nDTEND:20240401T110000Z\r\n"
                       "RRULE:FREQ=DAILY;COUNT=4\r\nRDATE:20240410T150000Z\r\n") +
                "BEGIN:VEVENT\r\nUID:series-1\r\nRECURRENCE-ID:20240402T100000Z\r\n"
                "SUMMARY:Planning (moved)\r\nDTSTART:20240402T160000Z\r\n"
                "DTEND:20240402T170000Z\r\nEND:VEVENT\r\n"
                "BEGIN:VEVENT\r\nUID:series-1\r\nRECURRENCE-ID:20240403T100000Z\r\n"
                "STATUS:CANCELLED\r\nDTSTART:20240403T100000Z\r\nDTEND:20240403T110000Z\r\n"
                "END:VEVENT\r\n"),
         "2024-03-01T00:00:00Z",
         "2024-05-01T00:00:00Z",
         {"2024-04-01T10:00:00Z", "2024-04-02T16:00:00Z", "2024-04-04T10:00:00Z",
          "2024-04-10T15:00:00Z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CalendarEvent e = stored(c.text);
        ASSERT_TRUE(e.recurrence_end) << "not read as a series";
        const auto list = occurrences_between(e, at(c.from), at(c.to));
        EXPECT_EQ(starts(list), c.expected);
        for (const auto& o : list) {
            EXPECT_EQ(o.event.id, e.id);
            EXPECT_EQ(o.series_start, e.start);
            EXPECT_EQ(o.series_end, e.end);
            EXPECT_FALSE(o.event.ical_object) << "the object goes with the series only";
        }
    }
}

TEST(Recurrence, OccurrencesKeepTheirLengthAndAChangedInstanceItsOwnTexts) {
    const std::string text =
        object(vevent("DTSTART;TZID=America/New_York:20240309T233000\r\n"
                      "DURATION:PT1H\r\nLOCATION:Room 4\r\nRRULE:FREQ=DAILY;COUNT=3\r\n") +
                   "BEGIN:VEVENT\r\nUID:series-1\r\n"
                   "RECURRENCE-ID;TZID=America/New_York:20240311T233000\r\n"
                   "SUMMARY:Planning, online\r\nLOCATION:Video call\r\n"
                   "DTSTART;TZID=America/New_York:20240311T200000\r\n"
                   "DTEND;TZID=America/New_York:20240311T220000\r\nEND:VEVENT\r\n",
               kNewYork);
    const CalendarEvent e = stored(text);
    const auto list =
        occurrences_between(e, at("2024-03-09T00:00:00Z"), at("2024-03-13T00:00:00Z"));
    ASSERT_EQ(list.size(), 3u);
    // An hour each, across the night the clocks change.
    EXPECT_EQ(text_of(list[0].event.start), "2024-03-10T04:30:00Z");
    EXPECT_EQ(text_of(list[0].event.end), "2024-03-10T05:30:00Z");
    EXPECT_EQ(text_of(list[1].event.start), "2024-03-11T03:30:00Z");
    EXPECT_EQ(text_of(list[1].event.end), "2024-03-11T04:30:00Z");
    EXPECT_EQ(list[1].event.location, "Room 4");
    EXPECT_EQ(list[1].event.title, "Planning");
    EXPECT_EQ(text_of(list[2].event.start), "2024-03-12T00:00:00Z");
    EXPECT_EQ(text_of(list[2].event.end), "2024-03-12T02:00:00Z");
    EXPECT_EQ(list[2].event.title, "Planning, online");
    EXPECT_EQ(list[2].event.location, "Video call");
    EXPECT_EQ(list[2].event.id, e.id);
}

TEST(Recurrence, ASingleEventAndARuleStoredWithoutItsObject) {
    CalendarEvent single = stored(object(vevent("DTSTART:20240301T090000Z\r\n")));
    EXPECT_FALSE(single.recurrence_end);
    // A single event is the store's choice: it is answered whatever the range.
    auto one = occurrences_between(single, at("2030-01-01T00:00:00Z"), at("2030-02-01T00:00:00Z"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].series_start);

    // A rule an earlier version kept without the object: expanded in the event's zone.
    CalendarEvent kept;
    kept.id = Uuid::random_v4();
    kept.start = at("2024-03-08T14:00:00Z");  // 09:00 in New York
    kept.end = at("2024-03-08T15:00:00Z");
    kept.recurrence_rule = "RRULE:FREQ=DAILY;COUNT=3";
    kept.time_zone = "America/New_York";
    kept.recurrence_end = kNeverEnds;
    EXPECT_EQ(
        starts(occurrences_between(kept, at("2024-03-01T00:00:00Z"), at("2024-04-01T00:00:00Z"))),
        (std::vector<std::string>{"2024-03-08T14:00:00Z", "2024-03-09T14:00:00Z",
                                  "2024-03-10T13:00:00Z"}));
}

TEST(Recurrence, ALongRuleIsBounded) {
    // Every second for ever: the listing stops at its bound instead of running on.
    CalendarEvent e = stored(object(vevent("DTSTART:20240301T000000Z\r\nRRULE:FREQ=SECONDLY\r\n")));
    EXPECT_EQ(e.recurrence_end, EventTime{kNeverEnds});
    const auto list =
        occurrences_between(e, at("2024-03-01T00:00:00Z"), at("2024-03-31T00:00:00Z"));
    EXPECT_EQ(list.size(), kMaxOccurrences);
    EXPECT_EQ(text_of(list.back().event.start), "2024-03-01T00:33:19Z");
}

struct EndCase {
    const char* name;
    std::string body;
    std::optional<EventTime> expected;
};

TEST(Recurrence, WhenTheLastOccurrenceEnds) {
    const EndCase cases[] = {
        {"no rule", "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n", std::nullopt},
        {"COUNT",
         "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         EventTime{at("2024-03-03T10:00:00Z")}},
        {"UNTIL, with a day's slack",
         "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
         "RRULE:FREQ=DAILY;UNTIL=20240310T090000Z\r\n",
         EventTime{at("2024-03-11T10:00:00Z")}},
        {"neither: never", "DTSTART:20240301T090000Z\r\nRRULE:FREQ=YEARLY\r\n",
         EventTime{kNeverEnds}},
        {"an RDATE after the rule's end",
         "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
         "RDATE:20240601T090000Z\r\n",
         EventTime{at("2024-06-01T10:00:00Z")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_ical_events(object(vevent(c.body)), kCal, kAcc, {});
        ASSERT_EQ(read.events.size(), 1u);
        EXPECT_EQ(read.events[0].event.recurrence_end, c.expected);
    }
    // A changed instance moved past the rule's last occurrence keeps the series in range.
    const auto moved = read_ical_events(
        object(vevent("DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
                      "RRULE:FREQ=DAILY;COUNT=2\r\n") +
               "BEGIN:VEVENT\r\nUID:series-1\r\nRECURRENCE-ID:20240302T090000Z\r\n"
               "DTSTART:20240720T090000Z\r\nDTEND:20240720T100000Z\r\nEND:VEVENT\r\n"),
        kCal, kAcc, {});
    ASSERT_EQ(moved.events.size(), 2u);
    EXPECT_EQ(moved.events[0].event.recurrence_end, EventTime{at("2024-07-20T10:00:00Z")});
}

struct RuleCase {
    const char* name;
    const char* rule;
    EventTime start;
    std::optional<std::string> zone;
    const char* written;
};

TEST(Recurrence, RulesAsTheyAreWritten) {
    const RuleCase cases[] = {
        {"no UNTIL: as given, without its name", "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=20",
         at("2024-03-05T19:00:00Z"), "America/New_York", "FREQ=WEEKLY;BYDAY=TU,TH;COUNT=20"},
        {"an UNTIL date is the end of that day in the event's zone, in UTC",
         "FREQ=DAILY;UNTIL=20240430", at("2024-03-05T19:00:00Z"), "America/New_York",
         "FREQ=DAILY;UNTIL=20240501T035959Z"},
        {"an UNTIL without zone is a time in the event's zone", "FREQ=DAILY;UNTIL=20240430T140000",
         at("2024-03-05T19:00:00Z"), "America/New_York", "FREQ=DAILY;UNTIL=20240430T180000Z"},
        {"an UNTIL date of a UTC event", "FREQ=DAILY;UNTIL=20240430", at("2024-03-05T19:00:00Z"),
         std::nullopt, "FREQ=DAILY;UNTIL=20240430T235959Z"},
        {"UNTIL in UTC stays", "FREQ=DAILY;UNTIL=20240430T120000Z", at("2024-03-05T19:00:00Z"),
         "America/New_York", "FREQ=DAILY;UNTIL=20240430T120000Z"},
        {"an all-day event's UNTIL is a date", "FREQ=DAILY;UNTIL=20240430T120000Z",
         CivilDate{2024, 3, 5}, std::nullopt, "FREQ=DAILY;UNTIL=20240430"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rule_for_writing(c.rule, c.start, c.zone), c.written);
    }
}

TEST(Recurrence, WhatTheDialogMaySend) {
    EXPECT_FALSE(recurrence_rule_problem("RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=6"));
    EXPECT_FALSE(recurrence_rule_problem("FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20241231"));
    EXPECT_EQ(recurrence_rule_problem("FREQ=SOMETIMES"), "Invalid recurrence rule: FREQ=SOMETIMES");
    EXPECT_TRUE(recurrence_rule_problem("FREQ=WEEKLY;BYDAY=XX"));
    EXPECT_TRUE(recurrence_rule_problem(""));

    EXPECT_TRUE(is_known_time_zone("America/New_York"));
    EXPECT_TRUE(is_known_time_zone("Asia/Kolkata"));
    EXPECT_TRUE(is_known_time_zone("UTC"));
    EXPECT_FALSE(is_known_time_zone("Mars/Olympus"));
    EXPECT_FALSE(is_known_time_zone(""));
}

}  // namespace
}  // namespace wf::calendar::repetition
