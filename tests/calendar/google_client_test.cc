// The Google Calendar client against a local HTTPS fixture speaking the API's JSON.
#include <gtest/gtest.h>

#include <atomic>

#include "calendar/google_client.h"
#include "net/http_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::calendar {
namespace {

using testing::FixtureReply;
using testing::FixtureRequest;
using testing::HttpFixture;

// Runs the calendar client end to end against an in-process HTTPS server and checks both sides of
// each exchange. A test registers canned answers by path, calls the client, then compares the
// returned records or error texts with what was expected. Most tests also read the server's
// request log to see which address, headers and body were sent. The fixture's certificate,
// environment variable and server are shared by the helpers of one test, so routes must be
// registered before the call that needs them, and log positions count from the start of the test.
const Uuid kGoogleClientAcc = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
const Uuid kGoogleClientCal = Uuid::parse("11111111-1111-4111-8111-111111111111").value();

// Members are built in the order they are declared, and each needs the one before: the directory
// holds the test authority's files, the variable names its certificate, and the server presents a
// certificate from it. Reordering them would use a member before it exists.
class GoogleClient : public ::testing::Test {
  protected:
    // Makes a new client on each call, so nothing a client remembers passes from one call to the
    // next; what is shared is the server and its log. The token comes back in the tests as the
    // bearer token.
    std::unique_ptr<CalendarProvider> client(const std::string& token = "tok") {
        return new_google_calendar_client({token, kGoogleClientAcc, api_.url("/calendar/v3")});
    }
    testing::TempDir dir_;
    testing::TestCa ca_ = testing::make_test_ca(dir_.path());
    // SSL_CERT_FILE is where OpenSSL looks for its default trusted certificates; with it the
    // fixture's own authority is accepted and TLS checking can stay on.
    testing::ScopedEnv env_{"SSL_CERT_FILE", ca_.ca_file().c_str()};
    testing::HttpFixture api_{testing::FixtureTls{ca_.cert("server"), ca_.key("server")}};
};

TEST_F(GoogleClient, ListsCalendarsAndPagesOfEvents) {
    api_.route("/calendar/v3/users/me/calendarList",
               FixtureReply{200, "", {}, R"({"items":[{"id":"me@x","summary":"Me","primary":true,
                 "accessRole":"owner","backgroundColor":"#123456"},{"id":"hol","accessRole":"reader"}]})"});
    // The path is registered in its encoded form: the slash in "team/cal" must arrive as %2F, or
    // it would split the calendar id into two path segments and miss this route.
    api_.route("/calendar/v3/calendars/team%2Fcal/events", [](const FixtureRequest& r) {
        // One handler serves both pages. Without a page token it answers the first, whose
        // nextPageToken p2 makes the client ask again; the second has a sync token instead and
        // ends the loop.
        if (r.target.find("pageToken=p2") == std::string::npos)
            return FixtureReply{200, "", {}, R"({"items":[
              {"id":"a","summary":"A","start":{"dateTime":"2025-03-01T10:00:00+02:00"},"end":{"dateTime":"2025-03-01T11:00:00+02:00"},"etag":"\"e1\"","updated":"2025-02-01T00:00:00Z"},
              {"id":"gone","status":"cancelled"},
              {"id":"bad","start":{}}],"nextPageToken":"p2"})"};
        return FixtureReply{
            200,
            "",
            {},
            R"({"items":[{"id":"b","start":{"date":"2025-05-01"},"end":{"date":"2025-05-02"},
              "attendees":[{"email":"x@y","responseStatus":"tentative"},{"displayName":"no mail"}],
              "recurrence":["EXDATE;VALUE=DATE:20250508","RRULE:FREQ=WEEKLY"]}],"nextSyncToken":"s1"})"};
    });
    auto cals = client()->list_calendars();
    ASSERT_TRUE(cals) << cals.error().display();
    ASSERT_EQ(cals->size(), 2u);
    EXPECT_TRUE((*cals)[0].is_primary);
    // Writability follows accessRole: "owner" may write, "reader" may not.
    EXPECT_TRUE((*cals)[0].is_writable);
    EXPECT_FALSE((*cals)[1].is_writable);
    EXPECT_EQ((*cals)[0].color, "#123456");

    // 1735725000 is 2025-01-01 09:50 UTC and 1767261000 the same time a year later; both reappear
    // as timeMin and timeMax in the request below.
    auto listing = client()->list_events(kGoogleClientCal, "team/cal", Instant{1735725000, 0},
                                         Instant{1767261000, 0}, std::nullopt);
    ASSERT_TRUE(listing) << listing.error().display();
    // Four items arrive over the two pages and two are events: "gone" is cancelled and is listed
    // as removed, and "bad" has an empty start and is dropped without failing the listing.
    ASSERT_EQ(listing->events.size(), 2u);
    // 10:00 at +02:00 is 08:00 UTC, which is 1740816000.
    EXPECT_EQ(listing->events[0].start, (EventTime{Instant{1740816000, 0}}));
    EXPECT_EQ(listing->events[0].remote_etag, "\"e1\"");
    // The rule is picked out of the recurrence list by its kind, not its position: the EXDATE line
    // stands first there.
    EXPECT_EQ(listing->events[1].recurrence_rule, "RRULE:FREQ=WEEKLY");
    EXPECT_TRUE(listing->events[1].all_day);
    // The attendee without an address is left out.
    ASSERT_EQ(listing->events[1].attendees.size(), 1u);
    EXPECT_EQ(listing->removed_remote_ids, std::vector<std::string>{"gone"});
    EXPECT_EQ(listing->next_sync_token, "s1");
    auto reqs = api_.requests();
    // One request for the calendars and two for the pages, so reqs[1] is the first page and
    // reqs[2] the second.
    ASSERT_EQ(reqs.size(), 3u);
    // The whole query is compared. The plus sign of the offset must be sent as %2B, since a bare
    // plus in a query is commonly read as a space.
    EXPECT_EQ(reqs[1].target,
              "/calendar/v3/calendars/team%2Fcal/events?timeMin=2025-01-01T09%3A50%3A00%2B00%3A00"
              "&timeMax=2026-01-01T09%3A50%3A00%2B00%3A00&singleEvents=true&orderBy=startTime"
              "&maxResults=2500");
    // "&pageToken=p2" is 13 characters long, so this compares the very end of the address.
    EXPECT_EQ(reqs[2].target.substr(reqs[2].target.size() - 13), "&pageToken=p2");
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok");
}

