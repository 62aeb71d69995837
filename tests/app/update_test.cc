// The updater: version order, signatures, the update description, the force flag, and check and
// install against a local update server with a key made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/update_commands.h"
#include "command_harness.h"
#include "minisign_signer.h"
#include "net/http_fixture.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "update/updater.h"
#include "util/base64.h"
#include "wire/encode/encoder.h"

namespace wf::app {
namespace {

using namespace ::wf::update;

using wf::testing::FixtureReply;
using wf::testing::FixtureRequest;
using wf::testing::HttpFixture;
using wf::testing::MinisignKey;
using wf::testing::read_file;
using wf::testing::TempDir;
using wf::testing::write_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- Versions ------------------------------------------------------------------------------

TEST(SemVer, ParsesOnlyStrictSemanticVersions) {
    // The first number of 18446744073709551615.0.0 is the largest an unsigned 64-bit integer
    // holds; the refused list below has the next one up, so the two entries pin the overflow limit
    // from both sides. Build parts may start with zeros, as in build.007, while numbers elsewhere
    // may not.
    for (const char* good : {"0.2.7", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                             "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                             "1.0.0+build.007", "18446744073709551615.0.0", "1.0.0-a-b--c"}) {
        auto v = parse_semver(good);
        EXPECT_TRUE(v) << good << ": " << (v ? "" : v.error().text);
        if (v) {
            // Writing the parsed version back must give the same characters, so nothing is
            // normalised away: pre-release, build part and the zeros of build.007 all have to
            // survive parsing.
            EXPECT_EQ(to_string(*v), good);
        }
    }
    // Each entry breaks one rule: too few or too many numbers, leading zeros in the core or in a
    // numeric pre-release part, a prefix or spaces, empty parts after a dash, plus or dot, a
    // character outside letters, digits and dashes, a negative or overflowing number, a wildcard.
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ",
          "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-alpha..1", "1.2.3-al_pha", "1.2.3+b..1", "1.-2.3",
          "18446744073709551616.0.0", "1.2.x"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

// Numeric parts compare as numbers (beta.2 before beta.11, 0.3.0 before 0.10.0), numbers come
// before words (1.0.0-10 before 1.0.0-a), and a pre-release comes before its release. Build parts
// count here too: 0.2.7 is lower than 0.2.7+build.1, where the Semantic Versioning standard leaves
// them out of precedence.
TEST(SemVer, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* chain[] = {"0.2.6",         "0.2.7-alpha",   "0.2.7-alpha.1", "0.2.7-alpha.beta",
                           "0.2.7-beta",    "0.2.7-beta.2",  "0.2.7-beta.11", "0.2.7-rc.1",
                           "0.2.7",         "0.2.7+build.1", "0.2.7+build.2", "0.2.7+build.10",
                           "0.2.7+build.a", "0.2.8-alpha",   "0.2.8",         "0.3.0-beta.1",
                           "0.3.0",         "0.10.0",        "1.0.0-1",       "1.0.0-2",
                           "1.0.0-10",      "1.0.0-a",       "1.0.0",         "10.0.0"};
    // Only neighbours are compared, so a new entry has to go exactly where it sorts. The bound i +
    // 1 keeps chain[i + 1] inside the array on the last round.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        SemVer a = parse_semver(chain[i]).value(), b = parse_semver(chain[i + 1]).value();
        // Both directions and the comparison with itself are asked for, since a comparison that
        // was wrong in only one direction could pass a plain less-than check.
        EXPECT_TRUE(compare_semver(a, b) < 0) << chain[i] << " < " << chain[i + 1];
        EXPECT_TRUE(compare_semver(b, a) > 0) << chain[i + 1] << " > " << chain[i];
        EXPECT_TRUE(compare_semver(a, a) == 0) << chain[i];
    }
}

// ---- Signatures ----------------------------------------------------------------------------

TEST(Minisign, VerifiesPrehashedAndPlainSignaturesOfTheKey) {
    // The second argument of sign_b64 chooses the prehashed form (true) or the plain one (false).
    // verify_minisign is not told which it gets, so it has to work that out from the signature
    // itself.
    MinisignKey key = MinisignKey::generate();
    const std::string data = "the program, version 0.3.0";
    EXPECT_TRUE(verify_minisign(data, key.public_key_file_b64(), key.sign_b64(data, true)));
    EXPECT_TRUE(verify_minisign(data, key.public_key_file_b64(), key.sign_b64(data, false)));
    // The key is also accepted as its bare line, not just as the Base64 of the whole key file,
    // which is the form the server tests put in the configuration.
    EXPECT_TRUE(verify_minisign(data, key.public_key_line(), key.sign_b64(data)));
    // Empty data is still something that can be signed: the signature must verify, not be refused
    // for lack of bytes.
    EXPECT_TRUE(verify_minisign("", key.public_key_file_b64(), key.sign_b64("")));
}

TEST(Minisign, RefusesEverythingElse) {
    // The id is fixed so that impostor can be made with the same one. That separates two refusals:
    // a signature with a different id is reported as WrongKey, while one with the right id but
    // made by another key gets as far as the signature itself and is reported as DoesNotVerify.
    MinisignKey key = MinisignKey::generate("\x01\x02\x03\x04\x05\x06\x07\x08");
    MinisignKey other = MinisignKey::generate();
    MinisignKey impostor = MinisignKey::generate(key.key_id());  // same id, other key
    const std::string data = "the program";
    const std::string pub = key.public_key_file_b64();
    // The cases are filled in by position, so the order of these members must match the rows:
    // name, data, public key, signature, expected text, expected kind. Four neighbouring strings
    // would swap without a compile error.
    struct Case {
        const char* name;
        std::string data, pub, sig, error;
        SignatureError::Kind kind;
    } cases[] = {
        {"another key", data, pub, other.sign_b64(data),
         "the package was signed with another key than the update key",
         SignatureError::Kind::WrongKey},
        {"another key with our id", data, pub, impostor.sign_b64(data),
         "the package signature does not verify", SignatureError::Kind::DoesNotVerify},
        {"other bytes", data + "!", pub, key.sign_b64(data),
         "the package signature does not verify", SignatureError::Kind::DoesNotVerify},
        {"plain signature, other bytes", "x", pub, key.sign_b64(data, false),
         "the package signature does not verify", SignatureError::Kind::DoesNotVerify},
        {"not Base64", data, pub, "%%%%", "the package signature is not valid Base64",
         SignatureError::Kind::Malformed},
        {"empty signature", data, pub, "", "the package signature is not a minisign signature",
         SignatureError::Kind::Malformed},
        {"not a key", data, base64_encode("hello"), key.sign_b64(data),
         "the update public key is not a minisign public key", SignatureError::Kind::BadKey},
        {"empty key", data, "", key.sign_b64(data),
         "the update public key is not a minisign public key", SignatureError::Kind::BadKey},
    };
    for (const auto& c : cases) {
        auto r = verify_minisign(c.data, c.pub, c.sig);
        // A case that verifies by mistake must stop here, because there is no error to read the
        // text and kind from.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, c.error) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
}

TEST(Minisign, TheTrustedCommentIsSignedToo) {
    MinisignKey key = MinisignKey::generate();
    const std::string data = "the program";
    // sign_b64 gives the signature file as Base64, so the file is decoded, edited and encoded
    // again. Its trusted comment must contain exactly this timestamp: if the signer's default
    // changed, find would return npos and replace would throw.
    auto file = base64_decode_strict(key.sign_b64(data)).value();
    const std::string from = "timestamp:1736933400";
    // Old and new text are both 20 characters, so only digits of the comment change and the file's
    // layout stays as it was.
    file.replace(file.find(from), from.size(), "timestamp:1999999999");
    auto r = verify_minisign(data, key.public_key_file_b64(), base64_encode(file));
    ASSERT_FALSE(r);
    // This text differs from the one for altered package bytes: the data and its own signature
    // still match here, and it is the second signature, the one over the comment, that fails.
    EXPECT_EQ(r.error().text, "the signature's trusted comment does not verify");
}

// Files made by the minisign tool itself (when it is installed), prehashed and legacy.
TEST(Minisign, AcceptsWhatTheMinisignToolMakes) {
    WF_NEEDS(::wf::testing::missing_program("/usr/bin/minisign", "minisign"));
    TempDir dir;
    const fs::path d = dir.path();
    write_file(d / "pkg", "program bytes\n");
    // The commands are joined with && so that one failing step makes the whole status non-zero. -W
    // keeps the tool from asking for a password, which would hang the test, and -l makes the
    // legacy signature that is not prehashed. The path is in single quotes, so it must not contain
    // one.
    const std::string cmd = "cd '" + d.string() +
                            "' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1 && "
                            "minisign -S -W -s key.sec -m pkg -x pkg.minisig >/dev/null 2>&1 && "
                            "minisign -S -l -W -s key.sec -m pkg -x pkg.legacy >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The whole key file is encoded, comment line included, which is the same form that
    // public_key_file_b64 gives for the test's own keys.
    const std::string pub = base64_encode(read_file(d / "key.pub"));
    for (const char* sig : {"pkg.minisig", "pkg.legacy"}) {
        const std::string signature = base64_encode(read_file(d / sig));
        auto ok = verify_minisign("program bytes\n", pub, signature);
        EXPECT_TRUE(ok) << sig << ": " << (ok ? "" : ok.error().text);
        // One added character under the same key and signature must fail, which shows that the
        // acceptance just above depends on the bytes and not merely on a well-formed file.
        EXPECT_FALSE(verify_minisign("program bytes!\n", pub, signature)) << sig;
    }
}

// ---- The update description -----------------------------------------------------------------

TEST(UpdateDescription, PublicationTimesKeepTheirOffset) {
    // The time is reshaped but not moved to UTC: 11:30 at +02:00 stays 11:30. The hour loses its
    // leading zero (09:30 becomes 9:30, 00:05 becomes 0:05), the year keeps four digits, the
    // fraction is always written, as .0 if there is none, and the offset gains seconds.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-01-15T09:30:00Z", "2025-01-15 9:30:00.0 +00:00:00"},
        {"2025-01-15T11:30:00.25+02:00", "2025-01-15 11:30:00.25 +02:00:00"},
        {"2025-01-15T00:05:00.000000001-05:30", "2025-01-15 0:05:00.000000001 -05:30:00"},
        {"2024-12-31T23:59:59.5+14:00", "2024-12-31 23:59:59.5 +14:00:00"},
        {"0999-03-01T10:00:00Z", "0999-03-01 10:00:00.0 +00:00:00"},
    };
    for (const auto& [in, out] : cases) {
        auto r = format_publication_time(in);
        ASSERT_TRUE(r) << in << ": " << r.error().text;
        EXPECT_EQ(*r, out);
    }
    EXPECT_FALSE(format_publication_time("yesterday"));
    // A date with no time is refused, not filled up with midnight.
    EXPECT_FALSE(format_publication_time("2025-01-15"));
}

TEST(UpdateDescription, ReadsTheReleaseForOurPlatform) {
    // The entry is picked by the platform name passed as the second argument, so the Windows url
    // and signature must not show up in the result. Unknown fields such as extra, however deeply
    // nested, must not make the reading fail.
    auto r = parse_update_description(
        R"({"version":"0.3.0-beta.1","notes":"Faster sync","pub_date":"2025-01-15T09:30:00Z",
            "platforms":{"windows-x86_64":{"url":"https://x/w.msi","signature":"w"},
                         "linux-x86_64":{"url":"https://x/wrenfold","signature":"sig"}},
            "force":true,"extra":[1,2,{"deep":null}]})",
        "linux-x86_64");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->version, "0.3.0-beta.1");
    EXPECT_EQ(r->notes, "Faster sync");
    EXPECT_EQ(r->date, "2025-01-15 9:30:00.0 +00:00:00");
    EXPECT_EQ(r->url, "https://x/wrenfold");
    EXPECT_EQ(r->signature, "sig");

