// Key discovery against local HTTPS fixtures that the client trusts through the test CA.
#include <gtest/gtest.h>

#include "crypto/keyserver.h"
#include "crypto/pgp.h"
#include "net/http_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::crypto {
namespace {

using testing::FixtureReply;
using testing::HttpFixture;

class KeyDiscovery : public ::testing::Test {
  protected:
    KeyDiscovery()
        : ca_(testing::make_test_ca(dir_.path())),
          trust_("SSL_CERT_FILE", ca_.ca_file().c_str()),
          advanced_(testing::FixtureTls{ca_.cert("server"), ca_.key("server")}),
          direct_(testing::FixtureTls{ca_.cert("server"), ca_.key("server")}) {
        options_.wkd_advanced_origin = [this](std::string_view) { return advanced_.url(""); };
        options_.wkd_direct_origin = [this](std::string_view) { return direct_.url(""); };
        options_.timeout = std::chrono::milliseconds(5000);
        options_.allowed_addresses = {"127.0.0.1"};
    }
    static std::string key_for(const std::string& email) {
        return cert_to_bytes(generate_pgp_key("Someone", email, std::nullopt).value()).value();
    }
    static FixtureReply ok(std::string body) {
        FixtureReply r;
        r.body = std::move(body);
        return r;
    }

    testing::TempDir dir_;
    testing::TestCa ca_;
    testing::ScopedEnv trust_;
    HttpFixture advanced_;
    HttpFixture direct_;
    KeyDiscoveryOptions options_;
};

TEST(WkdHash, MatchesTheDirectoryExample) {
    EXPECT_EQ(wkd_hash("joe.doe"), "iy9q119eutrkn8s1mk4r39qejnbu3n5q");
    EXPECT_EQ(wkd_hash("").size(), 32u);
}

TEST_F(KeyDiscovery, AdvancedMethodFirstThenDirect) {
    const std::string hash = wkd_hash("joe.doe");
    // Advanced answers 404: the direct method on the domain itself finds the key.
    direct_.route("/.well-known/openpgpkey/hu/" + hash, ok(key_for("Joe.Doe@Example.ORG")));
    auto found = lookup_wkd("Joe.Doe@Example.ORG", options_);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_TRUE(*found);
    ASSERT_EQ(advanced_.requests().size(), 1u);
    EXPECT_EQ(advanced_.requests()[0].target,
              "/.well-known/openpgpkey/example.org/hu/" + hash + "?l=joe.doe");
    ASSERT_EQ(direct_.requests().size(), 1u);
    EXPECT_EQ(direct_.requests()[0].target, "/.well-known/openpgpkey/hu/" + hash + "?l=joe.doe");

    // Found by the advanced method: the direct one is not asked.
    advanced_.route("/.well-known/openpgpkey/example.org/hu/" + hash,
                    ok(key_for("joe.doe@example.org")));
    ASSERT_TRUE(lookup_wkd("joe.doe@example.org", options_).value());
    EXPECT_EQ(direct_.requests().size(), 1u);
}

TEST_F(KeyDiscovery, WhatCountsAsNoKeyAndWhatFails) {
    struct Case {
        const char* name;
        FixtureReply advanced;
        bool expect_error;
    };
    FixtureReply not_found;
    not_found.status = 404;
    FixtureReply other_address = ok(key_for("mallory@evil.example"));
    FixtureReply two_keys = ok(key_for("a@example.org") + key_for("a@example.org"));
    FixtureReply huge = ok(std::string(20 * 1024 * 1024, 'x'));
    Case cases[] = {
        {"404", not_found, false},
        {"a key for another address", other_address, false},
        {"two keys", two_keys, false},
        {"20 MB", huge, true},
    };
    const std::string path = "/.well-known/openpgpkey/example.org/hu/" + wkd_hash("a");
    for (auto& c : cases) {
        advanced_.route(path, c.advanced);
        auto before = direct_.requests().size();
        auto r = lookup_wkd("a@example.org", options_);
        if (c.expect_error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().display().rfind("failed to parse key: ", 0), 0u);
            EXPECT_EQ(direct_.requests().size(), before) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_FALSE(*r) << c.name;
            EXPECT_EQ(direct_.requests().size(), before + 1) << c.name;
        }
    }
}

