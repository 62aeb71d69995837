// Rules, calendars and their events, calendar sources, preferences and signatures.
#include "wire/encode/rule_calendar.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encode_support.h"

namespace wf::wire {
namespace {

using testing::kId1;
using testing::kId2;
using testing::kId3;
using testing::march_first;
using testing::uuid;
using testing::written;

TEST(RuleEncode, RuleGolden) {
    Rule r;
    r.id = uuid(kId1);
    r.name = "News";
    r.conditions = {Condition{Condition::Kind::Subject, {StringMatch::Kind::Contains, "digest"}},
                    Condition::has_attachment()};
    r.actions = {RuleAction{RuleAction::MoveTo{uuid(kId3)}}, RuleAction{RuleAction::MarkRead{}}};
    r.enabled = true;
    EXPECT_EQ(written(r),
              R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b","account_id":null,"name":"News",)"
              R"("conditions":[{"Subject":{"Contains":"digest"}},"HasAttachment"],)"
              R"("actions":[{"MoveTo":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},"MarkRead"],)"
              R"("enabled":true,"stop_processing":false})");
    r.account_id = uuid(kId2);
    EXPECT_NE(written(r).find(R"("account_id":"11111111-2222-4333-8444-555555555555",)"),
              std::string::npos);
}

TEST(RuleEncode, EveryConditionMatchAndAction) {
    using K = Condition::Kind;
    using M = StringMatch::Kind;
    struct CondCase {
        Condition condition;
        const char* json;
    };
    const CondCase conditions[] = {
        {{K::From, {M::Equals, "a@x"}}, R"({"From":{"Equals":"a@x"}})"},
        {{K::To, {M::StartsWith, "b"}}, R"({"To":{"StartsWith":"b"}})"},
        {{K::Body, {M::EndsWith, "bye"}}, R"({"Body":{"EndsWith":"bye"}})"},
        {{K::Subject, {M::Regex, "^\\[x\\]"}}, R"({"Subject":{"Regex":"^\\[x\\]"}})"},
        {Condition::has_attachment(), R"("HasAttachment")"},
    };
    for (const auto& c : conditions) EXPECT_EQ(written(c.condition), c.json);

    struct ActionCase {
        RuleAction action;
        const char* json;
    };
    const ActionCase actions[] = {
        {{RuleAction::Label{"work"}}, R"({"Label":"work"})"},
        {{RuleAction::MarkRead{}}, R"("MarkRead")"},
        {{RuleAction::Star{}}, R"("Star")"},
        {{RuleAction::Delete{}}, R"("Delete")"},
        {{RuleAction::SetPriority{Priority::Vip}}, R"({"SetPriority":"Vip"})"},
        {{RuleAction::SetPriority{Priority::Low}}, R"({"SetPriority":"Low"})"},
    };
    for (const auto& a : actions) EXPECT_EQ(written(a.action), a.json);
}

CalendarEvent timed_event() {
    CalendarEvent e;
    e.id = uuid(kId1);
    e.calendar_id = uuid(kId2);
    e.account_id = uuid(kId3);
    e.title = "Stand-up";
    e.start = march_first();
    e.end = march_first(500'000'000);
    e.remote_id = "evt-1";
    e.updated_at = march_first(7);
    return e;
}

TEST(CalendarEncode, EventGolden) {
    EXPECT_EQ(written(timed_event()),
              R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
              R"("calendar_id":"11111111-2222-4333-8444-555555555555",)"
              R"("account_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","title":"Stand-up",)"
              R"("description":null,"location":null,)"
              R"("start":{"DateTime":"2024-03-01T08:05:09Z"},)"
              R"("end":{"DateTime":"2024-03-01T08:05:09.500Z"},"all_day":false,)"
              R"("recurrence_rule":null,"attendees":[],"status":"Confirmed",)"
              R"("remote_id":"evt-1","remote_etag":null,)"
              R"("updated_at":"2024-03-01T08:05:09.000000007Z","time_zone":null})");
}

// An occurrence is the event's record with its own times and the series' after them; what the
// event keeps for the calendar's own use (its iCalendar object, its last end) is not sent.
TEST(CalendarEncode, OccurrenceGolden) {
    EventOccurrence o;
    o.event = timed_event();
    o.event.time_zone = "America/New_York";
    o.event.ical_object = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    o.event.recurrence_end = kNeverEnds;
    o.event.recurrence_rule = "RRULE:FREQ=WEEKLY";
    o.series_start = CivilDate{2024, 2, 1};
    o.series_end = march_first();
    const std::string event = written(o.event);
    EXPECT_EQ(written(o), event.substr(0, event.size() - 1) +
                              R"(,"series_start":{"AllDay":"2024-02-01"},)"
                              R"("series_end":{"DateTime":"2024-03-01T08:05:09Z"}})");
    EXPECT_NE(event.find(R"("time_zone":"America/New_York")"), std::string::npos) << event;
    EXPECT_EQ(event.find("VCALENDAR"), std::string::npos) << event;
    EXPECT_EQ(event.find("9999"), std::string::npos) << event;
    o.series_start.reset();
    o.series_end.reset();
    EXPECT_NE(written(o).find(R"("series_start":null,"series_end":null})"), std::string::npos);
}

TEST(CalendarEncode, AllDayEventsAttendeesAndStates) {
    CalendarEvent e = timed_event();
    e.start = CivilDate{2024, 3, 1};
    e.end = CivilDate{2024, 3, 2};
    e.all_day = true;
    e.status = EventStatus::Tentative;
    e.remote_etag = "\"etag-7\"";
    e.attendees = {Attendee{std::nullopt, "a@x", AttendeeStatus::NeedsAction},
                   Attendee{"Bo", "b@x", AttendeeStatus::Declined}};
    const std::string text = written(e);
    EXPECT_NE(text.find(R"("start":{"AllDay":"2024-03-01"},"end":{"AllDay":"2024-03-02"},)"
                        R"("all_day":true,)"),
              std::string::npos);
    EXPECT_NE(
        text.find(R"("attendees":[{"name":null,"email":"a@x","status":"NeedsAction"},)"
                  R"({"name":"Bo","email":"b@x","status":"Declined"}],"status":"Tentative",)"),
        std::string::npos);
    EXPECT_NE(text.find(R"("remote_etag":"\"etag-7\"",)"), std::string::npos);

    const char* states[] = {"Accepted", "Declined", "Tentative", "NeedsAction"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(written(static_cast<AttendeeStatus>(i)), std::string("\"") + states[i] + "\"");
    EXPECT_EQ(written(EventStatus::Cancelled), R"("Cancelled")");
}

TEST(CalendarEncode, CalendarAndSources) {
    Calendar c{uuid(kId1), uuid(kId2), "Work", std::nullopt, true, false, "cal-1", true};
    EXPECT_EQ(written(c), R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
                          R"("account_id":"11111111-2222-4333-8444-555555555555","name":"Work",)"
                          R"("color":null,"is_primary":true,"is_writable":false,)"
                          R"("remote_id":"cal-1","visible":true})");
    EXPECT_EQ(written(CalendarConfig{CalendarConfig::CalDav{"https://dav.example.com/"}}),
              R"({"CalDav":{"url":"https://dav.example.com/"}})");
    EXPECT_EQ(written(CalendarConfig{CalendarConfig::Google{}}), R"("Google")");
    EXPECT_EQ(written(CalendarConfig{CalendarConfig::Microsoft{}}), R"("Microsoft")");
}

TEST(PreferenceEncode, ThemesProvidersAndSignatures) {
    EXPECT_EQ(written(ThemeMode::System), R"("System")");
    EXPECT_EQ(written(ThemeMode::Dark), R"("Dark")");
    EXPECT_EQ(written(AiProvider::OpenAi), R"("openai")");
    EXPECT_EQ(written(AiProvider::Anthropic), R"("anthropic")");
    EXPECT_EQ(written(std::optional<AiProvider>{}), "null");

    Signature s{uuid(kId1), uuid(kId2), "Work", "<p>Ann</p>", true, "2024-03-01 08:05:09"};
    EXPECT_EQ(written(s), R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
                          R"("account_id":"11111111-2222-4333-8444-555555555555","name":"Work",)"
                          R"("content_html":"<p>Ann</p>","is_default":true,)"
                          R"("created_at":"2024-03-01 08:05:09"})");
}

}  // namespace
}  // namespace wf::wire