    // A description may also carry url and signature at the top level, with no platforms object.
    // Notes and date are optional, and their absence is nullopt, not an empty string.
    auto flat = parse_update_description(R"({"version":"1.0.0","url":"u","signature":"s"})",
                                         "linux-x86_64");
    ASSERT_TRUE(flat) << flat.error().text;
    EXPECT_EQ(flat->notes, std::nullopt);
    EXPECT_EQ(flat->date, std::nullopt);
    EXPECT_EQ(flat->url, "u");
}

TEST(UpdateDescription, SaysWhatIsWrong) {
    // Where a field is missing decides the text: without a top-level signature the answer is that
    // the field was not set, but inside the entry for the platform it is a missing field. A
    // repeated version is refused, so neither of the two values silently wins.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"1.0.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"u"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the platform `linux-x86_64` was not found on the response `platforms` object"},
        {R"({"version":"1.0.0","url":"u","signature":"s","pub_date":"soon"})",
         "invalid value for `pub_date`: "},
        {R"({"version":"one","url":"u","signature":"s"})", "invalid value for `version`: "},
        {R"({"url":"u","signature":"s"})", "missing field `version`"},
        {R"({"version":"1.0.0","version":"1.0.1","url":"u","signature":"s"})",
         "duplicate field `version`"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "missing field `signature`"},
        {"<html>oops</html>", "expected value"},
    };
    for (const auto& [text, message] : cases) {
        auto r = parse_update_description(text, "linux-x86_64");
        ASSERT_FALSE(r) << text;
        // rfind with position 0 can only match at the start, so this is a prefix test. Messages
        // that end in a colon and a space, such as the one for pub_date, leave the detail after it
        // open.
        EXPECT_EQ(r.error().text.rfind(message, 0), 0u) << text << " gave " << r.error().text;
    }
}

