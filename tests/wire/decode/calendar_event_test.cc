// Calendar event arguments and event times: the golden table and the key order.
#include "wire/decode/calendar_event.h"

#include "wire/decode/detail.h"
#include "wire/decode/golden.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

// An update written as a patch: only the fields given, a cleared text as null.
struct UpdateAsPatch {
    static void write(json::Writer& w, const UpdateCalendarEvent& u) {
        w.begin_object();
        auto text = [&](std::string_view key, const TextUpdate& t) {
            if (!t) return;
            w.key(key);
            if (*t)
                w.string(**t);
            else
                w.null();
        };
        if (u.title) {
            w.key("title");
            w.string(*u.title);
        }
        text("description", u.description);
        text("location", u.location);
        if (u.start) {
            w.key("start");
            EventTimeForm::write(w, *u.start);
        }
        if (u.end) {
            w.key("end");
            EventTimeForm::write(w, *u.end);
        }
        if (u.all_day) {
            w.key("all_day");
            w.boolean(*u.all_day);
        }
        text("recurrence_rule", u.recurrence_rule);
        text("time_zone", u.time_zone);
        w.end_object();
    }
};

const std::map<std::string, testing::Reader>& event_readers() {
    static const std::map<std::string, testing::Reader> r = {
        {"new_event", testing::value_reader<NewCalendarEventForm>(deserialize_new_calendar_event)},
        {"update", testing::value_reader<UpdateAsPatch>(deserialize_update_calendar_event)},
        {"event_time", testing::value_reader<EventTimeForm>(deserialize_event_time)},
        {"optional_event_time", testing::value_reader<detail::OptionalValue<EventTimeForm>>(
                                    deserialize_optional_event_time)},
    };
    return r;
}

#define CAL "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""
#define START R"({"DateTime":"2024-05-01T07:30:00.000Z"})"
#define END R"({"DateTime":"2024-05-01T08:30:00.000Z"})"
#define START_OUT R"({"DateTime":"2024-05-01T07:30:00Z"})"
#define END_OUT R"({"DateTime":"2024-05-01T08:30:00Z"})"
#define AT_0730 R"(= {"DateTime":"2024-05-01T07:30:00Z"})"

