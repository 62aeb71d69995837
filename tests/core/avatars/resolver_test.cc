// The resolver against local fixtures of the outside services and a real SQLite file: the
// order of the sources, the caches, the switches, the size cap and media types, the address
// allowance (also for the address connected to), Google People paging and the batch limit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/accounts/key_store.h"
#include "core/avatars/avatars.h"
#include "core/avatars/fetch.h"
#include "core/avatars/state.h"
#include "memory_secrets.h"
#include "net/http_fixture.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_contact.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "util/base64.h"

namespace wf::core::avatars {
namespace {

using wf::testing::FixtureReply;
using wf::testing::FixtureRequest;
using wf::testing::HttpFixture;

FixtureReply png(std::string body) {
    return FixtureReply{200, "", {{"Content-Type", "image/png"}}, std::move(body)};
}

std::string md5_of(std::string_view email) {
    return avatar_cache_key(email);
}

// One test CA for the suite; every fixture speaks HTTPS with its server certificate.
class Resolver : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_dir_ = new wf::testing::TempDir();
        ca_ = new wf::testing::TestCa(wf::testing::make_test_ca(ca_dir_->path() / "ca"));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete ca_dir_;
    }
    Resolver()
        : trust_("SSL_CERT_FILE", ca_->ca_file().c_str()),
          web_(wf::testing::FixtureTls{ca_->cert("server"), ca_->key("server")}) {}

    std::shared_ptr<AvatarState> make_state(bool allow_fixture = true) {
        AvatarOptions o;
        o.gravatar_base = web_.url("");
        o.favicon_base = web_.url("");
        o.people_base = web_.url("");
        if (allow_fixture) o.allowed_private_hosts = {"127.0.0.1"};
        o.access_token = [](const Account&) -> Result<std::string, CredentialError> {
            return std::string("token-1");
        };
        auto s = create_avatar_state(dir_.path(), db_path(), o);
        // BIMI needs DNS and an https logo; its own test turns it on.
        apply_avatar_settings(*s, true, false, true);
        return s;
    }
    std::filesystem::path db_path() const { return dir_.path() / "wrenfold.db"; }
    storage::Connection db() {
        auto c = storage::open_database(db_path());
        EXPECT_TRUE(c);
        return std::move(c).value();
    }
    void add_contact(const std::string& email, std::optional<std::string> avatar) {
        auto c = db();
        Contact contact;
        contact.id = Uuid::random_v4();
        contact.email = email;
        contact.avatar_url = std::move(avatar);
        ASSERT_TRUE(storage::upsert_contact_basic(c, contact));
    }
    void add_google_account(std::uint32_t scope_version) {
        Account a;
        a.id = Uuid::random_v4();
        a.name = "Me";
        a.email = "me@gmail.example";
        a.incoming = ImapConfig{"127.0.0.1", 993, Security::Tls, "me", false};
        a.outgoing = SmtpConfig{"127.0.0.1", 465, Security::Tls, "me", false};
        a.auth_method = AuthMethod::oauth2(OAuthProvider::Google);
        auto c = db();
        ASSERT_TRUE(storage::insert_account(c, a));
        ASSERT_TRUE(
            core::store_oauth_tokens(a.id, "token-1", "refresh", 4'000'000'000, scope_version));
    }
    std::string person(const std::string& email, const std::string& photo_path) {
        return R"({"emailAddresses":[{"value":" )" + email +
               R"( "}],"photos":[)"
               R"({"url":"x","default":true},{"url":")" +
               web_.url(photo_path) + R"("}]})";
    }

    static inline wf::testing::TempDir* ca_dir_ = nullptr;
    static inline wf::testing::TestCa* ca_ = nullptr;
    wf::testing::TempDir dir_;
    wf::testing::ScopedEnv trust_;
    wf::testing::ScopedMemorySecrets secrets_;
    HttpFixture web_;
};