// ---- Against a local update server ------------------------------------------------------------

class FakeRestarter : public Restarter {
  public:
    // Recording the path in place of restarting keeps the test process running, and lets the tests
    // check both how often a restart was asked for and with which file.
    void restart(const fs::path& installed) override { restarted.push_back(installed); }
    std::vector<fs::path> restarted;
};

// The release's signed trusted comment, in minisign's own field layout with the version added.
std::string release_comment(const std::string& version) {
    // The fields are separated by tabs, and the version is read from here, not from the
    // description. A comment without the version field is refused when the update is checked.
    return "timestamp:1736933400\tfile:wrenfold\tversion:" + version;
}

// An update server over https, trusted through the test CA.
class UpdateServer : public ::testing::Test {
  protected:
    UpdateServer()
        : ca_(wf::testing::make_test_ca(dir_.path() / "ca")),
          trust_("SSL_CERT_FILE", ca_.ca_file().c_str()),
          server_(wf::testing::FixtureTls{ca_.cert("server"), ca_.key("server")}),
          key_(MinisignKey::generate()) {
        // The program gets a directory of its own, apart from the CA's files, so that leftovers()
        // can count everything else found there as a remnant of an installation.
        program_ = dir_.path() / "bin" / "wrenfold";
        write_file(program_, "old program 0.2.7");
        ::chmod(program_.c_str(), 0755);
        config_.endpoint = server_.url("/api/updates/latest");
        config_.public_key = key_.public_key_file_b64();
        // The tests' idea of newer hangs on this value: 0.3.0 is offered as an update because it
        // is above 0.2.7, whatever the file at install_path contains.
        config_.current_version = "0.2.7";
        config_.target = "linux-x86_64";
        config_.user_agent = "wrenfold-updater/0.2.7";
        config_.install_path = program_;
        config_.connect_timeout = 5s;
        config_.check_timeout = 5s;
        config_.download_timeout = 10s;
    }
    void TearDown() override {
        // The overrides belong to the process, not to this object, so a test that sets them would
        // otherwise pass them on to the next one. TearDown also runs after a failed ASSERT has
        // left the test body early.
        set_update_config_override(std::nullopt);
        set_restarter(nullptr);
    }

