// The sources that need real TLS and DNS: the People API over https with the test CA, and a
// BIMI record served by dnsmasq whose https logo is cleaned before it is handed on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/accounts/key_store.h"
#include "core/avatars/avatars.h"
#include "core/avatars/dns_txt.h"
#include "memory_secrets.h"
#include "net/child_process.h"
#include "net/http_fixture.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "util/base64.h"

namespace wf::core::avatars {
namespace {

using wf::testing::FixtureReply;
using wf::testing::HttpFixture;

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";

// A port free on 127.0.0.1 for both UDP and TCP at the time of asking: dnsmasq listens on both.
int free_dns_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (udp >= 0) close(udp);
            continue;
        }
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        const bool both = tcp >= 0 && bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (tcp >= 0) close(tcp);
        close(udp);
        if (both) return ntohs(a.sin_port);
    }
    return -1;
}

class TlsAndDns : public ::testing::Test {
  protected:
    TlsAndDns()
        : ca_(wf::testing::make_test_ca(dir_.path() / "ca")),
          trust_("SSL_CERT_FILE", ca_.ca_file().c_str()),
          web_(wf::testing::FixtureTls{ca_.cert("server"), ca_.key("server")}) {}

    AvatarOptions options() {
        AvatarOptions o;
        o.gravatar_base = o.favicon_base = o.people_base = web_.url("");
        o.allowed_private_hosts = {"127.0.0.1"};
        o.access_token = [](const Account&) -> Result<std::string, CredentialError> {
            return std::string("token-2");
        };
        return o;
    }

    wf::testing::TempDir dir_;
    wf::testing::TestCa ca_;
    wf::testing::ScopedEnv trust_;
    wf::testing::ScopedMemorySecrets secrets_;
    HttpFixture web_;
};

TEST_F(TlsAndDns, PeopleOverHttpsWithTheTestCa) {
    Account a;
    a.id = Uuid::random_v4();
    a.name = "Me";
    a.email = "me@gmail.example";
    a.incoming = ImapConfig{"127.0.0.1", 993, Security::Tls, "me", false};
    a.outgoing = SmtpConfig{"127.0.0.1", 465, Security::Tls, "me", false};
    a.auth_method = AuthMethod::oauth2(OAuthProvider::Google);
    {
        auto db = storage::open_database(dir_.path() / "wrenfold.db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::insert_account(*db, a));
    }
    ASSERT_TRUE(core::store_oauth_tokens(a.id, "t", "r", 4'000'000'000, 3));
    ASSERT_EQ(web_.url("").rfind("https://", 0), 0u);
    web_.route(
        "/v1/people/me/connections",
        FixtureReply{
            200,
            "",
            {},
            R"({"connections":[{"emailAddresses":[{"value":"a@b.example"}],"photos":[{"url":")" +
                web_.url("/photo.jpg") + R"("}]}],"nextPageToken":"p2"})"});
    web_.route("/v1/otherContacts", FixtureReply{200, "", {}, R"({"otherContacts":[]})"});
    web_.route("/photo.jpg", FixtureReply{200, "", {{"Content-Type", "image/jpeg"}}, "jpeg"});
    auto state = create_avatar_state(dir_.path(), dir_.path() / "wrenfold.db", options());
    apply_avatar_settings(*state, false, false, false);
    AvatarResult r = resolve_sender_avatar(*state, "A@B.example");
    EXPECT_EQ(r.source, AvatarSource::GooglePeople);
    EXPECT_EQ(r.image_data, base64_encode("jpeg"));
    EXPECT_EQ(r.mime_type, "image/jpeg");
    auto requests = web_.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].target,
              "/v1/people/me/connections?personFields=emailAddresses,photos&pageSize=200");
    EXPECT_EQ(requests[1].target,
              "/v1/people/me/connections?personFields=emailAddresses,photos&pageSize=200"
              "&pageToken=p2");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-2");
    // The photo is fetched without the token.
    EXPECT_EQ(requests.back().target, "/photo.jpg");
    EXPECT_FALSE(requests.back().header("Authorization"));
}

TEST_F(TlsAndDns, BimiLogoFromDnsIsCleaned) {
    WF_NEEDS(::wf::testing::missing_program(kDnsmasq, "dnsmasq-base"));
    // The port may still be taken between asking and dnsmasq's bind (another test's server):
    // dnsmasq then ends at once, and starts again on another port.
    std::optional<wf::testing::ChildProcess> dns;
    std::string server;
    bool ready = false;
    for (int start = 0; start < 5 && !ready; ++start) {
        const int port = free_dns_port();
        ASSERT_GT(port, 0);
        dns.reset();
        dns.emplace(std::vector<std::string>{
            kDnsmasq, "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
            "--pid-file=", "--user=root", "--log-facility=/dev/null", "--listen-address=127.0.0.1",
            "--bind-interfaces", "--port=" + std::to_string(port),
            "--txt-record=default._bimi.example.com,v=BIMI1; l=" + web_.url("/logo.svg") + ";"});
        ASSERT_TRUE(dns->started());
        server = "127.0.0.1:" + std::to_string(port);
        // A refused query fails at once while dnsmasq is still starting: the tries are spaced so
        // that a slow start on a loaded machine still falls inside the 10 s they cover.
        for (int i = 0; i < 50 && !ready && !dns->exited(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ready = detail::lookup_txt("default._bimi.example.com", server,
                                       std::chrono::milliseconds(200))
                        .has_value();
        }
    }
    ASSERT_TRUE(ready) << "dnsmasq did not answer";

    web_.route(
        "/logo.svg",
        FixtureReply{
            200,
            "",
            {{"Content-Type", "text/plain"}},
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" onload="x()"><script>y()</script>)svg"
            R"svg(<foreignObject/><image xlink:href="http://e.example/i"/><circle r="4"/></svg>)svg"});
    AvatarOptions o = options();
    o.dns_servers = server;
    auto state = create_avatar_state(dir_.path(), dir_.path() / "wrenfold.db", o);
    apply_avatar_settings(*state, true, true, true);  // Gravatar answers 404 and moves on
    AvatarResult r = resolve_sender_avatar(*state, "news@mail.news.example.com");
    ASSERT_EQ(r.source, AvatarSource::Bimi);
    EXPECT_EQ(r.mime_type, "image/svg+xml");
    auto svg = base64_decode_strict(*r.image_data);
    ASSERT_TRUE(svg);
    EXPECT_EQ(*svg, R"svg(<svg xmlns="http://www.w3.org/2000/svg"><circle r="4"/></svg>)svg");
    EXPECT_EQ(web_.count("/s2/favicons"), 0u);
    EXPECT_EQ(web_.count("/avatar/" + avatar_cache_key("news@mail.news.example.com")), 1u);
}

}  // namespace
}  // namespace wf::core::avatars
