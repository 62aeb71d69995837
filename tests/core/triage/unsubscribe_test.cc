// Reading List-Unsubscribe headers, and the one-click POST against a local fixture: what is
// refused before any request (plain http, local addresses outside the test's allowance) and how
// answers and failures of the server come back.
#include "core/triage/unsubscribe.h"

#include <gtest/gtest.h>

#include "net/http_fixture.h"

namespace wf::triage {
namespace {

using T = ListUnsubscribeTargets;

TEST(ParseListUnsubscribe, TakesTheLastEntryOfEachKind) {
    struct Row {
        const char* header;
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
    testing::HttpFixture server;
    server.route("/u", testing::FixtureReply{});
    UnsubscribeOptions allowed;
    allowed.allowed_hosts = {"127.0.0.1"};

    auto plain = one_click_unsubscribe(server.url("/u"), allowed);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("not https"), std::string::npos) << plain.error();

    for (const std::string& url :
         {"https://127.0.0.1:" + std::to_string(server.port()) + "/u",
          std::string("https://localhost/u"), std::string("https://10.1.2.3/u"),
          std::string("https://[::1]/u"), std::string("https://169.254.169.254/latest")}) {
        auto local = one_click_unsubscribe(url);
        ASSERT_FALSE(local) << url;
        EXPECT_NE(local.error().find("local or private address"), std::string::npos)
            << url << ": " << local.error();
    }
    auto userinfo = one_click_unsubscribe("https://user@127.0.0.1/u", allowed);
    EXPECT_FALSE(userinfo);
    EXPECT_EQ(server.count("/u"), 0u);
}

}  // namespace
}  // namespace wf::triage