    // The description the endpoint answers to the check (which asks for JSON); `force_reply`
    // answers the force request (which does not). Its signature is the one published, else the
    // key's over the published package naming `version`.
    void offer(const std::string& version, const std::string& extra = "",
               std::optional<FixtureReply> force_reply = std::nullopt) {
        // An empty string held in signature_ still counts as set and is sent as it is; only
        // nullopt makes offer() sign. It signs package_ as it stands at this moment, so publish()
        // has to come before offer(), or the signature covers the earlier package.
        const std::string signature =
            signature_ ? *signature_ : key_.sign_b64(package_, true, release_comment(version));
        describe(version, signature, extra, force_reply);
    }
    void describe(const std::string& version, const std::string& signature,
                  const std::string& extra = "",
                  std::optional<FixtureReply> force_reply = std::nullopt) {
        // The parts are pasted in without escaping, so version and signature must be free of
        // quotes, and extra has to bring its own leading comma, as in ,"force":true.
        std::string description = R"({"version":")" + version +
                                  R"(","notes":"Fixes","pub_date":"2025-01-15T09:30:00Z",)"
                                  R"("platforms":{"linux-x86_64":{"url":")" +
                                  server_.url("/download/wrenfold") + R"(","signature":")" +
                                  signature + "\"}}" + extra + "}";
        // Both requests go to the same address and differ only in their Accept header. With no
        // force_reply the second one gets the description again, so the flag is then whatever
        // extra says. The lambda holds copies because it is called after describe() has returned.
        server_.route("/api/updates/latest", [description, force_reply](const FixtureRequest& r) {
            if (r.header("Accept") != "application/json" && force_reply) return *force_reply;
            return FixtureReply{200, "", {{"Content-Type", "application/json"}}, description};
        });
    }
    // The package, signed by offer() for the version it offers.
    void publish(const std::string& package) {
        package_ = package;
        // Without this, a signature set for an earlier package would be sent along with the new
        // one.
        signature_.reset();
        server_.route("/download/wrenfold", FixtureReply{200, "", {}, package});
    }
    // The package with the signature the description carries, whatever it is.
    void publish(const std::string& package, std::string signature) {
        // The other overload has to run first, since it clears signature_; the other way round,
        // the given signature would be lost and offer() would make a valid one.
        publish(package);
        signature_ = std::move(signature);
    }
    std::size_t leftovers() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(program_.parent_path()))
            if (e.path() != program_) ++n;
        return n;
    }

    // Members are built in the order they are declared, and each relies on earlier ones: the CA
    // writes into dir_, trust_ points at the CA's file, and server_ uses its certificate.
    // Destruction runs backwards, so the directory goes last of these. Reordering them breaks the
    // constructor.
    TempDir dir_;
    wf::testing::TestCa ca_;
    wf::testing::ScopedEnv trust_;
    HttpFixture server_;
    MinisignKey key_;
    fs::path program_;
    UpdateConfig config_;
    // This value is signed by offer() even if nothing was published, which lets a test offer a
    // correctly signed release whose download is missing.
    std::string package_ = "new program";
    std::optional<std::string> signature_;
    FakeRestarter restarter_;
};

TEST_F(UpdateServer, NoContentMeansNoUpdateAndNothingElseIsAsked) {
    server_.route("/api/updates/latest", FixtureReply{204, "", {}, ""});
    auto info = check_for_update(config_);
    ASSERT_TRUE(info) << info.error().text;
    // There are two layers: the outer result says whether the check worked, the inner optional
    // whether there is an update. No update is a success with an empty inside.
    EXPECT_EQ(*info, std::nullopt);
    // Installing with nothing to install also succeeds, which is why the untouched program and the
    // missing restart are checked separately below.
    ASSERT_TRUE(install_update(config_, restarter_));
    EXPECT_EQ(server_.requests().size(), 2u);  // one check each, no force request, no download
    EXPECT_EQ(server_.count("/download/wrenfold"), 0u);
    EXPECT_TRUE(restarter_.restarted.empty());
    EXPECT_EQ(read_file(program_), "old program 0.2.7");
}

TEST_F(UpdateServer, OnlyAStrictlyNewerVersionIsAnUpdate) {
    for (const char* same_or_older : {"0.2.7", "0.2.7-rc.1", "0.2.6", "0.1.99"}) {
        offer(same_or_older);
        auto info = check_for_update(config_);
        ASSERT_TRUE(info) << same_or_older << ": " << info.error().text;
        EXPECT_EQ(*info, std::nullopt) << same_or_older;
    }
    // Four rounds, one request each. The requests pile up over the test, so the next check's two
    // are at positions 4 and 5 and make six in all.
    EXPECT_EQ(server_.requests().size(), 4u);  // no force request without an update

    offer("0.3.0-beta.1");
    auto info = check_for_update(config_);
    ASSERT_TRUE(info) << info.error().text;
    // The inner optional is tested before it is dereferenced below, because a successful check may
    // still hold no update.
    ASSERT_TRUE(*info);
    EXPECT_EQ((*info)->version, "0.3.0-beta.1");
    EXPECT_EQ((*info)->body, "Fixes");
    EXPECT_EQ((*info)->date, "2025-01-15 9:30:00.0 +00:00:00");
    EXPECT_FALSE((*info)->force);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 6u);  // the check, then the force request
    EXPECT_EQ(requests[4].header("Accept"), "application/json");
    EXPECT_EQ(requests[4].header("User-Agent"), "wrenfold-updater/0.2.7");
    EXPECT_EQ(requests[5].target, "/api/updates/latest");
    // The force request names no user agent at all: header() gives nullopt, not an empty string.
    EXPECT_EQ(requests[5].header("User-Agent"), std::nullopt);
    EXPECT_NE(requests[5].header("Accept"), "application/json");
}

