// Reading List-Unsubscribe headers, and the one-click POST against a local fixture: what is
// refused before any request (plain http, local addresses outside the test's allowance) and how
// answers and failures of the server come back.
#include "core/triage/unsubscribe.h"

#include <gtest/gtest.h>

#include "net/http_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::triage {
namespace {

using T = ListUnsubscribeTargets;

// An entry counts only when the text right after "<" is a known scheme in small letters, so
// capitals or a blank there give nothing. Plain http is accepted at this stage and refused only
// when the request is to be made.
TEST(ParseListUnsubscribe, TakesTheLastEntryOfEachKind) {
    struct Row {
        const char* header;
        // The URL comes first and the mail address second, the address cut at its "?". No value at
        // all is expected when neither kind is found, as with "<mailto:?subject=x>", whose address
        // is empty.
        std::optional<T> expected;
    } rows[] = {
        {"<mailto:u@list.example?subject=unsub>, <https://list.example/u?id=1>",
         T{"https://list.example/u?id=1", "u@list.example"}},
        {"<https://a.example/1>, <https://b.example/2>", T{"https://b.example/2", std::nullopt}},
        {"<mailto:u@list.example>", T{std::nullopt, "u@list.example"}},
        {"https://a.example/no-brackets", std::nullopt},
        {"<HTTPS://a.example/caps>", std::nullopt},
        {"< https://a.example/blank>", std::nullopt},
        {"<mailto:?subject=x>", std::nullopt},
        {"<http://a.example/plain>", T{"http://a.example/plain", std::nullopt}},
        {"junk >< <https://a.example/x>", std::nullopt},  // first "<", last ">"
        {"", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(parse_list_unsubscribe(r.header), r.expected) << r.header;
}

// None of these headers offers a web address, so the answer is settled without a connection: no
// header, a header that cannot be read, or one with only a mail address. Results are compared
// whole, so the reason texts are fixed to the letter.
TEST(UnsubscribeWithHeader, AnswersWithoutANetworkRequest) {
    struct Row {
        std::optional<std::string> header;
        std::string reason;
    } rows[] = {
        {std::nullopt, "No List-Unsubscribe header found"},
        {"https://a.example/x", "Could not parse List-Unsubscribe header"},
        {"<mailto:u@list.example>", "Mailto unsubscribe requires account SMTP configuration"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(unsubscribe_with_header(r.header),
                  (UnsubscribeResult{UnsubscribeResult::Failed{r.reason}}))
            << r.header.value_or("(none)");
}

// Refusals come before any connection: the fixture sees no request.
TEST(OneClickUnsubscribe, RefusesPlainHttpAndLocalAddresses) {
    // Built without a certificate, this fixture speaks plain http, so its own URL is the case for
    // the scheme check.
    testing::HttpFixture server;
    server.route("/u", testing::FixtureReply{});
    UnsubscribeOptions allowed;
    // With the loopback address allowed, the scheme is the only reason left to refuse the plain
    // URL.
    allowed.allowed_addresses = {"127.0.0.1"};

    auto plain = one_click_unsubscribe(server.url("/u"), allowed);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().display().find("not https"), std::string::npos) << plain.error();

    // These run with default options, without the allowance: loopback by number and by name, a
    // private network, IPv6 loopback and a link-local address. The first one names the fixture's
    // real port, so a missing check would lead to a connection there.
    for (const std::string& url :
         {"https://127.0.0.1:" + std::to_string(server.port()) + "/u",
          std::string("https://localhost/u"), std::string("https://10.1.2.3/u"),
          std::string("https://[::1]/u"), std::string("https://169.254.169.254/latest")}) {
        auto local = one_click_unsubscribe(url);
        ASSERT_FALSE(local) << url;
        EXPECT_NE(local.error().display().find("local or private address"), std::string::npos)
            << url << ": " << local.error();
    }
    auto userinfo = one_click_unsubscribe("https://user@127.0.0.1/u", allowed);
    EXPECT_FALSE(userinfo);
    // Checked once at the end, so it covers all the attempts above.
    EXPECT_EQ(server.count("/u"), 0u);
}

// The one-click POST over HTTPS against the fixture, trusted through the test CA.
class OneClickOverHttps : public ::testing::Test {
  protected:
    // The members are set up in the order of their declaration, and each needs the one before: the
    // CA is written into the directory, SSL_CERT_FILE points at the CA's file, and the server uses
    // a certificate from that CA.
    OneClickOverHttps()
        : ca_(testing::make_test_ca(dir_.path())),
          trust_("SSL_CERT_FILE", ca_.ca_file().c_str()),
          server_(testing::FixtureTls{ca_.cert("server"), ca_.key("server")}) {
        // The fixture listens on the loopback address, which is refused by default, so each test
        // here has to pass these options. The timeout of 1.5 seconds keeps the slow-server test
        // short.
        allowed_.allowed_addresses = {"127.0.0.1"};
        allowed_.timeout = std::chrono::milliseconds(1500);
    }
    static testing::FixtureReply redirect(std::string location) {
        testing::FixtureReply r;
        r.status = 302;
        r.headers = {{"Location", std::move(location)}};
        return r;
    }
    std::string port() const { return std::to_string(server_.port()); }

    // The order of these declarations is part of the set-up: moving one changes when the
    // constructor builds it.
    testing::TempDir dir_;
    testing::TestCa ca_;
    testing::ScopedEnv trust_;
    testing::HttpFixture server_;
    UnsubscribeOptions allowed_;
};

TEST_F(OneClickOverHttps, PostsTheOneClickFormAndOnlyA2xxIsSuccess) {
    server_.route("/u", testing::FixtureReply{});
    // An answer left at the fixture's defaults counts as success, and the request list read next
    // must hold exactly this one POST.
    ASSERT_TRUE(one_click_unsubscribe(server_.url("/u"), allowed_));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "List-Unsubscribe=One-Click");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");

    testing::FixtureReply refused;
    refused.status = 405;
    server_.route("/405", refused);
    // 599 has no standard reason phrase, so the message has to say that in place of a name.
    testing::FixtureReply odd;
    odd.status = 599;
    server_.route("/599", odd);
    // This path redirects to itself, so only the limit on redirects can end it.
    server_.route("/loop", redirect("/loop"));
    server_.route("/ok", testing::FixtureReply{});
    server_.route("/same", redirect("/ok"));
    server_.route("/elsewhere", redirect("https://localhost:" + port() + "/ok"));
    // The host stays the same and only the scheme drops to http, so this tests that a redirect's
    // target is held to https as well.
    server_.route("/plain", redirect("http://127.0.0.1:" + port() + "/ok"));
    server_.route("/nowhere", redirect(""));
    struct Row {
        const char* path;
        std::optional<std::string> reason_part;  // none: success
    } rows[] = {
        {"/405", "HTTP 405 Method Not Allowed"},
        {"/599", "HTTP 599 <unknown status code>"},
        {"/same", std::nullopt},
        {"/elsewhere", "HTTP 302 Found: redirect to another host refused"},
        {"/plain", "not https"},
        {"/loop", "HTTP 302 Found"},
        {"/nowhere", "HTTP 302 Found"},
    };
    for (const Row& r : rows) {
        auto done = one_click_unsubscribe(server_.url(r.path), allowed_);
        // Rows without a reason expect success and have no error to read, hence the early
        // continue.
        if (!r.reason_part) {
            EXPECT_TRUE(done) << r.path << ": " << done.error();
            continue;
        }
        ASSERT_FALSE(done) << r.path;
        EXPECT_NE(done.error().display().find(*r.reason_part), std::string::npos)
            << r.path << ": " << done.error();
    }
    EXPECT_EQ(server_.count("/ok"), 1u);     // only through the same-host redirect
    EXPECT_EQ(server_.count("/loop"), 11u);  // the first request and ten redirects
}

// A name checked as public before the request may resolve elsewhere when the connection is made
// (DNS rebinding): the connection override plays that second answer, sending a public address to
// a server on this computer whose certificate is valid for it.
TEST_F(OneClickOverHttps, TheAddressConnectedToIsJudgedAgain) {
    const std::string public_ip = "93.184.215.14";
    // The certificate is issued for the public address by the CA this fixture trusts, so a TLS
    // failure cannot be what stops the first request.
    auto cert = testing::issue_test_cert(ca_.dir, "rebound", "IP:" + public_ip);
    testing::HttpFixture rebound(testing::FixtureTls{cert.cert, cert.key});
    rebound.route("/u", testing::FixtureReply{});
    UnsubscribeOptions o;
    o.timeout = std::chrono::milliseconds(1500);
    o.connect_to = {public_ip + ":443:127.0.0.1:" + std::to_string(rebound.port())};

    auto refused = one_click_unsubscribe("https://" + public_ip + "/u", o);
    ASSERT_FALSE(refused);
    // The error names the address connected to and not the one in the URL, which shows that the
    // second check made the decision.
    EXPECT_EQ(refused.error().display(), "address not allowed: 127.0.0.1");
    EXPECT_EQ(rebound.count("/u"), 0u);

    // The same request reaches the server when its address is allowed: only the check stopped it.
    o.allowed_addresses = {"127.0.0.1"};
    auto allowed = one_click_unsubscribe("https://" + public_ip + "/u", o);
    EXPECT_TRUE(allowed) << allowed.error();
    EXPECT_EQ(rebound.count("/u"), 1u);
}

TEST_F(OneClickOverHttps, ASlowServerAndAnOversizedAnswerFail) {
    testing::FixtureReply slow;
    slow.delay = std::chrono::milliseconds(5000);
    server_.route("/slow", slow);
    testing::FixtureReply big;
    big.body = std::string(200'000, 'x');
    server_.route("/big", big);
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = one_click_unsubscribe(server_.url("/slow"), allowed_);
    // The client gives up after 1500 ms and the server answers after 5000 ms. Staying under 4500
    // ms proves that the call did not wait for the answer, with room left for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    ASSERT_FALSE(timed_out);
    EXPECT_FALSE(timed_out.error().display().empty());
    auto oversized = one_click_unsubscribe(server_.url("/big"), allowed_);
    ASSERT_FALSE(oversized);
    EXPECT_NE(oversized.error().display().find("larger than"), std::string::npos)
        << oversized.error();
}

}  // namespace
}  // namespace wf::triage
