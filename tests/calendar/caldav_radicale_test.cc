// The CalDAV client against a real Radicale: listing, round trips that keep what another client
// wrote, If-Match on updates and deletes; and, against a local HTTPS fixture, where the account's
// credentials may go.
#include <gtest/gtest.h>

#include <algorithm>

#include "calendar/caldav_client.h"
#include "calendar/dav_http.h"
#include "calendar/radicale.h"
#include "net/http_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::calendar {
namespace {

using testing::Radicale;

const Uuid kAcc = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
const Uuid kCal = Uuid::parse("11111111-1111-4111-8111-111111111111").value();

Instant utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return Instant{days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60, 0};
}

// Lines of an object, unfolded physical lines kept apart so a comparison is byte for byte.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

const char kForeign[] =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Other Client//EN\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:other-client-uid-77\r\n"
    "DTSTAMP:20260101T000000Z\r\n"
    "DTSTART:20270104T100000Z\r\n"
    "DTEND:20270104T110000Z\r\n"
    "SUMMARY:Planning\r\n"
    "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
    "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=10\r\n"
    "EXDATE:20270111T100000Z\r\n"
    "X-OTHER-CLIENT-COLOR:teal\r\n"
    "BEGIN:VALARM\r\n"
    "ACTION:DISPLAY\r\n"
    "DESCRIPTION:Reminder\r\n"
    "TRIGGER:-PT15M\r\n"
    "END:VALARM\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

class CalDavRadicale : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.make_calendar("team"));
        env_.emplace("SSL_CERT_FILE", server_.ca_file().c_str());
        client_ = new_caldav_client(
            {server_.url("/alice/"), Radicale::kUser, Radicale::kPassword, kAcc, {}});
    }
    CalendarEvent only_event() {
        auto listing =
            client_->list_events(kCal, server_.url("/alice/team/"), utc(2026, 12, 1, 0, 0),
                                 utc(2027, 12, 1, 0, 0), std::nullopt);
        EXPECT_TRUE(listing) << (listing ? "" : listing.error().display());
        if (!listing || listing->events.size() != 1) {
            ADD_FAILURE() << "expected one event";
            return {};
        }
        return listing->events[0];
    }
    std::string fetched(const std::string& path) {
        auto r = server_.curl("GET", path);
        return r.out.substr(r.out.find('\n') + 1);
    }

    Radicale server_;
    std::optional<testing::ScopedEnv> env_;
    std::unique_ptr<CalendarProvider> client_;
};

TEST_F(CalDavRadicale, ListsTheCalendarHome) {
    server_.curl("PROPPATCH", "/alice/team/",
                 "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop>"
                 "<d:displayname>Team</d:displayname></d:prop></d:set></d:propertyupdate>",
                 {"Content-Type: application/xml"});
    auto calendars = client_->list_calendars();
    ASSERT_TRUE(calendars) << calendars.error().display();
    ASSERT_EQ(calendars->size(), 1u);
    EXPECT_EQ((*calendars)[0].remote_id, server_.url("/alice/team/"));
    EXPECT_EQ((*calendars)[0].name, "Team");
    EXPECT_TRUE((*calendars)[0].is_primary);
    EXPECT_TRUE((*calendars)[0].is_writable);
    EXPECT_EQ((*calendars)[0].account_id, kAcc);
}