// A release's version is the one its key signed, not the unsigned description's: a validly
// signed older build offered as a newer one is never installed, and a signature that names no
// version, another package or another platform is refused. Signed by the minisign tool itself.
TEST_F(UpdateServer, TheSignedVersionDecidesWhateverTheDescriptionSays) {
    WF_NEEDS(::wf::testing::missing_program("/usr/bin/minisign", "minisign"));
    const fs::path d = dir_.path() / "signing";
    fs::create_directories(d);
    ASSERT_EQ(std::system(("cd '" + d.string() +
                           "' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1")
                              .c_str()),
              0);
    // The tool's key takes the place of the fixture's, so from here signatures must come from
    // sign() below; one made by key_ would be refused as signed with another key.
    config_.public_key = base64_encode(read_file(d / "key.pub"));
    // The tool's own trusted comment when none is given: "timestamp:...\tfile:wrenfold\thashed".
    auto sign = [&](const std::string& package, std::optional<std::string> comment) {
        write_file(d / "wrenfold", package);
        const std::string cmd = "cd '" + d.string() +
                                "' && minisign -S -W -s key.sec -m wrenfold -x wrenfold.minisig" +
                                (comment ? " -t '" + *comment + "'" : "") + " >/dev/null 2>&1";
        // This is an EXPECT because an ASSERT returns without a value, which a lambda that returns
        // a string cannot do.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return base64_encode(read_file(d / "wrenfold.minisig"));
    };
    const std::string url = server_.url("/download/wrenfold");
    // Members left out of a row are empty, and that makes three outcomes: installs set means that
    // version is installed, error set means that check and install both fail with it, and neither
    // set means that both succeed and find no update.
    struct Case {
        const char* what;
        std::string described;
        std::optional<std::string> comment;
        std::optional<std::string> installs;  // the version offered and installed
        std::string error;                    // else, when not empty, the check's failure
    } cases[] = {
        {"an old build described as newer", "99.0.0", "timestamp:1\tfile:wrenfold\tversion:0.1.0"},
        {"the running build described as newer", "99.0.0", "file:wrenfold\tversion:0.2.7"},
        {"a pre-release of the running build", "1.0.0", "version:0.2.7-rc.1"},
        {"a newer build described as older", "0.2.0", "timestamp:1\tversion:0.3.0\thashed",
         "0.3.0"},
        {"a signature that names no version", "0.3.0", std::nullopt, std::nullopt,
         "Signature verification failed: the signature's trusted comment names no version"},
        {"a signature for another package", "0.3.0", "file:wrenfold-arm64\tversion:0.3.0",
         std::nullopt,
         "Signature verification failed: the signature is for the package wrenfold-arm64, not " +
             url},
        {"a signature for another platform", "0.3.0",
         "file:wrenfold\ttarget:linux-aarch64\tversion:0.3.0", std::nullopt,
         "Signature verification failed: the package was signed for linux-aarch64, not "
         "linux-x86_64"},
    };
    // Traced for two rows: a build described as 99.0.0 but signed as 0.1.0 is compared as 0.1.0
    // with the running 0.2.7 and is no update. One described as 0.2.0 but signed as 0.3.0 is
    // offered and installed as 0.3.0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string package = std::string("program of ") + c.what;
        publish(package, sign(package, c.comment));
        describe(c.described, *signature_);
        // The server counts over all the cases, so the number from before this one is kept to
        // compare with afterwards.
        const std::size_t downloads = server_.count("/download/wrenfold");
        auto info = check_for_update(config_);
        auto installed = install_update(config_, restarter_);
        if (!c.error.empty()) {
            ASSERT_FALSE(info);
            EXPECT_EQ(info.error().text, c.error);
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().text, c.error);
        } else {
            ASSERT_TRUE(info) << info.error().text;
            ASSERT_TRUE(installed) << installed.error().text;
        }
        if (c.installs) {
            ASSERT_TRUE(info && *info);
            EXPECT_EQ((*info)->version, *c.installs);
            EXPECT_EQ(read_file(program_), package);
            // The old program is put back because the later cases compare the file with it. The
            // running version comes from the configuration, so the installation does not change
            // what counts as newer.
            write_file(program_, "old program 0.2.7");
        } else {
            if (info) EXPECT_EQ(*info, std::nullopt);
            EXPECT_EQ(server_.count("/download/wrenfold"), downloads) << "nothing is fetched";
            EXPECT_EQ(read_file(program_), "old program 0.2.7");
        }
    }
    // Of the seven cases only the newer build described as older is installed, hence a single
    // restart.
    EXPECT_EQ(restarter_.restarted.size(), 1u);
}