// Each source answers when the earlier ones give nothing, and the later ones are not asked.
TEST_F(Resolver, EachSourceWinsInItsOrder) {
    struct Case {
        AvatarSource want;
        const char* email;
    } cases[] = {
        {AvatarSource::Contact, "c@one.example"},    {AvatarSource::GooglePeople, "p@two.example"},
        {AvatarSource::Gravatar, "g@three.example"}, {AvatarSource::Favicon, "f@four.example"},
        {AvatarSource::Generated, "n@five.example"},
    };
    add_google_account(3);
    add_contact("C@One.example", web_.url("/contact.png"));  // stored as the message spelled it
    add_contact("p@two.example", web_.url("/html-page"));    // not an image: passed over
    web_.route("/contact.png", png("contact"));
    web_.route("/html-page", FixtureReply{200, "", {{"Content-Type", "text/html"}}, "<html>"});
    web_.route("/v1/people/me/connections",
               FixtureReply{200,
                            "",
                            {{"Content-Type", "application/json"}},
                            R"({"connections":[)" + person("P@Two.example", "/people.png") + "]}"});
    web_.route("/people.png", png("people"));
    web_.route("/avatar/" + md5_of("g@three.example"), png("gravatar"));
    web_.route("/s2/favicons", [](const FixtureRequest& r) {
        if (r.target.find("domain=four.example&sz=64") != std::string::npos) return png("icon");
        return FixtureReply{404, "", {}, ""};
    });
    auto state = make_state();
    for (const Case& c : cases) {
        std::size_t before = web_.requests().size();
        AvatarResult r = resolve_sender_avatar(*state, c.email);
        EXPECT_EQ(r.source, c.want) << c.email;
        EXPECT_EQ(r.email, c.email);
        if (c.want == AvatarSource::Generated) {
            EXPECT_FALSE(r.image_data);
            EXPECT_EQ(r.mime_type, "");
        } else {
            EXPECT_EQ(r.mime_type, "image/png");
        }
        // Nothing after the winner: the last request is the winning picture.
        auto requests = web_.requests();
        ASSERT_GT(requests.size(), before) << c.email;
        if (c.want == AvatarSource::Contact) EXPECT_EQ(requests.back().target, "/contact.png");
        if (c.want == AvatarSource::GooglePeople) EXPECT_EQ(requests.back().target, "/people.png");
        if (c.want == AvatarSource::Gravatar)
            EXPECT_EQ(requests.back().target.rfind("/avatar/", 0), 0u);
    }
    // The People directory was loaded once, with the token, for all five.
    EXPECT_EQ(web_.count("/v1/people/me/connections"), 1u);
    for (const auto& r : web_.requests())
        if (r.target.rfind("/v1/", 0) == 0) EXPECT_EQ(r.header("Authorization"), "Bearer token-1");
}

TEST_F(Resolver, CachesAnswerWithoutRequests) {
    web_.route("/avatar/" + md5_of("ann@x.example"), png("picture"));
    {
        auto state = make_state();
        auto first = resolve_sender_avatar(*state, "  ANN@x.example ");
        EXPECT_EQ(first.source, AvatarSource::Gravatar);
        EXPECT_EQ(first.email, "ann@x.example");
        std::size_t asked = web_.requests().size();
        // Memory: even with the disk entry gone.
        std::filesystem::remove(dir_.path() / "avatar_cache" / (md5_of("ann@x.example") + ".json"));
        EXPECT_EQ(resolve_sender_avatar(*state, "ann@x.example"), first);
        EXPECT_EQ(web_.requests().size(), asked);
        resolve_sender_avatar(*state, "nobody@x.example");  // Generated, cached for a day
    }
    // A restart: one disk read, no request.
    {
        auto state = make_state();
        std::size_t asked = web_.requests().size();
        EXPECT_EQ(resolve_sender_avatar(*state, "nobody@x.example").source,
                  AvatarSource::Generated);
        EXPECT_EQ(web_.requests().size(), asked);
        clear_avatar_cache_dir(*state);
        resolve_sender_avatar(*state, "nobody@x.example");
        EXPECT_GT(web_.requests().size(), asked);
    }
}

TEST_F(Resolver, SwitchesOffMakeNoRequest) {
    auto state = make_state();
    apply_avatar_settings(*state, false, false, false);
    auto r = resolve_sender_avatar(*state, "someone@example.com");
    EXPECT_EQ(r.source, AvatarSource::Generated);
    EXPECT_TRUE(web_.requests().empty());
}