TEST_F(CalDavRadicale, AnEditKeepsWhatAnotherClientWrote) {
    auto put = server_.curl("PUT", "/alice/team/from-other.ics", kForeign,
                            {"Content-Type: text/calendar"});
    ASSERT_EQ(put.out.substr(0, 3), "201") << put.out;
    const std::string before = fetched("/alice/team/from-other.ics");

    CalendarEvent e = only_event();
    // The href the server listed, not UID.ics.
    EXPECT_EQ(e.remote_id, server_.url("/alice/team/from-other.ics"));
    ASSERT_TRUE(e.remote_etag);
    EXPECT_EQ(e.recurrence_rule, "RRULE:FREQ=WEEKLY;COUNT=10");
    ASSERT_EQ(e.attendees.size(), 1u);

    UpdateCalendarEvent u;
    u.title = "Planning, moved";
    u.start = utc(2027, 1, 4, 12, 0);
    u.end = utc(2027, 1, 4, 13, 0);
    auto updated = client_->update_event(server_.url("/alice/team/"), e, u);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_NE(updated->remote_etag, e.remote_etag);

    const std::string after = fetched("/alice/team/from-other.ics");
    auto old_lines = lines_of(before), new_lines = lines_of(after);
    for (const auto& line : old_lines) {
        const bool ours = line.rfind("SUMMARY", 0) == 0 || line.rfind("DTSTART", 0) == 0 ||
                          line.rfind("DTEND", 0) == 0 || line.rfind("DTSTAMP", 0) == 0 ||
                          line.rfind("EXDATE", 0) == 0;
        if (ours) continue;
        EXPECT_NE(std::find(new_lines.begin(), new_lines.end(), line), new_lines.end())
            << "lost: " << line << "\n"
            << after;
    }
    EXPECT_NE(after.find("SUMMARY:Planning\\, moved"), std::string::npos) << after;
    EXPECT_NE(after.find("DTSTART:20270104T120000Z"), std::string::npos) << after;
    EXPECT_EQ(after.find("DTSTART:20270104T100000Z"), std::string::npos);
    // The occurrence taken out of the series moves with its start.
    EXPECT_NE(after.find("EXDATE:20270111T120000Z"), std::string::npos) << after;

    // What we now list is what we stored.
    CalendarEvent again = only_event();
    EXPECT_EQ(again.title, "Planning, moved");
    EXPECT_EQ(again.remote_etag, updated->remote_etag);
}

// Another client changes the event after our copy was listed. Our change of other fields goes
// onto the server's copy and keeps theirs, whether or not we hold the ETag of our copy; a
// change of the same field is refused with a text that says what to do, and changes nothing.
TEST_F(CalDavRadicale, AChangeMadeElsewhereIsKeptOrOurUpdateRefused) {
    const std::string kTimes = "DTSTART:20270104T100000Z\r\nDTEND:20270104T110000Z";
    const struct {
        const char* name;
        bool keep_etag;
        std::string replaced, by;  // the other client's change of kForeign
        UpdateCalendarEvent ours;
        std::optional<std::string> refusal;
        std::vector<std::string> server_has;
    } cases[] = {
        {"other field, our ETag stale",
         true,
         "SUMMARY:Planning",
         "SUMMARY:Planning\r\nLOCATION:Room 2",
         {.title = "Ours"},
         std::nullopt,
         {"SUMMARY:Ours", "LOCATION:Room 2"}},
        {"other field, no ETag stored",
         false,
         "SUMMARY:Planning",
         "SUMMARY:Planning\r\nLOCATION:Room 2",
         {.title = "Ours"},
         std::nullopt,
         {"SUMMARY:Ours", "LOCATION:Room 2"}},
        {"their times, our description",
         false,
         kTimes,
         "DTSTART:20270104T150000Z\r\nDTEND:20270104T160000Z",
         {.description = std::optional<std::string>("agenda")},
         std::nullopt,
         {"SUMMARY:Planning", "DTSTART:20270104T150000Z", "DTEND:20270104T160000Z",
          "DESCRIPTION:agenda"}},
        {"same field, to another value",
         true,
         "SUMMARY:Planning",
         "SUMMARY:Theirs",
         {.title = "Ours"},
         "The event was changed elsewhere since it was last synced (title). Sync the calendar "
         "and make the change again.",
         {"SUMMARY:Theirs"}},
        {"same fields, without our ETag",
         false,
         kTimes,
         "DTSTART:20270104T150000Z\r\nDTEND:20270104T160000Z",
         {.title = "Ours", .start = utc(2027, 1, 4, 8, 0), .end = utc(2027, 1, 4, 9, 0)},
         "The event was changed elsewhere since it was last synced (start, end). Sync the "
         "calendar and make the change again.",
         {"SUMMARY:Planning", "DTSTART:20270104T150000Z"}},
        {"same field, to the same value",
         true,
         "SUMMARY:Planning",
         "SUMMARY:Ours",
         {.title = "Ours"},
         std::nullopt,
         {"SUMMARY:Ours"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(server_.curl("PUT", "/alice/team/from-other.ics", kForeign).out.substr(0, 1),
                  "2");
        CalendarEvent e = only_event();
        ASSERT_TRUE(e.remote_etag);
        if (!c.keep_etag) e.remote_etag.reset();
        std::string theirs = kForeign;
        theirs.replace(theirs.find(c.replaced), c.replaced.size(), c.by);
        ASSERT_EQ(server_.curl("PUT", "/alice/team/from-other.ics", theirs).out.substr(0, 1), "2");

        auto updated = client_->update_event(server_.url("/alice/team/"), e, c.ours);
        const std::string after = fetched("/alice/team/from-other.ics");
        for (const auto& line : c.server_has)
            EXPECT_NE(after.find(line + "\r\n"), std::string::npos) << line << "\n" << after;
        EXPECT_NE(after.find("ATTENDEE;CN=Ann"), std::string::npos) << after;
        if (c.refusal) {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error().display(), *c.refusal);
            continue;
        }
        ASSERT_TRUE(updated) << updated.error().display();
        // What is returned, and stored by the caller, is the server's copy with our change.
        CalendarEvent listed = only_event();
        EXPECT_EQ(updated->title, listed.title);
        EXPECT_EQ(updated->location, listed.location);
        EXPECT_EQ(updated->description, listed.description);
        EXPECT_EQ(updated->start, listed.start);
        EXPECT_EQ(updated->remote_etag, listed.remote_etag);
        EXPECT_EQ(updated->id, e.id);
        EXPECT_EQ(updated->remote_id, e.remote_id);
    }

    // A delete based on an old copy is refused, and says so in words.
    CalendarEvent e = only_event();
    ASSERT_EQ(server_.curl("PUT", "/alice/team/from-other.ics", kForeign).out.substr(0, 1), "2");
    auto deleted = client_->delete_event(server_.url("/alice/team/"), e);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().display(),
              "The event was changed elsewhere since it was last synced, so it was not deleted. "
              "Sync the calendar, then delete it again if it should still go.");
    EXPECT_EQ(server_.curl("GET", "/alice/team/from-other.ics").out.substr(0, 3), "200");
}