TEST_F(GoogleClient, CreateSendsOnlyWhatIsThere) {
    api_.route("/calendar/v3/calendars/c/events", [](const FixtureRequest&) {
        return FixtureReply{
            200,
            "",
            {},
            R"({"id":"new","summary":"","start":{"dateTime":"2025-01-01T09:30:00.250Z"},"end":{"date":"2025-01-02"}})"};
    });
    NewCalendarEvent n;
    n.calendar_id = kGoogleClientCal;
    // 09:30 UTC on 1 January 2025 and a quarter of a second. The end below is a plain date, so one
    // request shows both time forms.
    n.start = Instant{1735723800, 250'000'000};
    n.end = CivilDate{2025, 1, 2};
    auto created = client()->create_event("c", n);
    ASSERT_TRUE(created) << created.error().display();
    // The answer says nothing of our calendar id; it is carried over from the request.
    EXPECT_EQ(created->calendar_id, kGoogleClientCal);
    EXPECT_EQ(created->remote_id, "new");
    auto req = api_.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // An exact match, so a key for an unset field, such as a null description, would fail here.
    // The empty title is still sent, and the fraction is written as three digits.
    EXPECT_EQ(
        req.body,
        R"({"summary":"","start":{"dateTime":"2025-01-01T09:30:00.250+00:00"},"end":{"date":"2025-01-02"}})");
}

