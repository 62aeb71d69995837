// CalDAV discovery against Radicale behind its well-known redirect, and against local HTTPS
// fixtures for the rules that guard the password.
#include <gtest/gtest.h>

#include "calendar/discovery.h"
#include "calendar/radicale.h"
#include "net/http_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::calendar {
namespace {

using testing::FixtureReply;
using testing::HttpFixture;
using testing::Radicale;

std::string connect(const std::string& host, int port) {
    return host + ":443:127.0.0.1:" + std::to_string(port);
}

// The e-mail address is the user name; a server that knows the user by the mail server's login
// instead is asked with that one when it refuses the address.
TEST(DiscoveryRadicale, FindsTheCalendarHomeBehindTheWellKnownRedirect) {
    struct Attempt {
        std::string password, mail_login;
        std::optional<std::string> url;
    };
    const struct {
        const char* user;  // Radicale's
        std::vector<Attempt> attempts;
    } servers[] = {
        {"alice@example.test",
         {{Radicale::kPassword, "", "https://example.test/alice%40example.test"},
          {"wrong", "", std::nullopt}}},
        {"alice",
         {{Radicale::kPassword, "alice", "https://example.test/alice"},
          {Radicale::kPassword, "", std::nullopt},
          {Radicale::kPassword, "bob", std::nullopt}}},
    };
    for (const auto& s : servers) {
        Radicale server({"example.test"}, s.user);
        ASSERT_TRUE(server.make_calendar("team"));
        testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
        DiscoveryOptions o;
        o.presets.clear();
        o.connect_to = {connect("example.test", server.port())};
        for (const auto& a : s.attempts) {
            SCOPED_TRACE(std::string(s.user) + " as " + a.mail_login);
            EXPECT_EQ(discover_caldav_url("alice@example.test", a.password, o, a.mail_login),
                      a.url);
        }
    }
}

// Fixtures that speak HTTPS for names of our choosing, signed by the test CA.
class DiscoveryRules : public ::testing::Test {
  protected:
    testing::FixtureTls cert_for(const std::string& name, const std::string& sans) {
        auto c = testing::issue_test_cert(ca_.dir, name, sans);
        return {c.cert, c.key};
    }

    testing::TempDir dir_;
    testing::TestCa ca_ = testing::make_test_ca(dir_.path());
    testing::ScopedEnv env_{"SSL_CERT_FILE", ca_.ca_file().c_str()};
};

const char kPrincipalAnswer[] =
    "<multistatus xmlns='DAV:'><response><href>/</href><propstat><prop><current-user-principal>"
    "<href>/p/</href></current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat>"
    "</response></multistatus>";

TEST_F(DiscoveryRules, CredentialsOnlyAfterAChallengeAndOnlyForACalDavServer) {
    HttpFixture site(cert_for("site", "DNS:example.test"));
    site.route("/.well-known/caldav", [](const testing::FixtureRequest& r) {
        if (!r.header("Authorization"))
            return FixtureReply{401, "", {{"WWW-Authenticate", "Basic"}}, ""};
        return FixtureReply{207, "", {}, kPrincipalAnswer};
    });
    // The principal answers, but nothing there is a CalDAV server: nothing may be stored.
    site.route("/p/", FixtureReply{207, "", {}, "<multistatus xmlns='DAV:'/>"});
    DiscoveryOptions o;
    o.presets.clear();
    o.connect_to = {connect("example.test", site.port())};
    EXPECT_FALSE(discover_caldav_url("bob@example.test", "pw", o));
    auto reqs = site.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/.well-known/caldav");
    EXPECT_FALSE(reqs[0].header("Authorization"));
    EXPECT_TRUE(reqs[1].header("Authorization"));

    // Once the URL answers as CalDAV it is the result.
    site.route("/.well-known/caldav", [](const testing::FixtureRequest& r) {
        if (!r.header("Authorization")) return FixtureReply{401, "", {}, ""};
        if (r.method == "OPTIONS")
            return FixtureReply{200, "", {{"DAV", "1, 2, calendar-access"}}, ""};
        return FixtureReply{207, "", {}, kPrincipalAnswer};
    });
    EXPECT_EQ(discover_caldav_url("bob@example.test", "pw", o),
              "https://example.test/.well-known/caldav");
}

TEST_F(DiscoveryRules, RedirectsLeavingTheDomainOrHttpsAreRefused) {
    HttpFixture site(cert_for("site", "DNS:example.test"));
    HttpFixture evil(cert_for("evil", "DNS:evil.test"));
    evil.route("/", FixtureReply{207, "", {{"DAV", "calendar-access"}}, kPrincipalAnswer});
    DiscoveryOptions o;
    o.presets.clear();
    o.connect_to = {connect("example.test", site.port()), connect("evil.test", evil.port())};
    const std::string targets[] = {"https://evil.test/",
                                   "http://example.test:" + std::to_string(site.port()) + "/"};
    for (const auto& t : targets) {
        SCOPED_TRACE(t);
        site.route("/.well-known/caldav", FixtureReply{301, "", {{"Location", t}}, ""});
        EXPECT_FALSE(discover_caldav_url("bob@example.test", "pw", o));
        for (const auto& r : site.requests()) EXPECT_FALSE(r.header("Authorization"));
    }
    EXPECT_TRUE(evil.requests().empty());
}

TEST_F(DiscoveryRules, APublicSuffixIsNeverProbedAsAParent) {
    HttpFixture suffix(cert_for("suffix", "DNS:co.uk,DNS:example.co.uk,DNS:mail.example.co.uk"));
    suffix.route("/.well-known/caldav", FixtureReply{404, "", {}, ""});
    DiscoveryOptions o;
    o.presets.clear();
    o.connect_to = {connect("co.uk", suffix.port()), connect("example.co.uk", suffix.port()),
                    connect("mail.example.co.uk", suffix.port())};
    EXPECT_FALSE(discover_caldav_url("bob@example.co.uk", "pw", o));
    for (const auto& r : suffix.requests()) EXPECT_EQ(r.header("Host"), "example.co.uk");
    EXPECT_FALSE(suffix.requests().empty());
    // A sub-domain's parent inside the registrable domain is probed after it.
    const auto first = suffix.requests().size();
    EXPECT_FALSE(discover_caldav_url("bob@mail.example.co.uk", "pw", o));
    auto reqs = suffix.requests();
    ASSERT_GT(reqs.size(), first);
    EXPECT_EQ(reqs[first].header("Host"), "mail.example.co.uk");
    EXPECT_EQ(reqs.back().header("Host"), "example.co.uk");
    // An address whose domain is itself a public suffix is not probed at all.
    const auto before = suffix.requests().size();
    EXPECT_FALSE(discover_caldav_url("bob@co.uk", "pw", o));
    EXPECT_FALSE(discover_caldav_url("no-at-sign", "pw", o));
    EXPECT_FALSE(discover_caldav_url("a@b@example.co.uk", "pw", o));
    EXPECT_EQ(suffix.requests().size(), before);
}

}  // namespace
}  // namespace wf::calendar