TEST_F(Resolver, OnlyImagesWithinTheCapAreTaken) {
    struct Case {
        const char* email;
        FixtureReply gravatar;
    } cases[] = {
        {"big@a.example", png(std::string(20 * 1024 * 1024, 'x'))},
        {"svg@b.example",
         FixtureReply{200, "", {{"Content-Type", "image/svg+xml"}}, "<svg onload='x()'/>"}},
        {"html@c.example", FixtureReply{200, "", {{"Content-Type", "text/html"}}, "<p>"}},
        // A redirect is checked as the first request was: localhost is not in the allowance.
        {"moved@d.example",
         FixtureReply{
             302,
             "",
             {{"Location", "https://localhost:" + std::to_string(web_.port()) + "/real.png"}},
             ""}},
    };
    web_.route("/real.png", png("real"));
    auto state = make_state();
    apply_avatar_settings(*state, true, false, false);
    for (const Case& c : cases) {
        web_.route("/avatar/" + md5_of(c.email), c.gravatar);
        EXPECT_EQ(resolve_sender_avatar(*state, c.email).source, AvatarSource::Generated)
            << c.email;
    }
    EXPECT_EQ(web_.count("/real.png"), 0u);
    // Without a Content-Type the picture is taken as PNG, parameters are kept whole.
    web_.route("/avatar/" + md5_of("plain@e.example"), FixtureReply{200, "", {}, "bytes"});
    web_.route("/avatar/" + md5_of("param@e.example"),
               FixtureReply{200, "", {{"Content-Type", "image/jpeg; q=1"}}, "bytes"});
    EXPECT_EQ(resolve_sender_avatar(*state, "plain@e.example").mime_type, "image/png");
    EXPECT_EQ(resolve_sender_avatar(*state, "param@e.example").mime_type, "image/jpeg; q=1");
}

// A picture a contact's card carried (a data: URI) is the contact's avatar without a request;
// one that is no raster picture, or too big, passes the turn to the next source.
TEST_F(Resolver, APictureTheContactCarriesIsItsAvatar) {
    // An 8 by 8 PNG.
    const std::string pixel =
        "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAIAQMAAAD+wSzIAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6"
        "JgAAgIQAAPoAAACA6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABlBMVEXMMzP////H7NQLAAAAAWJLR0QB/wIt3gAA"
        "AAd0SU1FB+oMHAMKETYt4UMAAAALSURBVAjXY2BABQAAEAABocUhwQAAACV0RVh0ZGF0ZTpjcmVhdGUAMjAyNi0x"
        "Mi0yOFQwMzoxMDoxNyswMDowML3Yg1MAAAAldEVYdGRhdGU6bW9kaWZ5ADIwMjYtMTItMjhUMDM6MTA6MTcrMDA6"
        "MDDMhTvvAAAAAElFTkSuQmCC";
    add_contact("card@a.example", "data:image/png;base64," + pixel);
    add_contact("svg@a.example", "data:image/svg+xml;base64,PHN2Zy8+");
    add_contact("broken@a.example", "data:image/png;base64,not base64!");
    add_contact("big@a.example",
                "data:image/png;base64," + base64_encode(std::string(3 * 1024 * 1024, 'x')));
    auto state = make_state();
    apply_avatar_settings(*state, false, false, false);
    const AvatarResult card = resolve_sender_avatar(*state, "card@a.example");
    EXPECT_EQ(card.source, AvatarSource::Contact);
    EXPECT_EQ(card.mime_type, "image/png");
    EXPECT_EQ(card.image_data, pixel);
    for (const char* email : {"svg@a.example", "broken@a.example", "big@a.example"})
        EXPECT_EQ(resolve_sender_avatar(*state, email).source, AvatarSource::Generated) << email;
    EXPECT_TRUE(web_.requests().empty());
}

TEST_F(Resolver, LoopbackIsRefusedWithoutTheAllowance) {
    web_.route("/avatar/" + md5_of("ann@x.example"), png("picture"));
    auto state = make_state(false);
    EXPECT_EQ(resolve_sender_avatar(*state, "ann@x.example").source, AvatarSource::Generated);
    EXPECT_TRUE(web_.requests().empty());
}