TEST_F(GoogleClient, APatchSendsWhatChangedAndClearsWithNull) {
    const char* server_copy =
        R"({"id":"ev","etag":"\"v1\"","summary":"Old","description":"remove me",
      "start":{"dateTime":"2025-03-03T09:00:00+01:00","timeZone":"Europe/Berlin"},
      "end":{"dateTime":"2025-03-03T10:00:00+01:00","timeZone":"Europe/Berlin"},
      "recurrence":["RRULE:FREQ=WEEKLY","EXDATE;TZID=Europe/Berlin:20250310T090000"]})";
    // The update first reads the event and then patches it at the same path, so the handler tells
    // the two apart by method.
    api_.route("/calendar/v3/calendars/c/events/ev", [&](const FixtureRequest& r) {
        if (r.method == "GET") return FixtureReply{200, "", {}, server_copy};
        return FixtureReply{200, "", {}, R"({"id":"ev","etag":"\"v2\"","summary":"New",
          "start":{"dateTime":"2025-03-03T10:00:00+01:00"},"end":{"dateTime":"2025-03-03T11:00:00+01:00"},
          "recurrence":["RRULE:FREQ=DAILY","EXDATE;TZID=Europe/Berlin:20250310T090000"]})"};
    });
    // Makes sure the served copy reads as an event before the update depends on it.
    auto current = read_event(server_copy);
    ASSERT_TRUE(current);
    CalendarEvent e;
    e.id = Uuid::random_v4();
    e.calendar_id = kGoogleClientCal;
    e.remote_id = "ev";
    // Equal to the ETag the server returns, so the copy counts as current: the update goes through
    // although the title was not filled in here and the server's is "Old".
    e.remote_etag = "\"v1\"";
    UpdateCalendarEvent u;
    u.title = "New";
    // An optional inside an optional: the outer one is set and the inner one empty, which means
    // clear the field. Leaving the outer one unset, as for location, means do not touch it.
    u.description = std::optional<std::string>();
    // 1741001400 is 11:30 UTC on 3 March 2025, or 12:30 in Berlin, against 08:00 UTC in the
    // server's copy. The end below comes to 12:00 UTC.
    u.start = Instant{1741000000 + 1400, 0};  // changed
    u.end = Instant{1740992400 + 7200 + 3600, 0};
    u.recurrence_rule = std::optional<std::string>("RRULE:FREQ=DAILY");
    auto updated = client()->update_event("c", e, u);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->id, e.id);
    EXPECT_EQ(updated->remote_etag, "\"v2\"");
    auto patch = api_.requests().back();
    EXPECT_EQ(patch.method, "PATCH");
    EXPECT_EQ(patch.header("If-Match"), "\"v1\"");
    const std::string& b = patch.body;
    EXPECT_NE(b.find(R"("summary":"New")"), std::string::npos) << b;
    EXPECT_NE(b.find(R"("description":null)"), std::string::npos) << b;
    EXPECT_EQ(b.find("location"), std::string::npos) << b;
    // Neither the stored event nor the update sets a zone here, so this one comes from the copy
    // just read.
    EXPECT_NE(b.find(R"("timeZone":"Europe/Berlin")"), std::string::npos) << b;
    // A patch replaces a list as a whole. The new rule therefore has to travel with the server's
    // EXDATE line, or the occurrence taken out would come back.
    EXPECT_NE(
        b.find(R"("recurrence":["RRULE:FREQ=DAILY","EXDATE;TZID=Europe/Berlin:20250310T090000"])"),
        std::string::npos)
        << b;
}

// Another client changed the event after our copy was listed: a patch of other fields carries
// only those, conditional on the copy just read; a field both changed is refused before any
// write; a copy that changes between read and write is refused by the service.
TEST_F(GoogleClient, AChangeMadeElsewhereIsKeptOrOurPatchRefused) {
    const char* theirs =
        R"({"id":"ev","etag":"\"v2\"","summary":"Theirs","location":"Room 2",
      "start":{"dateTime":"2025-03-03T09:00:00Z"},"end":{"dateTime":"2025-03-03T10:00:00Z"}})";
    // Set by the loop below and read inside the route handler; atomic so that this also holds when
    // the handler runs on another thread.
    std::atomic<int> patch_status{200};
    api_.route("/calendar/v3/calendars/c/events/ev", [&](const FixtureRequest& r) {
        if (r.method == "GET") return FixtureReply{200, "", {}, theirs};
        return FixtureReply{patch_status.load(), "", {}, theirs};
    });
    CalendarEvent ours;  // as listed before the other client's change
    ours.id = Uuid::random_v4();
    ours.calendar_id = kGoogleClientCal;
    ours.remote_id = "ev";
    ours.title = "Mine";
    // 09:00 to 10:00 UTC, the same as in the server's copy. The title and the location are what
    // differ, so the times cannot cause a refusal.
    ours.start = Instant{1740992400, 0};
    ours.end = Instant{1740996000, 0};
    const struct {
        const char* name;
        std::optional<std::string> our_etag;
        UpdateCalendarEvent update;
        int patch_status;
        std::optional<std::string> sent;  // the patch body; none: no patch may be sent
        std::optional<std::string> refusal;
    } cases[] = {
        {"other field, stale ETag", "\"v1\"",
         UpdateCalendarEvent{.description = std::optional<std::string>("notes")}, 200,
         R"({"description":"notes"})", std::nullopt},
        {"other field, no ETag", std::nullopt,
         UpdateCalendarEvent{.description = std::optional<std::string>("notes")}, 200,
         R"({"description":"notes"})", std::nullopt},
        {"the same field", "\"v1\"", UpdateCalendarEvent{.title = "Ours"}, 200, std::nullopt,
         "The event was changed elsewhere since it was last synced (title). Sync the calendar "
         "and make the change again."},
        {"changed again before the write", "\"v1\"",
         UpdateCalendarEvent{.description = std::optional<std::string>("notes")}, 412,
         R"({"description":"notes"})",
         "The event was changed elsewhere while this change was being saved. Sync the calendar "
         "and make the change again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        patch_status = c.patch_status;
        // The log grows over all cases, so each one counts from where the last ended.
        const std::size_t before = api_.requests().size();
        CalendarEvent e = ours;
        e.remote_etag = c.our_etag;
        auto updated = client()->update_event("c", e, c.update);
        auto reqs = api_.requests();
        if (!c.sent) {
            EXPECT_EQ(reqs.size(), before + 1);  // the read only
        } else {
            // The read, then the patch. The 412 case sends both too: that conflict is found by the
            // service, not by our comparison.
            ASSERT_EQ(reqs.size(), before + 2);
            EXPECT_EQ(reqs.back().method, "PATCH");
            EXPECT_EQ(reqs.back().body, *c.sent);
            // The ETag of the copy just read, even where the stored one is "v1" or missing; with
            // the stale one the service would refuse a patch that conflicts with nothing.
            EXPECT_EQ(reqs.back().header("If-Match"), "\"v2\"");
        }
        if (c.refusal) {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error().display(), *c.refusal);
        } else {
            ASSERT_TRUE(updated) << updated.error().display();
            EXPECT_EQ(updated->id, e.id);
            // The result is built from the service's answer, so the other client's title replaces
            // our "Mine".
            EXPECT_EQ(updated->title, "Theirs");
        }
    }
}