// The description and the package travel over https only, redirects included; plain http
// reaches only this computer.
TEST_F(UpdateServer, TheServerAndThePackageAreReachedOverHttpsOnly) {
    // A second server without a certificate, so its addresses are plain http. It offers a
    // complete, correctly signed release, which leaves the way it is reached as the reason for any
    // refusal.
    HttpFixture plain;
    const std::string package = "new program 0.3.0";
    const std::string signature = key_.sign_b64(package, true, release_comment("0.3.0"));
    auto description = [&](const std::string& package_url) {
        return R"({"version":"0.3.0","url":")" + package_url + R"(","signature":")" + signature +
               "\"}";
    };
    plain.route("/wrenfold", FixtureReply{200, "", {}, package});
    plain.route("/latest", FixtureReply{200, "", {}, description(plain.url("/wrenfold"))});

    UpdateConfig remote = config_;
    remote.endpoint = "http://updates.example.com/api/updates/latest";
    // The address alone leads to the refusal: the kind is InsecureAddress, not the Unreachable
    // that a failed connection would give.
    auto r = check_for_update(remote);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "The update server must be reached over https: " + remote.endpoint);
    EXPECT_EQ(r.error().kind, UpdateError::Kind::InsecureAddress);

    server_.route("/api/updates/latest",
                  FixtureReply{200, "", {}, description("http://downloads.example.com/wrenfold")});
    // The package's address is judged during the check already, so a release that could not be
    // fetched over https is not offered first and refused later.
    r = check_for_update(config_);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().text,
        "The update package must be reached over https: http://downloads.example.com/wrenfold");

    // An https endpoint that sends the client on to plain http is not followed.
    server_.route("/api/updates/latest",
                  FixtureReply{302, "", {{"Location", plain.url("/latest")}}, ""});
    r = check_for_update(config_);
    ASSERT_FALSE(r);
    // The count is what proves it: the redirect's target would have answered with a valid release,
    // but it was never asked.
    EXPECT_EQ(plain.count("/latest"), 0u);

    // Plain http to this computer, as the tests' servers are, is allowed.
    UpdateConfig local = config_;
    local.endpoint = plain.url("/latest");
    ASSERT_TRUE(install_update(local, restarter_));
    EXPECT_EQ(read_file(program_), package);
}

TEST_F(UpdateServer, TheForceFlagComesFromItsOwnRequest) {
    // Only the JSON value true turns the flag on; null and a string leave it off without a
    // warning. The status of the force answer does not matter, so a 503 with a readable body still
    // counts. The one warning comes when there is no answer at all, and the update is offered even
    // then.
    struct Case {
        const char* name;
        std::string extra;
        std::optional<FixtureReply> force_reply;
        bool force;
        bool warned;
    } cases[] = {
        {"absent", "", std::nullopt, false, false},
        {"true", ",\"force\":true", std::nullopt, true, false},
        {"null", ",\"force\":null", std::nullopt, false, false},
        {"a string", ",\"force\":\"yes\"", std::nullopt, false, false},
        {"an error status with a JSON body", "", FixtureReply{503, "", {}, R"({"force":true})"},
         true, false},
        {"an HTML error page", "", FixtureReply{500, "", {}, "<html>boom</html>"}, false, false},
        {"a dropped connection", ",\"force\":true",
         [] {
             // The description in this case says force is true but the dropped reply goes out
             // instead, so a true result here would mean the flag was taken from the first answer.
             FixtureReply r;
             r.drop = true;
             return r;
         }(),
         false, true},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps one case's warning out of the next case's count.
        wf::testing::LogCapture log;
        offer("0.3.0", c.extra, c.force_reply);
        auto info = check_for_update(config_);
        ASSERT_TRUE(info && *info) << c.name;
        EXPECT_EQ((*info)->force, c.force) << c.name;
        EXPECT_EQ(log.count(" WARN wrenfold_app::commands: Failed to fetch force flag: "),
                  c.warned ? 1u : 0u)
            << c.name;
    }
}

TEST_F(UpdateServer, AStalledForceRequestTimesOutAndLeavesTheFlagOff) {
    FixtureReply slow;
    slow.delay = 20s;
    // The description itself says force is true and arrives at once; only the second answer
    // stalls. The flag must therefore end up false, and the update must still be reported.
    offer("0.3.0", ",\"force\":true", slow);
    // Long enough for the answer that comes at once on a loaded machine, far shorter than the
    // stall.
    config_.check_timeout = 2s;
    wf::testing::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto info = check_for_update(config_);
    // The bound lies between the 2 second timeout and the 20 second stall, so it fails if the
    // client waits for the answer and still leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(info && *info);
    EXPECT_FALSE((*info)->force);
    EXPECT_EQ(log.count("Failed to fetch force flag: "), 1u);
}