TEST_F(CalDavRadicale, CreateThenDeleteAndAGoneEventIsReported) {
    NewCalendarEvent n;
    n.calendar_id = kCal;
    n.title = "Dentist";
    n.location = "Main St. 1";
    n.start = utc(2027, 2, 1, 8, 0);
    n.end = utc(2027, 2, 1, 9, 0);
    auto created = client_->create_event(server_.url("/alice/team/"), n);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(created->calendar_id, kCal);
    ASSERT_TRUE(created->remote_etag);
    CalendarEvent listed = only_event();
    EXPECT_EQ(listed.remote_id, created->remote_id);
    EXPECT_EQ(listed.title, "Dentist");
    EXPECT_EQ(listed.location, "Main St. 1");

    ASSERT_TRUE(client_->delete_event(server_.url("/alice/team/"), *created));
    auto again = client_->delete_event(server_.url("/alice/team/"), *created);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().status(), 404);
}

TEST_F(CalDavRadicale, WrongPasswordIsAnApiError) {
    auto bad = new_caldav_client({server_.url("/alice/"), Radicale::kUser, "wrong", kAcc, {}});
    auto r = bad->list_calendars();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status(), 401);
}

// Radicale knows the user as "alice", the account's address is another name: the mail login is
// tried when the address is refused, and a refusal names every user name it refused.
TEST_F(CalDavRadicale, TheMailLoginIsTriedWhenTheAddressIsRefused) {
    const struct {
        const char* fallback;
        std::optional<std::string> refused;  // none: signed in
    } cases[] = {
        {"alice", std::nullopt},
        {"", " (user name \"alice@example.org\" refused)"},
        {"bob", " (user names \"alice@example.org\" and \"bob\" refused)"},
        {"alice@example.org", " (user name \"alice@example.org\" refused)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fallback);
        CalDavOptions o{server_.url("/alice/"), "alice@example.org", Radicale::kPassword, kAcc, {}};
        o.fallback_username = c.fallback;
        auto client = new_caldav_client(std::move(o));
        auto calendars = client->list_calendars();
        if (!c.refused) {
            ASSERT_TRUE(calendars) << calendars.error().display();
            ASSERT_EQ(calendars->size(), 1u);
            EXPECT_EQ((*calendars)[0].remote_id, server_.url("/alice/team/"));
            continue;
        }
        ASSERT_FALSE(calendars);
        EXPECT_EQ(calendars.error().status(), 401);
        const std::string text = calendars.error().display();
        EXPECT_EQ(text.rfind("API error: 401 \u2014 ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(*c.refused)) << text;
    }
}

// ---- where credentials go ----

class CredentialTargets : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    testing::TestCa ca_ = testing::make_test_ca(dir_.path());
    testing::ScopedEnv env_{"SSL_CERT_FILE", ca_.ca_file().c_str()};
    testing::HttpFixture origin_{testing::FixtureTls{ca_.cert("server"), ca_.key("server")}};
    testing::HttpFixture other_{testing::FixtureTls{ca_.cert("server"), ca_.key("server")}};
};

TEST_F(CredentialTargets, RedirectsToAnotherOriginOrToHttpGetNoCredentials) {
    testing::HttpFixture plain;
    const std::string other_url = "https://localhost:" + std::to_string(other_.port()) + "/x/";
    const struct {
        const char* name;
        std::string location;
        testing::HttpFixture* target;
    } cases[] = {
        {"another host and port", other_url, &other_},
        {"plain http", plain.url("/x/"), &plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        origin_.route("/dav", testing::FixtureReply{301, "", {{"Location", c.location}}, ""});
        c.target->route("/x/", testing::FixtureReply{207, "", {}, "<multistatus xmlns='DAV:'/>"});
        auto client = new_caldav_client({origin_.url("/dav"), "user", "secret", kAcc, {}});
        auto r = client->list_calendars();
        ASSERT_TRUE(r) << r.error().display();
        auto first = origin_.requests().back();
        EXPECT_TRUE(first.header("Authorization"));
        auto followed = c.target->requests();
        ASSERT_FALSE(followed.empty());
        EXPECT_EQ(followed.back().method, "PROPFIND");
        EXPECT_FALSE(followed.back().header("Authorization"));
    }
}

TEST_F(CredentialTargets, AnHttpBaseUrlNeverCarriesThePassword) {
    testing::HttpFixture plain;
    plain.route("/dav", testing::FixtureReply{401, "", {}, "who are you"});
    auto client = new_caldav_client({plain.url("/dav"), "user", "secret", kAcc, {}});
    auto r = client->list_calendars();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "API error: 401 \u2014 who are you");
    for (const auto& req : plain.requests()) EXPECT_FALSE(req.header("Authorization"));
}

// The login the server took is asked first by the client's later requests: one refusal per
// client, not one per request.
TEST_F(CredentialTargets, TheAcceptedLoginIsTriedFirstFromThenOn) {
    const std::string alice = basic_authorization("alice", "secret");
    origin_.route("/dav", [&](const testing::FixtureRequest& r) {
        if (r.header("Authorization") != alice)
            return testing::FixtureReply{401, "", {{"WWW-Authenticate", "Basic"}}, "no"};
        return testing::FixtureReply{207, "", {}, "<multistatus xmlns='DAV:'/>"};
    });
    auto client =
        new_caldav_client({origin_.url("/dav"), "alice@example.org", "secret", kAcc, {}, "alice"});
    ASSERT_TRUE(client->list_calendars());
    ASSERT_TRUE(client->list_calendars());
    std::vector<std::string> sent;
    for (const auto& r : origin_.requests()) sent.push_back(r.header("Authorization").value_or(""));
    EXPECT_EQ(sent, (std::vector<std::string>{basic_authorization("alice@example.org", "secret"),
                                              alice, alice}));
}

// The update is conditional on the copy it was made from: a server whose copy changed between our
// read and our write refuses it, and the user is told plainly.
using CalDavWrites = CredentialTargets;

TEST_F(CalDavWrites, AnUpdateRefusedAfterOurReadIsAConflict) {
    origin_.route("/dav/cal/ev.ics", [](const testing::FixtureRequest& r) {
        if (r.method == "GET")
            return testing::FixtureReply{200, "", {{"ETag", "\"fresh\""}}, kForeign};
        return testing::FixtureReply{412, "", {}, "precondition failed"};
    });
    auto client = new_caldav_client({origin_.url("/dav"), "user", "secret", kAcc, {}});
    CalendarEvent e;
    e.calendar_id = kCal;
    e.remote_id = origin_.url("/dav/cal/ev.ics");
    e.remote_etag = "stale";
    e.title = "Planning";
    e.start = utc(2027, 1, 4, 10, 0);
    e.end = utc(2027, 1, 4, 11, 0);
    UpdateCalendarEvent u;
    u.location = std::optional<std::string>("Room 3");
    auto r = client->update_event(origin_.url("/dav/cal/"), e, u);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "The event was changed elsewhere while this change was being saved. Sync the "
              "calendar and make the change again.");
    auto put = origin_.requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.header("If-Match"), "\"fresh\"");
    EXPECT_NE(put.body.find("LOCATION:Room 3\r\n"), std::string::npos) << put.body;
    EXPECT_NE(put.body.find("SUMMARY:Planning\r\n"), std::string::npos) << put.body;
}

}  // namespace
}  // namespace wf::calendar