// A name checked as public before the request may resolve elsewhere when the connection is made
// (DNS rebinding): the connection override plays that second answer, sending a public address to
// a server on this computer whose certificate is valid for it. Asked directly and reached
// through a redirect of an allowed host.
TEST_F(Resolver, TheAddressConnectedToIsJudgedAgain) {
    const std::string public_ip = "93.184.215.14";
    auto cert = wf::testing::issue_test_cert(ca_->dir, "rebound", "IP:" + public_ip);
    HttpFixture rebound(wf::testing::FixtureTls{cert.cert, cert.key});
    rebound.route("/avatar/x", png("picture"));
    web_.route("/hop",
               FixtureReply{302, "", {{"Location", "https://" + public_ip + "/avatar/x"}}, ""});
    AvatarOptions o;
    o.allowed_private_hosts = {"127.0.0.1"};
    o.connect_to = {public_ip + ":443:127.0.0.1:" + std::to_string(rebound.port())};
    const std::string urls[] = {"https://" + public_ip + "/avatar/x", web_.url("/hop")};
    for (const std::string& url : urls) {
        detail::FetchRequest r;
        r.url = url;
        r.max_bytes = 1024;
        auto refused = detail::fetch_public(o, r);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().display(), "address not allowed: 127.0.0.1") << url;
    }
    EXPECT_EQ(rebound.count("/avatar/x"), 0u);

    // The same requests reach the server when its host is allowed: only the check stopped them.
    o.allowed_private_hosts.push_back(public_ip);
    for (const std::string& url : urls) {
        detail::FetchRequest r;
        r.url = url;
        r.max_bytes = 1024;
        auto reached = detail::fetch_public(o, r);
        ASSERT_TRUE(reached) << url << ": " << reached.error();
        EXPECT_EQ(reached->body, "picture") << url;
    }
    EXPECT_EQ(rebound.count("/avatar/x"), 2u);
}

TEST_F(Resolver, PeoplePagingStopsOnARepeatedToken) {
    add_google_account(3);
    add_google_account(2);  // an old scope set: never asked
    std::atomic<int> pages{0};
    web_.route("/v1/people/me/connections", [&](const FixtureRequest&) {
        ++pages;
        return FixtureReply{200, "", {}, R"({"connections":[],"nextPageToken":"same"})"};
    });
    web_.route("/v1/otherContacts", FixtureReply{403, "", {}, std::string(300, 'e')});
    auto state = make_state();
    apply_avatar_settings(*state, false, false, false);
    std::vector<std::thread> lookups;
    for (int i = 0; i < 10; ++i)
        lookups.emplace_back([&] { resolve_sender_avatar(*state, "x@y.example"); });
    for (auto& t : lookups) t.join();
    // One load for ten lookups: the first page, then the page the token named, then stop.
    EXPECT_EQ(pages.load(), 2);
    EXPECT_EQ(web_.count("/v1/otherContacts"), 1u);
}

TEST_F(Resolver, BatchRunsAtMostEightAtOnceAndAnswersInOrder) {
    std::atomic<int> running{0}, peak{0};
    for (int i = 0; i < 100; ++i) {
        std::string email = "s" + std::to_string(i) + "@batch.example";
        web_.route("/avatar/" + md5_of(email), [&, i](const FixtureRequest&) {
            int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --running;
            return png("p" + std::to_string(i));
        });
    }
    auto state = make_state();
    apply_avatar_settings(*state, true, false, false);
    std::vector<SenderInfo> senders;
    for (int i = 0; i < 100; ++i)
        senders.push_back({"S" + std::to_string(i) + "@batch.example", std::nullopt});
    // Two batches at once share the eight permits.
    std::vector<AvatarResult> other;
    std::thread second([&] { other = resolve_avatars_batch(state, senders); });
    auto answers = resolve_avatars_batch(state, senders);
    second.join();
    ASSERT_EQ(answers.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(answers[i].email, "s" + std::to_string(i) + "@batch.example");
        EXPECT_EQ(answers[i].image_data, base64_encode("p" + std::to_string(i)));
    }
    EXPECT_EQ(other, answers);
    EXPECT_LE(peak.load(), 8);
    EXPECT_GE(peak.load(), 2);
    EXPECT_TRUE(resolve_avatars_batch(state, {}).empty());
}

}  // namespace
}  // namespace wf::core::avatars