TEST_F(UpdateServer, CheckFailuresAreTheClientsOrTheReadersTexts) {
    // The kinds tell apart who failed: BadAnswer is for a server that replied with something
    // unusable, Unreachable for one that did not reply in time, and NotConfigured for a build with
    // no endpoint to ask.
    server_.route("/api/updates/latest", FixtureReply{500, "", {}, "{}"});
    auto r = check_for_update(config_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(r.error().kind, UpdateError::Kind::BadAnswer);

    server_.route("/api/updates/latest", FixtureReply{200, "", {}, R"({"version":"0.3.0"})"});
    r = check_for_update(config_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the `url` field was not set on the updater response");
    EXPECT_EQ(r.error().kind, UpdateError::Kind::BadAnswer);

    FixtureReply silent;
    silent.delay = 20s;
    server_.route("/api/updates/latest", silent);
    config_.check_timeout = 500ms;
    const auto start = std::chrono::steady_clock::now();
    r = check_for_update(config_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(r);
    // Only these words are looked for, so the rest of the message may change with the way the
    // timeout is reported.
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Unreachable);

    config_.endpoint.clear();
    r = check_for_update(config_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No update server is configured in this build");
    EXPECT_EQ(r.error().kind, UpdateError::Kind::NotConfigured);
}

TEST_F(UpdateServer, InstallsAVerifiedPackageInPlaceAndRestarts) {
    const std::string package = "new program 0.3.0";
    publish(package);
    // This has to follow publish(), because it signs the package that was set there.
    offer("0.3.0");
    auto r = install_update(config_, restarter_);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(read_file(program_), package);
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    // The mask drops the file type bits. The replaced program must keep mode 0755, since a file
    // without the execute bit could not be started again.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(restarter_.restarted, std::vector<fs::path>{program_});
    EXPECT_EQ(leftovers(), 0u);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);  // the check and the download: no force request
    EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
}

// Replacing the link itself would leave the real program old and turn the link into a plain file.
// The path is resolved first, and the restart is asked for with the resolved path, not with the
// link.
TEST_F(UpdateServer, ThroughALinkTheRealFileIsReplaced) {
    const fs::path link = dir_.path() / "wrenfold-link";
    fs::create_symlink(program_, link);
    config_.install_path = link;
    const std::string package = "new program 0.3.0";
    publish(package);
    offer("0.3.0");
    ASSERT_TRUE(install_update(config_, restarter_));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(program_), package);
    EXPECT_EQ(restarter_.restarted, std::vector<fs::path>{program_});
}

TEST_F(UpdateServer, NothingIsReplacedUnlessTheSignatureVerifies) {
    MinisignKey wrong = MinisignKey::generate();
    const std::string package = "evil program";
    struct Case {
        const char* name;
        std::string signature;
        std::string error;
    } cases[] = {
        {"signed with another key", wrong.sign_b64(package),
         "Signature verification failed: the package was signed with another key than the "
         "update key"},
        {"signature of other bytes",
         key_.sign_b64("new program 0.3.0", true, release_comment("0.3.0")),
         "Signature verification failed: the package signature does not verify"},
        {"no signature at all", "",
         "Signature verification failed: the package signature is not a minisign signature"},
    };
    // The signature of other bytes carries a comment naming 0.3.0, so it gets past the version
    // check and is refused over the package's bytes. The empty signature works as a case because
    // offer() sends a set but empty value unchanged.
    for (const auto& c : cases) {
        publish(package, c.signature);
        offer("0.3.0");
        auto r = install_update(config_, restarter_);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, c.error) << c.name;
        EXPECT_EQ(r.error().kind, UpdateError::Kind::BadSignature) << c.name;
        EXPECT_EQ(read_file(program_), "old program 0.2.7") << c.name;
        // A refused package must not stay behind next to the program either, under whatever name
        // it was written.
        EXPECT_EQ(leftovers(), 0u) << c.name;
    }
    EXPECT_TRUE(restarter_.restarted.empty());

    // The last check before the execute bit is on what reached the disk.
    auto direct =
        install_package(package, key_.public_key_file_b64(), wrong.sign_b64(package), program_);
    // Called directly, install_package has no earlier check to lean on, so it must refuse the
    // signature itself and also clear away what it wrote.
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, UpdateError::Kind::BadSignature);
    EXPECT_EQ(read_file(program_), "old program 0.2.7");
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(UpdateServer, DownloadFailuresLeaveTheProgramAlone) {
    offer("0.3.0");  // no package published: the download answers 404
    // The signature is valid for the package text the fixture starts with, so the check passes and
    // the failure comes from the download alone.
    auto r = install_update(config_, restarter_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Download request failed with status: 404 Not Found");
    EXPECT_EQ(r.error().kind, UpdateError::Kind::BadAnswer);

    const std::string big(4096, 'x');
    publish(big);
    offer("0.3.0");
    // The body is 4096 bytes against a limit of 1000, so the transfer is refused for its size,
    // although its signature would match.
    config_.max_package_bytes = 1000;
    r = install_update(config_, restarter_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the response body is larger than 1000 bytes");
    // An oversized body is reported with the same kind as a timeout, not as BadAnswer.
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Unreachable);

    // Raised to 1048576 bytes so that the 4096 byte package fits again and only the missing key
    // can stop the installation.
    config_.max_package_bytes = 1 << 20;
    config_.public_key.clear();
    r = install_update(config_, restarter_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "This build has no update public key, so no update can be verified or installed");
    EXPECT_EQ(read_file(program_), "old program 0.2.7");
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_TRUE(restarter_.restarted.empty());
}

TEST_F(UpdateServer, AWithdrawnReleaseIsNotInstalled) {
    const std::string package = "new program 0.3.0";
    publish(package);
    offer("0.3.0");
    auto found = check_for_update(config_);
    ASSERT_TRUE(found && *found);
    // The release goes away between the check and the installation. install_update asks the server
    // again and does not rely on what an earlier check found, so it ends in success with nothing
    // done.
    server_.route("/api/updates/latest", FixtureReply{204, "", {}, ""});
    ASSERT_TRUE(install_update(config_, restarter_));
    EXPECT_EQ(server_.count("/download/wrenfold"), 0u);
    EXPECT_EQ(read_file(program_), "old program 0.2.7");
}

TEST_F(UpdateServer, TheCommandsAnswerInTheirJsonFormsAndFailWithoutALogLine) {
    const std::string package = "new program 0.3.0";
    publish(package);
    offer("0.3.0-beta.1", ",\"force\":true");
    // The commands are called with empty arguments and take their configuration from the process,
    // so the test's server has to be put there first.
    set_update_config_override(config_);
    // A shared pointer of its own is needed, as set_restarter keeps one; the fixture's restarter_
    // is a plain member. The test holds on to its copy to read the paths afterwards.
    auto restarter = std::make_shared<FakeRestarter>();
    set_restarter(restarter);

    auto info = wf::testing::invoke_command("check_for_update", "{}");
    ASSERT_TRUE(info.ok) << info.body;
    EXPECT_EQ(info.body,
              R"({"version":"0.3.0-beta.1","body":"Fixes","date":"2025-01-15 9:30:00.0 +00:00:00",)"
              R"("force":true})");
    auto installed = wf::testing::invoke_command("install_update", "{}");
    ASSERT_TRUE(installed.ok) << installed.body;
    // A successful installation has nothing to report and answers null, the same body that
    // check_for_update gives below when there is no update.
    EXPECT_EQ(installed.body, "null");
    EXPECT_EQ(read_file(program_), package);
    EXPECT_EQ(restarter->restarted.size(), 1u);

    server_.route("/api/updates/latest", FixtureReply{204, "", {}, ""});
    EXPECT_EQ(wf::testing::invoke_command("check_for_update", "{}").body, "null");

    // The capture starts only now, so that the count covers the failing command alone.
    wf::testing::LogCapture log;
    server_.route("/api/updates/latest", FixtureReply{502, "", {}, ""});
    auto failed = wf::testing::invoke_command("check_for_update", "{}");
    EXPECT_FALSE(failed.ok);
    // The failure's body is the bare message, without JSON quotes around it, unlike the successful
    // answers.
    EXPECT_EQ(failed.body, "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(log.count("Command error"), 0u);
}

// Whether the window may offer to look for updates: only with a server and its key, and asking
// nobody to find out.
TEST_F(UpdateServer, TheWindowLearnsWhetherAnUpdateServerIsBuiltIn) {
    // The answer is read anew on every call, so the same lambda can be used after each change of
    // the configuration.
    const auto configured = [] {
        auto a = wf::testing::invoke_command("update_server_configured", "{}");
        EXPECT_TRUE(a.ok) << a.body;
        return a.body;
    };
    set_update_config_override(config_);
    EXPECT_EQ(configured(), "true");
    UpdateConfig keyless = config_;
    keyless.public_key.clear();
    set_update_config_override(keyless);
    EXPECT_EQ(configured(), "false");
    UpdateConfig none = config_;
    none.endpoint.clear();
    set_update_config_override(none);
    EXPECT_EQ(configured(), "false");
    set_update_config_override(std::nullopt);
    // A build may or may not have a server and key compiled in, so the expected answer is worked
    // out from the built-in values and the test holds for both.
    const UpdateConfig built_in = built_in_update_config();
    EXPECT_EQ(configured(),
              built_in.endpoint.empty() || built_in.public_key.empty() ? "false" : "true");
    EXPECT_EQ(server_.requests().size(), 0u);
}

// A release without notes or date still writes both keys, as null; no release is null itself.
TEST(UpdateInfoJson, WritesEveryKeyWithNullForWhatIsMissing) {
    // UpdateInfo is filled in by position: version, body, date, force. The second row checks
    // escaping: the real line break and quotes in the body must come out as backslash sequences,
    // which the raw string spells out literally.
    const std::pair<std::optional<UpdateInfo>, const char*> cases[] = {
        {UpdateInfo{"0.3.0", std::nullopt, std::nullopt, false},
         R"({"version":"0.3.0","body":null,"date":null,"force":false})"},
        {UpdateInfo{"1.0.0-rc.1", "Line \"one\"\nLine two", "2025-01-15 9:30:00.0 +00:00:00", true},
         R"({"version":"1.0.0-rc.1","body":"Line \"one\"\nLine two",)"
         R"("date":"2025-01-15 9:30:00.0 +00:00:00","force":true})"},
        {std::nullopt, "null"},
    };
    // The whole optional is handed to the encoder, which is how the last row comes to be the bare
    // word null and not an object full of nulls.
    for (const auto& [info, text] : cases) EXPECT_EQ(wire::encode(info), text);
}

TEST(UpdateConfig, TheBuiltInValuesNameThisProgramAndPlatform) {
    UpdateConfig c = built_in_update_config();
    // The version is written out here and in the user agent below, so both lines need changing
    // together with the program's own version.
    EXPECT_EQ(c.current_version, "0.2.7");
#if defined(__x86_64__)
    EXPECT_EQ(c.target, "linux-x86_64");
#endif
    EXPECT_EQ(c.user_agent, "wrenfold-updater/0.2.7");
    // Neither limit may be left at zero in the built-in values, even in a build that has no server
    // or key.
    EXPECT_GT(c.check_timeout.count(), 0);
    EXPECT_GT(c.max_package_bytes, 0u);
}

}  // namespace
}  // namespace wf::app