// The shipped API address, which the environment may replace: the token goes only over https or
// to this computer, whatever the variable says.
TEST_F(GoogleClient, AnOverrideCarriesTheTokenOnlyOverHttpsOrToThisComputer) {
    api_.route("/calendar/v3/users/me/calendarList",
               FixtureReply{200, "", {}, R"({"items":[{"id":"me@x","accessRole":"owner"}]})"});
    HttpFixture plain;
    plain.route("/calendar/v3/users/me/calendarList",
                FixtureReply{200, "", {}, R"({"items":[{"id":"me@x","accessRole":"owner"}]})"});
    const struct {
        std::string value;
        std::optional<std::string> error;  // none: listed
    } cases[] = {
        {"http://calendar.example.test/calendar/v3",
         "HTTP error: refusing to send credentials to calendar.example.test without TLS"},
        {api_.url("/calendar/v3"), std::nullopt},   // https
        {plain.url("/calendar/v3"), std::nullopt},  // http to this computer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        testing::ScopedEnv env("WRENFOLD_GOOGLE_CALENDAR_URL", c.value.c_str());
        // No address is given here, unlike in client(), so the one in the variable applies.
        auto shipped = new_google_calendar_client({"tok", kGoogleClientAcc});
        auto r = shipped->list_calendars();
        if (!c.error) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r->size(), 1u);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), *c.error);
    }
    // One request at each server for three cases: the refused address led to no request at either.
    EXPECT_EQ(api_.count("/calendar/v3/users/me/calendarList"), 1u);
    EXPECT_EQ(plain.count("/calendar/v3/users/me/calendarList"), 1u);
}

TEST_F(GoogleClient, RefusalsAreApiErrors) {
    api_.route(
        "/calendar/v3/users/me/calendarList",
        FixtureReply{401, "", {}, R"({"error":{"code":401,"message":"Invalid Credentials"}})"});
    api_.route("/calendar/v3/calendars/c/events/gone", FixtureReply{410, "", {}, ""});
    auto r = client("expired")->list_calendars();
    ASSERT_FALSE(r);
    // The text holds the status, a dash and the body as received, without picking out the JSON
    // message.
    EXPECT_EQ(
        r.error().display(),
        "API error: 401 \u2014 {\"error\":{\"code\":401,\"message\":\"Invalid Credentials\"}}");
    CalendarEvent gone;
    gone.remote_id = "gone";
    auto d = client()->delete_event("c", gone);
    ASSERT_FALSE(d);
    // An event already gone is reported as an error, not as a successful delete. With an empty
    // body the text ends after the dash and its space.
    EXPECT_EQ(d.error().display(), "API error: 410 \u2014 ");

    // Registered again for the same path, this answer takes the place of the 401. It is valid JSON
    // but has no items, which a calendar list must have.
    api_.route("/calendar/v3/users/me/calendarList", FixtureReply{200, "", {}, "{}"});
    auto bad = client()->list_calendars();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "HTTP error: error decoding response body");
}

}  // namespace
}  // namespace wf::calendar