TEST_F(KeyDiscovery, AddressesAreCheckedAndEncoded) {
    for (const char* bad : {"no-at-sign", "a@b@example.org"}) {
        auto r = lookup_wkd(bad, options_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), std::string("failed to parse key: Invalid email: ") + bad);
    }
    auto bad_domain = lookup_wkd("a@exa_mple.org", options_);
    ASSERT_FALSE(bad_domain);
    EXPECT_EQ(bad_domain.error().display(), "failed to parse key: Invalid domain: exa_mple.org");
    EXPECT_TRUE(advanced_.requests().empty());

    // A local part with characters that mean something in a URL, and a Unicode domain.
    ASSERT_TRUE(lookup_wkd("Ä+B&c=d@Bücher.Example", options_));
    ASSERT_EQ(advanced_.requests().size(), 1u);
    EXPECT_EQ(advanced_.requests()[0].target, "/.well-known/openpgpkey/xn--bcher-kva.example/hu/" +
                                                  wkd_hash("ä+b&c=d") + "?l=%C3%A4%2Bb%26c%3Dd");
}

TEST_F(KeyDiscovery, HkpAsksTheNamedServerOverHttps) {
    const std::string host = "127.0.0.1:" + std::to_string(advanced_.port());
    advanced_.route("/pks/lookup", ok(key_for("Bob@Example.org")));
    auto found = lookup_hkp("Bob@Example.org", host, options_);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_TRUE(*found);
    EXPECT_EQ(advanced_.requests()[0].target,
              "/pks/lookup?op=get&options=mr&search=Bob%40example.org");
    // A scheme in the server text is not taken: the request still goes over https.
    auto schemed = lookup_hkp("bob@example.org", "http://" + host, options_);
    ASSERT_TRUE(schemed);
    EXPECT_FALSE(*schemed);
    // A key for another address is not what was asked for.
    advanced_.route("/pks/lookup", ok(key_for("eve@example.org")));
    EXPECT_FALSE(lookup_hkp("bob@example.org", host, options_).value());
    // A plain-http server is never spoken to in the clear.
    HttpFixture plain;
    plain.route("/pks/lookup", ok(key_for("bob@example.org")));
    EXPECT_FALSE(
        lookup_hkp("bob@example.org", "127.0.0.1:" + std::to_string(plain.port()), options_)
            .value());
}

// The host of a key lookup comes from mail (or a server the user typed): like every fetch mail
// drives, it never reaches this computer or the local network, judged on the address each
// request connects to, so a name that resolves inward is refused too. A refused request is no
// answer: no key, and nothing sent.
TEST_F(KeyDiscovery, NoLookupReachesThisComputerOrTheLocalNetwork) {
    options_.allowed_addresses.clear();
    const std::string port = std::to_string(advanced_.port());
    advanced_.route("/pks/lookup", ok(key_for("bob@example.org")));
    advanced_.route("/.well-known/openpgpkey/example.org/hu/" + wkd_hash("bob"),
                    ok(key_for("bob@example.org")));
    struct Case {
        const char* what;
        bool wkd;
        std::string where;  // the WKD origin, or the HKP server
    } cases[] = {
        {"WKD on a name that resolves to this computer", true, "https://localhost:" + port},
        {"WKD on this computer's address", true, "https://127.0.0.1:" + port},
        {"WKD on a private address", true, "https://10.20.30.40:" + port},
        {"HKP on a name that resolves to this computer", false, "localhost:" + port},
        {"HKP on this computer's address", false, "127.0.0.1:" + port},
        {"HKP on the link-local metadata address", false, "169.254.169.254:" + port},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options_.wkd_advanced_origin = [&](std::string_view) { return c.where; };
        options_.wkd_direct_origin = [&](std::string_view) { return c.where; };
        const auto start = std::chrono::steady_clock::now();
        auto found = c.wkd ? lookup_wkd("bob@example.org", options_)
                           : lookup_hkp("bob@example.org", c.where, options_);
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_FALSE(*found);
        // Refused before connecting, not after waiting for an address that does not answer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    EXPECT_TRUE(advanced_.requests().empty());
    EXPECT_TRUE(direct_.requests().empty());
    // The same server, allowed as the tests' own, answers.
    options_.allowed_addresses = {"127.0.0.1"};
    EXPECT_TRUE(lookup_hkp("bob@example.org", "127.0.0.1:" + port, options_).value());
}

}  // namespace
}  // namespace wf::crypto