constexpr GoldenCase kCalendarEventCases[] = {
    // NewCalendarEvent.
    {"new_event",
     R"({"calendar_id":)" CAL R"(,"title":"Stand-up","start":)" START R"(,"end":)" END
     R"(,"all_day":false})",
     R"(= {"calendar_id":)" CAL
     R"(,"title":"Stand-up","description":null,"location":null,"start":)" START_OUT
     R"(,"end":)" END_OUT R"(,"all_day":false,"recurrence_rule":null})"},
    {"new_event",
     R"({"calendar_id":)" CAL
     R"(,"title":"Trip","description":null,"location":"Oslo","start":{"AllDay":"2024-05-01"},"end":{"AllDay":"2024-04-28"},"all_day":false,"recurrence_rule":"FREQ=WEEKLY","calendarId":5})",
     R"(= {"calendar_id":)" CAL
     R"(,"title":"Trip","description":null,"location":"Oslo","start":{"AllDay":"2024-05-01"},"end":{"AllDay":"2024-04-28"},"all_day":false,"recurrence_rule":"FREQ=WEEKLY"})"},
    {"new_event", R"({"title":"t","start":)" START R"(,"end":)" END "}",
     "missing field `calendar_id`"},
    {"new_event",
     R"({"calendar_id":)" CAL R"(,"start":)" START R"(,"end":)" END R"(,"all_day":true})",
     "missing field `title`"},
    {"new_event", R"({"calendar_id":)" CAL R"(,"title":"t","end":)" END R"(,"all_day":true})",
     "missing field `start`"},
    {"new_event", R"({"calendar_id":)" CAL R"(,"title":"t","start":)" START R"(,"all_day":true})",
     "missing field `end`"},
    {"new_event",
     R"({"calendar_id":)" CAL R"(,"title":"t","start":)" START R"(,"end":)" END
     R"(,"allDay":true})",
     "missing field `all_day`"},
    {"new_event", R"({"title":5,"all_day":"yes"})",
     "invalid type: string \"yes\", expected a boolean"},
    {"new_event", R"({"title":5,"start":null})", "invalid type: null, expected string or map"},
    {"new_event", R"({"calendar_id":"cal-1"})",
     "UUID parsing failed: invalid character: found `l` at 3"},
    {"new_event", R"({"end":{"DateTime":"2024-05-01T09:30:00"},"start":5})",
     "premature end of input"},
    {"new_event", "[" CAL R"(,"t",null,null,)" START "," END R"(,true,null])",
     R"(= {"calendar_id":)" CAL
     R"(,"title":"t","description":null,"location":null,"start":)" START_OUT R"(,"end":)" END_OUT
     R"(,"all_day":true,"recurrence_rule":null})"},
    {"new_event", "[" CAL R"(,"t",null,null,)" START "," END R"(,true])",
     "invalid length 7, expected struct NewCalendarEvent with 9 elements"},
    // The zone may follow the rule, or be left out as above.
    {"new_event", "[" CAL R"(,"t",null,null,)" START "," END R"(,true,null,"Europe/Warsaw"])",
     R"(= {"calendar_id":)" CAL
     R"(,"title":"t","description":null,"location":null,"start":)" START_OUT R"(,"end":)" END_OUT
     R"(,"all_day":true,"recurrence_rule":null,"time_zone":"Europe/Warsaw"})"},
    {"new_event", "[" CAL R"(,"t",null,null,)" START "," END R"(,true,null,null,null])",
     "invalid length 10, expected fewer elements in array"},
    {"new_event", "5", "invalid type: integer `5`, expected struct NewCalendarEvent"},

    // EventTime and the date-time reading.
    {"event_time", R"({"DateTime":"2024-05-01T09:30:00+02:00"})", AT_0730},
    {"event_time", R"({"DateTime":"2024-05-01 07:30:00Z"})", AT_0730},
    {"event_time", R"({"DateTime":"2024-05-01T07:30:00 utc"})", AT_0730},
    {"event_time", R"({"DateTime":"2024-05-01T07:30:00UTC"})", AT_0730},
    {"event_time", R"({"DateTime":"2024-05-01t07:30:00z"})", AT_0730},
    {"event_time", R"({"DateTime":"2024-05-01T02:00:00-05:30"})", AT_0730},
    {"event_time", R"({"DateTime":"2024-05-01T07:30:00.250Z"})",
     R"(= {"DateTime":"2024-05-01T07:30:00.250Z"})"},
    {"event_time", R"({"DateTime":"2024-05-01T09:30:00"})", "premature end of input"},
    {"event_time", R"({"DateTime":"2024-05-01"})", "premature end of input"},
    {"event_time", R"({"DateTime":"2024-05-01T09:30:00+02"})", "premature end of input"},
    {"event_time", R"({"DateTime":"2024-05-01T09:30:00+24:00"})", "input is out of range"},
    {"event_time", R"({"DateTime":"2024-05-01T09:30:00+02:75"})", "input is out of range"},
    {"event_time", R"({"DateTime":"2024-13-01T09:30:00Z"})", "input is out of range"},
    {"event_time", R"({"DateTime":"2024-05-01X09:30:00Z"})", "input contains invalid characters"},
    {"event_time", R"({"DateTime":"2024-05-01T09:30:00+2:00"})",
     "input contains invalid characters"},
    {"event_time", R"({"DateTime":"2024-05-01T09:30:00Z, later"})", "trailing input"},
    {"event_time", R"({"DateTime":""})", "premature end of input"},
    {"event_time", R"({"DateTime":5})",
     "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
    {"event_time", R"({"AllDay":"2024-05-01"})", R"(= {"AllDay":"2024-05-01"})"},
    {"event_time", R"({"AllDay":"2024-05-01  "})", R"(= {"AllDay":"2024-05-01"})"},
    {"event_time", R"({"AllDay":"2024-05-01T00:00:00Z"})", "trailing input"},
    {"event_time", R"({"AllDay":"2023-02-29"})", "input is out of range"},
    {"event_time", R"({"AllDay":true})",
     "invalid type: boolean `true`, expected a formatted date string"},
    {"event_time", R"("AllDay")", "invalid type: unit variant, expected newtype variant"},
    {"event_time", R"({"AllDay":null})", "invalid type: null, expected a formatted date string"},
    {"event_time", R"({"DateTime":"2024-05-01T07:30:00Z","AllDay":"2024-05-01"})",
     "invalid value: map, expected map with a single key"},
    {"event_time", R"({"Date":"2024-05-01"})",
     "unknown variant `Date`, expected `DateTime` or `AllDay`"},
    {"event_time", R"({"datetime":"2024-05-01T07:30:00Z"})",
     "unknown variant `datetime`, expected `DateTime` or `AllDay`"},
    {"event_time", "null", "invalid type: null, expected string or map"},
    {"optional_event_time", "null", "= null"},
    {"optional_event_time", R"({"AllDay":"2024-05-01"})", R"(= {"AllDay":"2024-05-01"})"},

    // UpdateCalendarEvent: missing, null and a text.
    {"update", "{}", "= {}"},
    {"update", R"({"description":null})", R"(= {"description":null})"},
    {"update", R"({"description":""})", R"(= {"description":""})"},
    {"update", R"({"location":"Room 4","recurrence_rule":null})",
     R"(= {"location":"Room 4","recurrence_rule":null})"},
    {"update", R"({"title":null,"start":null,"end":null,"all_day":null})", "= {}"},
    {"update", R"({"title":"New","all_day":true,"start":{"AllDay":"2024-05-02"}})",
     R"(= {"title":"New","start":{"AllDay":"2024-05-02"},"all_day":true})"},
    {"update", R"({"allDay":true,"recurrenceRule":null})", "= {}"},
    {"update", R"({"title":5})", "invalid type: integer `5`, expected a string"},
    {"update", R"({"location":5})", "invalid type: integer `5`, expected a string"},
    {"update", R"({"start":"DateTime"})", "invalid type: unit variant, expected newtype variant"},
    {"update", R"({"all_day":"no","title":5})", "invalid type: string \"no\", expected a boolean"},
    {"update", "[]", "invalid length 0, expected struct UpdateCalendarEvent with 8 elements"},
    {"update", "[null,null,null,null,null,null,null]",
     R"(= {"description":null,"location":null,"recurrence_rule":null})"},
    {"update", R"(["T","d","",null,)" END R"(,false,"FREQ=DAILY"])",
     R"(= {"title":"T","description":"d","location":"","end":)" END_OUT
     R"(,"all_day":false,"recurrence_rule":"FREQ=DAILY"})"},
    {"update", "[null,null,null,null,null,null]",
     "invalid length 6, expected struct UpdateCalendarEvent with 8 elements"},
    {"update", "[null,null,null,null,null,null,null,null]",
     R"(= {"description":null,"location":null,"recurrence_rule":null,"time_zone":null})"},
    {"update", R"({"time_zone":"America/New_York"})", R"(= {"time_zone":"America/New_York"})"},
    {"update", "[null,null,null,null,null,null,null,null,null]",
     "invalid length 9, expected fewer elements in array"},
    {"update", R"("x")", "invalid type: string \"x\", expected struct UpdateCalendarEvent"},
};

TEST(CalendarEventArgs, GoldenTable) {
    testing::run_golden(event_readers(), kCalendarEventCases);
}

TEST(CalendarEventArgs, TheSameInstantFromEveryOffsetForm) {
    auto read = [](const char* text) {
        auto t = deserialize_event_time(json::Value{{"DateTime", text}});
        EXPECT_TRUE(t) << text;
        return t ? std::get<Instant>(*t) : Instant{};
    };
    const Instant expected = read("2024-05-01T07:30:00Z");
    EXPECT_EQ(expected.unix_seconds, 1714548600);
    for (const char* text : {"2024-05-01T09:30:00+02:00", "2024-05-01 07:30:00Z",
                             "2024-05-01T07:30:00 utc", "2024-05-01T10:00:00+02:30"}) {
        EXPECT_EQ(read(text), expected) << text;
    }
}

TEST(CalendarEventArgs, UpdateKeepsClearAndSetApart) {
    auto keep = deserialize_update_calendar_event(json::Value::object());
    auto clear = deserialize_update_calendar_event(json::Value{{"description", nullptr}});
    auto set = deserialize_update_calendar_event(json::Value{{"description", ""}});
    ASSERT_TRUE(keep && clear && set);
    EXPECT_FALSE(keep->description.has_value());
    ASSERT_TRUE(clear->description.has_value());
    EXPECT_FALSE(clear->description->has_value());
    ASSERT_TRUE(set->description.has_value());
    EXPECT_EQ(set->description->value(), "");
}

}  // namespace
}  // namespace wf::wire
