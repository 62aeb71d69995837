// The Google Calendar answers as records: what reads, what rejects a whole body.
#include <gtest/gtest.h>

#include "calendar/google_client.h"

namespace wf::calendar {
namespace {

// Checks the readers of the service's JSON without any network: literal bodies go in, and either a
// record or a refusal of the whole body comes out. Pages of events and lists of calendars have
// different rules for what may be missing, and the table below shows where the line runs for
// events. The helpers that encode path segments and write times are checked here as well.
TEST(GoogleRecords, EventPages) {
    struct Case {
        const char* name;
        const char* body;
        bool reads;
    };
    // Missing and null are different things: items may be missing but not null, while an item's
    // summary may be null. Key names are compared by letter case, so "Summary" with a number is
    // just an unknown key.
    const Case cases[] = {
        {"empty object is an empty page", "{}", true},
        {"unknown keys of any kind are skipped",
         R"({"kind":"x","items":[],"a":{"b":[1,null,true]},"Summary":5})", true},
        {"items null", R"({"items":null})", false},
        {"an item without id rejects the page", R"({"items":[{"id":"a"},{"summary":"no id"}]})",
         false},
        {"summary null reads", R"({"items":[{"id":"a","summary":null}]})", true},
        {"summary of another type", R"({"items":[{"id":"a","summary":5}]})", false},
        {"a repeated key rejects", R"({"items":[{"id":"a","summary":null,"summary":"x"}]})", false},
        {"null in recurrence", R"({"items":[{"id":"a","recurrence":[null]}]})", false},
        {"trailing text", R"({"items":[]} x)", false},
        {"an empty time object reads", R"({"items":[{"id":"a","start":{}}]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(read_events_list(c.body)), c.reads);
    }
    auto page = read_events_list(
        R"({"items":[{"id":"e1","summary":"S","start":{"dateTime":"2025-03-01T10:00:00+02:00","timeZone":"Europe/Berlin"},)"
        R"("attendees":[{"email":"a@b","responseStatus":"accepted"}],"recurrence":["EXDATE:x","RRULE:FREQ=DAILY"]}],)"
        R"("nextPageToken":"p2"})");
    ASSERT_TRUE(page) << page.error().display();
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].start->timeZone, "Europe/Berlin");
    EXPECT_EQ(page->nextPageToken, "p2");
}

TEST(GoogleRecords, CalendarLists) {
    // Unlike a page of events, a calendar list must have its items.
    EXPECT_FALSE(read_calendar_list("{}"));
    EXPECT_FALSE(read_calendar_list(R"({"items":[{"id":"a","primary":null}]})"));
    EXPECT_FALSE(read_calendar_list(R"({"items":[{"id":"a","primary":"true"}]})"));
    auto list = read_calendar_list(R"({"items":[{"id":"a"},{"id":"b","primary":true}]})");
    ASSERT_TRUE(list);
    // A missing primary reads as false, though a null one is refused above.
    EXPECT_FALSE(list->items[0].primary);
    EXPECT_TRUE(list->items[1].primary);
}

TEST(GoogleRecords, PathSegmentsAndTimes) {
    EXPECT_EQ(encode_path_segment("team/cal #1"), "team%2Fcal%20%231");
    // A percent sign is itself encoded, so text that looks already encoded is encoded once more
    // and decodes to exactly what was given.
    EXPECT_EQ(encode_path_segment("50%+"), "50%25%2B");
    EXPECT_EQ(encode_path_segment("me@example.com"), "me@example.com");
    // The fraction appears when there is one and is left out for whole seconds.
    EXPECT_EQ(google_time_text(Instant{1735725000, 250'000'000}), "2025-01-01T09:50:00.250+00:00");
    EXPECT_EQ(google_time_text(Instant{1735725000, 0}), "2025-01-01T09:50:00+00:00");
}

}  // namespace
}  // namespace wf::calendar
