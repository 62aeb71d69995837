// verify_account, test_connection and trigger_sync_account through the dispatcher, against a real
// Dovecot and aiosmtpd (one test CA), a token endpoint fixture and silent sockets.
#include "core/accounts/account_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "account_harness.h"
#include "core/accounts/credentials.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "imap/types.h"
#include "net/http_fixture.h"
#include "smtp_server.h"
#include "storage/repo_account.h"
#include "support/dovecot.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/script_server.h"
#include "support/test_ca.h"
#include "util/base64.h"
#include "wire/encode/account.h"

namespace wf::app {
namespace {

using testing::Dovecot;
using testing::FixtureReply;
using testing::FixtureRequest;
using testing::HttpFixture;
using testing::ScopedEnv;
using testing::SmtpServer;

// Builds the account in memory; a test then calls store() for the row and puts a credential under
// a.id. The incoming side has TLS fixed, so tests vary just the SMTP security. The last false in
// each config is accept_invalid_certs: certificates are verified, and a sign-in over TLS works
// when SSL_CERT_FILE names the test CA. Tests that must fail before or at the connection pass port
// 1.
Account account_for(std::uint16_t imap_port, std::uint16_t smtp_port, Security smtp_security,
                    AuthMethod auth = AuthMethod::password()) {
    Account a;
    // A fresh id for each account, since credentials are looked up by it: a password is kept under
    // the id and an OAuth token set under the id with ":oauth" added.
    a.id = Uuid::random_v4();
    a.name = "Alice";
    a.email = "alice@example.org";
    a.incoming = ImapConfig{"127.0.0.1", imap_port, Security::Tls, "alice", false};
    a.outgoing = SmtpConfig{"127.0.0.1", smtp_port, smtp_security, "alice", false};
    a.auth_method = auth;
    return a;
}

// Writes the row straight into the harness's database instead of going through add_account, so no
// credential comes with it and a test can show what a missing one does. The ASSERT inside leaves
// just this helper: a failed insert marks the test as failed, but the test goes on.
void store(const testing::CommandHarness& h, const Account& a) {
    auto db = storage::open_database(h.data_dir() / "wrenfold.db").value();
    ASSERT_TRUE(storage::insert_account(db, a));
}

constexpr const char* kBothPassed =
    R"({"imap_ok":true,"smtp_ok":true,"imap_error":null,"smtp_error":null,"imap_problem":null,)"
    R"("imap_advice":null,"smtp_problem":null,"smtp_advice":null})";

// The arguments verify_account and trigger_sync_account take when they work on the saved row
// alone.
std::string id_args(const Account& a) {
    return R"({"accountId":")" + a.id.to_string() + R"("})";
}

// Google's token endpoint, standing in on 127.0.0.1 for as long as this lives: every refresh
// gets "fresh-token" for an hour, and is counted.
struct GoogleTokenEndpoint {
    // The environment variables are set before this body registers the route, because members are
    // initialised first. That does no harm, as no command can ask for a token until the
    // constructor has returned.
    GoogleTokenEndpoint() {
        http.route("/token", [this](const FixtureRequest&) {
            ++refreshes;
            return FixtureReply{
                200,
                "",
                {},
                R"({"access_token":"fresh-token","expires_in":3600,"token_type":"Bearer"})"};
        });
    }
    // Declared before http, so it is destroyed after it: the route's handler counts here for as
    // long as the fixture may answer. Atomic because the handler need not run on the thread that
    // reads the count.
    std::atomic<int> refreshes{0};
    HttpFixture http;
    // Must stay below http, whose address its initialiser asks for. Being destroyed before http,
    // it also takes the variable back while the endpoint still exists.
    ScopedEnv url{"WRENFOLD_GOOGLE_TOKEN_URL", http.url("/token").c_str()};
    ScopedEnv id{"WRENFOLD_GOOGLE_CLIENT_ID", "cid"};
};

// Runs both servers under one CA and points SSL_CERT_FILE at it for the length of a test. Members
// are destroyed in reverse order, so the variable is restored first, then the servers end, and the
// harness goes last.
class WithServers : public ::testing::Test {
  protected:
    // The order matters: both programs are checked for before either is started, and Dovecot comes
    // before the SMTP server because its directory holds the CA the other one uses.
    void SetUp() override {
        WF_NEEDS(Dovecot::missing());
        WF_NEEDS(SmtpServer::missing());
        dovecot_ = std::make_unique<Dovecot>();
        SmtpServer::Options o;
        o.users = {{"alice", "alice-password"}};
        // The same text GoogleTokenEndpoint hands out, so a refreshed token signs in here, while a
        // token such as "stale" would be refused.
        o.tokens = {{"alice", "fresh-token"}};
        o.ca_dir = dovecot_->dir() / "ca";
        smtp_ = std::make_unique<SmtpServer>(o);
        // Set last, as the CA file exists once Dovecot has been set up. The accounts verify
        // certificates, so without it the TLS checks would fail before any password is sent.
        ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
    }
    testing::CommandHarness h_;
    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<SmtpServer> smtp_;
    std::unique_ptr<ScopedEnv> ca_;
};

// Runs the command twice on an unchanged row with a different stored password, which shows that
// the credential is read anew on each call. Refused sign-ins are still an ok answer: the failure
// is in the record, not a rejection of the command.
TEST_F(WithServers, VerifyAStoredPasswordAccount) {
    testing::LogCapture logs;
    Account a = account_for(dovecot_->imaps_port(), smtp_->starttls_port(), Security::StartTls);
    store(h_, a);
    ASSERT_TRUE(core::store_account_password(a.id, "alice-password"));
    EXPECT_EQ(h_.ok("verify_account", id_args(a)), kBothPassed);
    ASSERT_TRUE(core::store_account_password(a.id, "wrong"));
    const std::string failed = h_.ok("verify_account", id_args(a));
    // Stops after the prefix, because what follows is the server's own wording. Finding both flags
    // and the error in one string also pins the order of the keys.
    EXPECT_NE(
        failed.find(R"("imap_ok":false,"smtp_ok":false,"imap_error":"authentication error: )"),
        std::string::npos)
        << failed;
    // 535 is the SMTP reply for refused credentials, so the failure comes from the sign-in and not
    // from the connection or STARTTLS.
    EXPECT_NE(failed.find(R"("smtp_error":"connection failed: permanent error (535))"),
              std::string::npos)
        << failed;
    // Taken after both calls, so the search for the password covers the log of the good check and
    // of the failed one.
    const std::string text = logs.text();
    EXPECT_NE(text.find("verify_account called for account " + a.id.to_string()),
              std::string::npos);
    EXPECT_NE(
        text.find("verify_account completed for " + a.id.to_string() + ": imap=true, smtp=true"),
        std::string::npos);
    EXPECT_EQ(text.find("alice-password"), std::string::npos);
}

// What stops a check before any server is tried rejects the command, unlike a refused sign-in. The
// two texts keep an id with no row apart from a row whose password is not in the credential store.
TEST_F(WithServers, VerifyRejections) {
    EXPECT_EQ(h_.rejected("verify_account",
                          R"({"accountId":")" + Uuid::random_v4().to_string() + R"("})"),
              "not found");
    Account a = account_for(dovecot_->imaps_port(), smtp_->starttls_port(), Security::StartTls);
    store(h_, a);
    EXPECT_EQ(h_.rejected("verify_account", id_args(a)),
              "keyring: password not found for account " + a.id.to_string());
}

// "Check the saved settings" while editing: the settings on the screen are checked, with the
// stored password, and nothing is stored by it; another account's settings, or other servers for
// an account whose token belongs to its saved ones, are refused before anything is sent.
TEST_F(WithServers, VerifyChecksTheSettingsShownWithTheStoredPassword) {
    // Saved on purpose with a setting that fails: TLS from the first byte against a port that
    // expects STARTTLS. The check of the saved row and the check of the shown settings must
    // therefore give different answers.
    Account stored = account_for(dovecot_->imaps_port(), smtp_->starttls_port(), Security::Tls);
    store(h_, stored);
    ASSERT_TRUE(core::store_account_password(stored.id, "alice-password"));
    const std::string saved = h_.ok("verify_account", id_args(stored));
    EXPECT_NE(saved.find(R"("smtp_ok":false)"), std::string::npos) << "TLS on the STARTTLS port";

    Account shown = stored;
    shown.outgoing.security = Security::StartTls;
    // Takes the id and the settings from two accounts, so that a request can be built in which
    // they disagree, as the "not this account's" case below needs.
    auto with = [](const Account& id_of, const Account& settings) {
        return R"({"accountId":")" + id_of.id.to_string() + R"(","account":)" +
               wire::encode(settings) + "}";
    };
    EXPECT_EQ(h_.ok("verify_account", with(stored, shown)), kBothPassed);
    // Reads the row through a connection of its own, so the answer comes from the file and not
    // from anything the command kept in memory.
    auto db = storage::open_database(h_.data_dir() / "wrenfold.db").value();
    EXPECT_EQ(storage::get_account(db, stored.id).value().outgoing.security, Security::Tls)
        << "a check stores nothing";
    // The stored password goes with the settings shown, also their user name.
    shown.outgoing.username = "bob";
    EXPECT_NE(h_.ok("verify_account", with(stored, shown)).find(R"("smtp_ok":false)"),
              std::string::npos);

    // Differs from the stored account by its id, which is enough for the refusal; the text names
    // the mismatch and not the user name "bob" it inherits from shown.
    Account other = shown;
    other.id = Uuid::random_v4();
    EXPECT_EQ(h_.rejected("verify_account", with(stored, other)),
              "The settings checked are not this account's");

    // The saved servers are the real ones and the token is good for another hour, so nothing but
    // the changed host below can be the reason for the refusal.
    Account google = account_for(dovecot_->imaps_port(), smtp_->smtps_port(), Security::Tls,
                                 AuthMethod::oauth2(OAuthProvider::Google));
    store(h_, google);
    ASSERT_TRUE(
        core::store_oauth_tokens(google.id, "fresh-token", "rt", core::unix_now() + 3600, 2));
    Account elsewhere = google;
    elsewhere.outgoing.host = "localhost";
    // Earlier checks in this test have already signed in here, so the count is compared with its
    // value before the call and not with zero. An unchanged count shows that the token was not
    // offered to the SMTP server.
    const std::size_t before = smtp_->auth_attempts().size();
    EXPECT_EQ(h_.rejected("verify_account", with(google, elsewhere)),
              "An account that signs in with Google or Microsoft is checked with the servers it "
              "was saved with; save the new servers first");
    EXPECT_EQ(smtp_->auth_attempts().size(), before);
}

// No store() and no stored credential: test_connection gets the whole account and the password in
// its arguments, so it works for an account that has not been saved yet.
TEST_F(WithServers, TestConnectionUsesTheTypedPasswordOnBothServers) {
    testing::LogCapture logs;
    // Even for settings of an OAuth account: LOGIN and PLAIN with what was typed.
    Account a = account_for(dovecot_->imaps_port(), smtp_->smtps_port(), Security::Tls,
                            AuthMethod::oauth2(OAuthProvider::Google));
    // Spelled out by hand instead of with wire::encode, so the test also pins the JSON the command
    // accepts: the "Imap" wrapper, the key names and the nested "OAuth2" provider. Of the account
    // above, just the id is used.
    std::string account_json =
        R"({"id":")" + a.id.to_string() +
        R"(","name":"Alice","email":"alice@example.org","incoming":{"Imap":{"host":"127.0.0.1","port":)" +
        std::to_string(dovecot_->imaps_port()) +
        R"(,"security":"Tls","username":"alice","accept_invalid_certs":false}},"outgoing":{"host":"127.0.0.1","port":)" +
        std::to_string(smtp_->smtps_port()) +
        R"(,"security":"Tls","username":"alice","accept_invalid_certs":false},"signature":null,"is_default":false,"auth_method":{"OAuth2":{"provider":"Google"}},"calendar_config":null,"calendar_enabled":false})";
    // This Dovecot takes passwords and no tokens, so imap_ok being true already shows that the
    // OAuth setting did not choose the sign-in.
    EXPECT_EQ(h_.ok("test_connection",
                    R"({"account":)" + account_json + R"(,"password":"alice-password"})"),
              kBothPassed);
    // Compares the whole list: one attempt, by PLAIN and inside TLS. An XOAUTH2 try before the
    // password, or a second sign-in, would make it fail.
    EXPECT_EQ(smtp_->auth_attempts(), (std::vector<std::string>{"PLAIN alice OK TLS"}));
    EXPECT_NE(logs.text().find("test_connection called for Alice (alice@example.org)"),
              std::string::npos);
    EXPECT_NE(logs.text().find("test_connection completed: imap=true, smtp=true"),
              std::string::npos);
    EXPECT_EQ(logs.text().find("alice-password"), std::string::npos);
}

// Two rounds around the point where a token counts as due: about 66 s of life is used as it is, 30
// s is refreshed first. The endpoint's counter tells the two apart, since both could end in a good
// sign-in.
TEST_F(WithServers, VerifyAnOAuthAccountRefreshesOnlyWhenDue) {
    GoogleTokenEndpoint google;
    Account a = account_for(dovecot_->imaps_port(), smtp_->smtps_port(), Security::Tls,
                            AuthMethod::oauth2(OAuthProvider::Google));
    store(h_, a);
    // 61 s of life left: used as stored, no request. (Dovecot here takes passwords only; the
    // SMTP server takes this token.)
    ASSERT_TRUE(core::store_oauth_tokens(a.id, "fresh-token", "rt", core::unix_now() + 61 + 5, 2));
    // The expiry stored above is 61 + 5 = 66 s ahead. The 5 s are slack for the time that passes
    // until the command reads the clock, so a slow machine does not push the token under the
    // limit.
    const std::string used = h_.ok("verify_account", id_args(a));
    EXPECT_EQ(google.refreshes.load(), 0);
    // Looks at the SMTP half alone, because the IMAP half fails here whatever the token is. With
    // no refresh made, the accepted token must be the stored one.
    EXPECT_NE(used.find(R"("smtp_ok":true)"), std::string::npos) << used;
    EXPECT_EQ(smtp_->auth_attempts().back(), "XOAUTH2 alice OK TLS");
    // Due: refreshed first, stored with the old scope version.
    ASSERT_TRUE(core::store_oauth_tokens(a.id, "stale", "rt", core::unix_now() + 30, 2));
    h_.ok("verify_account", id_args(a));
    EXPECT_EQ(google.refreshes.load(), 1);
    // Reads the credential store again: the new token was saved and not just used for this check.
    // The scope version stays 2, below the current one, so a refresh does not hide that the user
    // has yet to agree to newer scopes.
    auto t = core::load_oauth_tokens(a.id).value();
    EXPECT_EQ(t.access_token, "fresh-token");
    EXPECT_EQ(t.scope_version, 2u);
}

// Both ports are 1 because no server is needed: the credential step fails first and the command is
// rejected with its text, with no record of two failed servers.
TEST(AccountChecks, RefusedRefreshRejectsVerify) {
    testing::CommandHarness h;
    HttpFixture token_endpoint;
    token_endpoint.route(
        "/token",
        FixtureReply{
            400, "", {}, R"({"error":"invalid_grant","error_description":"Bad Request"})"});
    ScopedEnv url("WRENFOLD_MICROSOFT_TOKEN_URL", token_endpoint.url("/token").c_str());
    Account a = account_for(1, 1, Security::Tls, AuthMethod::oauth2(OAuthProvider::Microsoft));
    store(h, a);
    // Nothing has been stored yet. The ":oauth" ending shows that the token set was looked for,
    // not a password under the bare id.
    EXPECT_EQ(h.rejected("verify_account", id_args(a)),
              "keyring: password not found for account " + a.id.to_string() + ":oauth");
    // An expiry of 0 lies in 1970, so the token is due and the refusing endpoint is asked.
    ASSERT_TRUE(core::store_oauth_tokens(a.id, "old", "rt", 0, 3));
    // The text holds the HTTP status and the body as received, so the provider's reason reaches
    // the user. verify_account passes it on without the "Token refresh failed: " that
    // trigger_sync_account puts in front.
    EXPECT_EQ(
        h.rejected("verify_account", id_args(a)),
        R"(token exchange failed: 400 — {"error":"invalid_grant","error_description":"Bad Request"})");
}

// The one-account sync and the sync of every account must give the same stats and the same pair of
// events when there is a single account.
TEST_F(WithServers, SyncCommandsRunTheAccountPassAndAnswerItsStats) {
    Account a = account_for(dovecot_->imaps_port(), smtp_->starttls_port(), Security::StartTls);
    store(h_, a);
    ASSERT_TRUE(core::store_account_password(a.id, "alice-password"));
    // INBOX, the five mailboxes Dovecot makes and the three special ones the pass creates.
    const std::string stats =
        R"({"folders_synced":9,"emails_fetched":0,"junk_emails":0,"failed_accounts":[]})";
    EXPECT_EQ(h_.ok("trigger_sync_account", id_args(a)), stats);
    // One pass sends two events, the start with the address and the end with the totals. Their
    // order is part of the check.
    auto events = h_.events.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second, R"({"status":"syncing","account":"alice@example.org"})");
    EXPECT_EQ(
        events[1].second,
        R"({"status":"completed","folders":9,"emails":0,"junk_emails":0,"new_unseen":0,"new_email_summaries":[]})");

    // Nine again although the special mailboxes now exist: the number is of folders synced, not of
    // folders made.
    EXPECT_EQ(h_.ok("trigger_sync"), stats);
    events = h_.events.events();
    // The recorder keeps what it had, so the second pass adds its two events to the first two, at
    // indexes 2 and 3.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].second, events[0].second);
    EXPECT_EQ(events[3].second, events[1].second);
}

// The events of one kind, in order.
std::vector<std::string> payloads(testing::RecordingEvents& events, const std::string& name) {
    // The recorder is not emptied between commands, so the result covers the whole test so far;
    // callers compare growing counts such as 1, 2 and 3.
    std::vector<std::string> out;
    for (const auto& [event, payload] : events.events())
        if (event == name) out.push_back(payload);
    return out;
}

// A server that refuses the password suspends the account's health at once (the front end then
// offers "Sign in again"), a pass that signs in lifts it, and the sync of every account names
// each account it could not sync and why.
TEST_F(WithServers, ARefusedSignInIsShownAndTheSyncOfEveryAccountNamesWhoFailed) {
    // The three accounts share servers and the user name "alice", so the credential alone decides:
    // right, wrong or absent. The checks below index failed_accounts and rely on "B wrong" coming
    // before "C without a password", which is both the order of the names and the order of the
    // inserts.
    Account good = account_for(dovecot_->imaps_port(), smtp_->starttls_port(), Security::StartTls);
    good.name = "A good";
    Account wrong = good;
    wrong.id = Uuid::random_v4();
    wrong.name = "B wrong";
    wrong.email = "wrong@example.org";
    Account none = good;
    none.id = Uuid::random_v4();
    none.name = "C without a password";
    none.email = "none@example.org";
    for (const Account* a : {&good, &wrong, &none}) store(h_, *a);
    ASSERT_TRUE(core::store_account_password(good.id, "alice-password"));
    ASSERT_TRUE(core::store_account_password(wrong.id, "not-it"));

    // The command answers ok although two of three accounts fail. The 9 folders are those of the
    // good account, so the failures neither stop it nor add to the count.
    auto stats = nlohmann::json::parse(h_.ok("trigger_sync"));
    EXPECT_EQ(stats.at("folders_synced"), 9);
    const auto& failed = stats.at("failed_accounts");
    // An ASSERT, because the lines below index both entries and must not run on a shorter list.
    ASSERT_EQ(failed.size(), 2u) << stats.dump();
    EXPECT_EQ(failed[0].at("account_id"), wrong.id.to_string());
    EXPECT_EQ(failed[0].at("email"), "wrong@example.org");
    EXPECT_TRUE(failed[0].at("error").get<std::string>().starts_with(
        "IMAP: authentication error: no response: [AUTHENTICATIONFAILED]"))
        << failed[0].at("error");
    EXPECT_EQ(failed[0].at("sign_in_again"), true);
    // A missing password also asks for a new sign-in, but it is found before any server is
    // contacted.
    EXPECT_EQ(failed[1].at("email"), "none@example.org");
    EXPECT_EQ(failed[1].at("error"),
              "keyring: password not found for account " + none.id.to_string());
    EXPECT_EQ(failed[1].at("sign_in_again"), true);

    auto health = payloads(h_.events, "account-health-changed");
    // One event for two failures: the server's refusal suspends an account, the missing password
    // does not.
    ASSERT_EQ(health.size(), 1u);
    auto suspended = nlohmann::json::parse(health[0]);
    EXPECT_EQ(suspended.at("account_id"), wrong.id.to_string());
    EXPECT_EQ(suspended.at("state").at("Suspended").at("reason"), "AuthFailure");
    EXPECT_NE(h_.ok("get_account_health").find(wrong.id.to_string()), std::string::npos);

    // The one-account sync says the same; with the password mended it syncs and lifts it.
    EXPECT_TRUE(h_.rejected("trigger_sync_account", id_args(wrong))
                    .starts_with("IMAP: authentication error: "));
    // The account was already suspended, yet the repeated refusal sends the event again, so the
    // count goes from 1 to 2.
    EXPECT_EQ(payloads(h_.events, "account-health-changed").size(), 2u);
    // Changes the credential alone. The health is lifted by the good pass that follows, and the
    // third event is looked for after that pass.
    EXPECT_EQ(h_.ok("update_password", R"({"accountId":")" + wrong.id.to_string() +
                                           R"(","password":"alice-password"})"),
              "null");
    EXPECT_EQ(
        nlohmann::json::parse(h_.ok("trigger_sync_account", id_args(wrong))).at("folders_synced"),
        9);
    health = payloads(h_.events, "account-health-changed");
    ASSERT_EQ(health.size(), 3u);
    // "Connected" is a bare string here, while the suspended state above is an object that holds
    // its reason; whoever reads the event must handle both forms.
    EXPECT_EQ(health[2], R"({"account_id":")" + wrong.id.to_string() +
                             R"(","state":"Connected","last_successful_sync":null})");
    // Once lifted, a good pass has nothing more to say.
    EXPECT_EQ(h_.ok("trigger_sync_account", id_args(wrong)).find("folders_synced"), 2u);
    // A find result of 2 in the line above means the answer opens with a brace, a quote and then
    // this key, so the command returned its stats.
    EXPECT_EQ(payloads(h_.events, "account-health-changed").size(), 3u);
}

// An OAuth account whose token the provider hands out but whose IMAP server refuses it (the SASL
// error challenge, then NO [AUTHENTICATIONFAILED]) ends where a refused password does: the
// stored health asks the user to sign in again, and the sync of every account names it.
TEST(AllAccountsSync, ARefusedXoauth2SignInAsksToSignInAgain) {
    // Uses a scripted server in place of Dovecot, because the SASL exchange itself is under test.
    // The CA variable has to be set before the sync starts, as the client verifies the script
    // server's certificate.
    testing::CommandHarness h;
    testing::TempDir ca_dir;
    const testing::TestCa ca = testing::make_test_ca(ca_dir.path());
    ScopedEnv trusted("SSL_CERT_FILE", ca.ca_file().c_str());
    GoogleTokenEndpoint google;

    // The token the endpoint gave, as XOAUTH2 carries it; Google's error challenge.
    const std::string offered =
        base64_encode(imap::build_xoauth2_string("alice@example.org", "fresh-token"));
    const std::string challenge =
        base64_encode(R"({"status":"401","schemes":"Bearer","scope":"https://mail.google.com/"})");
    // The script takes offered and challenge by reference, so they are declared above it and
    // outlive it. Each expect is a check: what does not match is kept in failures() and reported
    // after the sync.
    testing::ScriptServer imap(
        testing::ScriptServer::Mode::Tls,
        [&](testing::Peer& p) {
            p.send("* OK ready\r\n");
            // The client chooses the tag, so it is kept for the closing NO; a reply with another
            // tag would not end the command.
            const std::string tag = p.expect_command("AUTHENTICATE XOAUTH2");
            // An empty continuation invites the client to send its token line, which must equal
            // offered byte for byte, address and token included.
            p.send("+ \r\n");
            p.expect(offered);
            p.send("+ " + challenge + "\r\n");
            // The client has to answer the error challenge with an empty line. Until it does, the
            // server holds back the tagged NO, so a client that skipped this step would be left
            // waiting.
            p.expect("");
            p.send(tag + " NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n");
            // Leaves it to the client to close the connection, for up to 5 s, so the refusal is
            // not mixed up with a connection the server dropped.
            p.wait_closed(std::chrono::seconds(5));
        },
        ca.cert("server").string(), ca.key("server").string());

    // Port 1 for SMTP: the sync signs in over IMAP, and its outcome here does not depend on an
    // outgoing server.
    Account a =
        account_for(imap.port(), 1, Security::Tls, AuthMethod::oauth2(OAuthProvider::Google));
    store(h, a);
    // Due for a refresh: the token that reaches the server comes from the endpoint.
    ASSERT_TRUE(core::store_oauth_tokens(a.id, "stale-token", "rt", 0, core::kCurrentScopeVersion));

    auto stats = nlohmann::json::parse(h.ok("trigger_sync"));
    // Exactly one refresh: the refused sign-in does not set off a second one, and the token the
    // script compared is the one the endpoint gave.
    EXPECT_EQ(google.refreshes.load(), 1);
    // At least one, as the point is that the script ran at all; without a connection there would
    // be no failures to report either.
    EXPECT_GE(imap.connections(), 1);
    for (const auto& f : imap.failures()) ADD_FAILURE() << "server: " << f;
    const auto& failed = stats.at("failed_accounts");
    ASSERT_EQ(failed.size(), 1u) << stats.dump();
    EXPECT_EQ(failed[0].at("account_id"), a.id.to_string());
    EXPECT_EQ(failed[0].at("email"), "alice@example.org");
    // The same opening as for a refused password, so the rest of the program can treat both
    // refusals alike.
    EXPECT_TRUE(failed[0].at("error").get<std::string>().starts_with(
        "IMAP: authentication error: no response: [AUTHENTICATIONFAILED]"))
        << failed[0].at("error");
    EXPECT_EQ(failed[0].at("sign_in_again"), true);

    // Stored, as the front end reads it at its next start, and sent as it happened.
    const auto stored = nlohmann::json::parse(h.ok("get_account_health"));
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0].at("account_id"), a.id.to_string());
    EXPECT_EQ(stored[0].at("state").at("Suspended").at("reason"), "AuthFailure") << stored.dump();
    // Compares the event with the stored record below. If the two states differed, the front end
    // would show something else after a restart than it did when the refusal happened.
    const auto sent = payloads(h.events, "account-health-changed");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0]).at("state"), stored[0].at("state"));
    // Neither token is in what the user is shown.
    std::string shown = stats.dump();
    // Joins the stats and the payloads of all events into one text, so a token in either place is
    // found by a single search.
    for (const auto& [event, payload] : h.events.events()) shown += payload;
    for (const char* token : {"fresh-token", "stale-token"})
        EXPECT_EQ(shown.find(token), std::string::npos) << token;
}

// The overall limit of 800 ms is set below the 3000 ms handshake limit, so it must be the one that
// ends the wait. The core functions are called directly because they take the limits as an
// argument.
TEST(AccountChecks, TheOverallLimitAnswersWithTheTimeoutRecord) {
    testing::CommandHarness h;
    testing::LogCapture logs;
    testing::SilentPort imap;  // takes the connection, never answers the TLS handshake
    Account a = account_for(imap.port(), 1, Security::Tls);
    store(h, a);
    ASSERT_TRUE(core::store_account_password(a.id, "pw"));
    core::AccountCheckLimits limits;
    limits.overall = std::chrono::milliseconds(800);
    limits.imap.handshake = std::chrono::milliseconds(3000);
    const auto start = std::chrono::steady_clock::now();
    auto check = core::verify_account(core::app_database_path(), a.id, limits);
    // A time-out is a value and not an error, so the caller gets a record with both halves failed.
    ASSERT_TRUE(check);
    // The bound lies between the two limits: well above 800 ms to allow for a slow machine, and
    // below 3000 ms, so waiting for the handshake to give up would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // The abandoned check was told to stop: it does not sit out its 3 s handshake limit.
    EXPECT_TRUE(core::runtime::wait_network_idle(std::chrono::milliseconds(1000)));
    // Both servers get the same text, even though just the IMAP port was silent. The wording is
    // fixed and does not follow the limit passed in: it says 60 seconds after 800 ms.
    EXPECT_EQ(check.value(),
              (ConnectionCheck{false, false, "Verification timed out after 60 seconds",
                               "Verification timed out after 60 seconds"}));
    // The same silent port and limits with a typed password; only the wording of the record and of
    // the log line differs.
    auto tested = core::test_connection(a, "pw", limits);
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->imap_error, "Connection test timed out after 60 seconds");
    EXPECT_EQ(tested->smtp_error, tested->imap_error);
    EXPECT_EQ(logs.count("verify_account timed out after 60s for alice@example.org"), 1u);
    EXPECT_EQ(logs.count("test_connection timed out after 60s for alice@example.org"), 1u);
    // The time-out record is an answer like any other.
    EXPECT_EQ(
        logs.count("verify_account completed for " + a.id.to_string() + ": imap=false, smtp=false"),
        1u);
}

// JMAP settings give a fixed IMAP error, but the SMTP half is still tried on its own and fails at
// port 1. The two halves of a check do not depend on each other.
TEST(AccountChecks, JmapSettingsAreNotTriedOverImap) {
    testing::CommandHarness h;
    Account a = account_for(1, 1, Security::None);
    a.incoming = JmapConfig{"https://jmap.example.org/", "alice"};
    auto check = core::test_connection(a, "pw");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->imap_error, "JMAP verification not yet supported");
    ASSERT_TRUE(check->smtp_error);
    EXPECT_TRUE(check->smtp_error->starts_with("connection failed: Connection error: "))
        << *check->smtp_error;
}

// Keeps a row that exists but cannot be decoded apart from a missing one. The exact text is left
// open, so just its being there and not "not found" is checked.
TEST(TriggerSyncAccount, AnUnreadableAccountRowSaysWhyNotNotFound) {
    testing::CommandHarness h;
    Account a = account_for(1, 1, Security::Tls);
    store(h, a);
    {
        auto db = storage::open_database(h.data_dir() / "wrenfold.db").value();
        // Has no WHERE, which is enough as the database holds a single account. The block closes
        // this connection before the command opens the file.
        ASSERT_TRUE(storage::execute(db, "UPDATE accounts SET incoming_config = 'garbage'", {}));
    }
    const std::string text = h.rejected("trigger_sync_account", id_args(a));
    EXPECT_NE(text, "not found");
    EXPECT_FALSE(text.empty());
    // The row is read before the "syncing" event is sent, so an account that cannot be loaded
    // leaves no status behind.
    EXPECT_TRUE(h.events.events().empty());
}

// Walks through the command's steps in order: find the row, send "syncing", get the credential,
// connect. Each case fails one step later, and the events show how far it got.
TEST(TriggerSyncAccount, CredentialStepThenTheAccountPass) {
    testing::CommandHarness h;
    EXPECT_EQ(h.rejected("trigger_sync_account",
                         R"({"accountId":")" + Uuid::random_v4().to_string() + R"("})"),
              "not found");
    EXPECT_TRUE(h.events.events().empty());

    Account a = account_for(1, 1, Security::Tls);
    store(h, a);
    EXPECT_EQ(h.rejected("trigger_sync_account", id_args(a)),
              "keyring: password not found for account " + a.id.to_string());
    auto events = h.events.events();
    // Once the row is found the start is announced, so a credential failure leaves a "syncing"
    // event with no "completed" after it; the rejection is what tells the caller that it ended.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              (std::pair<std::string, std::string>{
                  "sync-status", R"({"status":"syncing","account":"alice@example.org"})"}));

    HttpFixture token_endpoint;
    token_endpoint.route("/token", FixtureReply{500, "", {}, "down"});
    ScopedEnv url("WRENFOLD_GOOGLE_TOKEN_URL", token_endpoint.url("/token").c_str());
    Account o = account_for(1, 1, Security::Tls, AuthMethod::oauth2(OAuthProvider::Google));
    o.email = "oauth@example.org";
    store(h, o);
    // Expiry 0 makes the token due, so the endpoint's 500 answer is what the sync meets before it
    // could try port 1.
    ASSERT_TRUE(core::store_oauth_tokens(o.id, "a", "r", 0, 3));
    EXPECT_EQ(h.rejected("trigger_sync_account", id_args(o)),
              "Token refresh failed: token exchange failed: 500 — down");
    events = h.events.events();
    // One "syncing" for each of the two accounts. The failed refresh adds nothing, so the caller
    // learns of it from the rejection alone.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) EXPECT_NE(e.first, "re-auth-required");

    // With its password the account pass runs; nothing listens on that port.
    ASSERT_TRUE(core::store_account_password(a.id, "pw"));
    // The text now comes from the TCP connect, which shows that the stored password let the
    // command past the credential step.
    EXPECT_TRUE(h.rejected("trigger_sync_account", id_args(a))
                    .starts_with("IMAP: connection error: TCP connect to 127.0.0.1:1 failed: "));
}

}  // namespace
}  // namespace wf::app

namespace wf::app {
namespace {

// Calls the credential step of the all-accounts sync directly. The accounts are not written to the
// database: the step works from the Account it is given, the credential store and the event sink.
TEST(AllAccountsSync, ScopeUpgradeAndFailedCredentialEvents) {
    testing::CommandHarness h;
    HttpFixture token_endpoint;
    token_endpoint.route("/token", FixtureReply{400, "", {}, R"({"error":"invalid_grant"})"});
    ScopedEnv url("WRENFOLD_GOOGLE_TOKEN_URL", token_endpoint.url("/token").c_str());
    testing::LogCapture logs;

    Account old_scope = account_for(1, 1, Security::Tls, AuthMethod::oauth2(OAuthProvider::Google));
    old_scope.name = "Old scope";
    // Written as raw JSON because the stored set must lack a scope version; it is then read as
    // version 0, as the log line below shows. The far expiry keeps the refusing endpoint out of
    // this case.
    h.secrets->put(old_scope.id.to_string() + ":oauth",
                   R"({"access_token":"tok","refresh_token":"r","expires_at":99999999999})");
    // An outdated scope does not stop the sync: the credential is returned and the event just asks
    // the user to sign in again.
    auto creds = core::all_accounts_sync_credential(old_scope, h.events);
    ASSERT_TRUE(creds);  // still synced
    EXPECT_EQ(creds->kind, imap::Credentials::Kind::OAuth2);
    auto events = h.events.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              (std::pair<std::string, std::string>{
                  "re-auth-required", R"({"account_id":")" + old_scope.id.to_string() +
                                          R"(","name":"Old scope","reason":"scope_upgrade"})"}));
    EXPECT_EQ(logs.count("Account alice@example.org needs OAuth scope upgrade (v0 → v3)"), 1u);

    // The same far expiry with scope version 3, the current one, so the version alone decides
    // whether the event is sent.
    Account current = account_for(1, 1, Security::Tls, AuthMethod::oauth2(OAuthProvider::Google));
    ASSERT_TRUE(core::store_oauth_tokens(current.id, "tok", "r", 99999999999, 3));
    EXPECT_TRUE(core::all_accounts_sync_credential(current, h.events));
    EXPECT_EQ(h.events.events().size(), 1u);  // nothing new

    Account due = account_for(1, 1, Security::Tls, AuthMethod::oauth2(OAuthProvider::Google));
    due.name = "Due";
    // Now the version is current and the expiry is 0: the refresh is tried, the endpoint answers
    // 400, and no credential comes back.
    ASSERT_TRUE(core::store_oauth_tokens(due.id, "tok", "r", 0, 3));
    EXPECT_FALSE(core::all_accounts_sync_credential(due, h.events));
    events = h.events.events();
    ASSERT_EQ(events.size(), 2u);
    // No "reason" key here, unlike the scope upgrade above; its absence is how a receiver can tell
    // a failed refresh from an outdated scope.
    EXPECT_EQ(events[1].second, R"({"account_id":")" + due.id.to_string() + R"(","name":"Due"})");
    EXPECT_EQ(logs.count("OAuth failed for alice@example.org: Token refresh failed: "), 1u);

    Account password = account_for(1, 1, Security::Tls);
    EXPECT_FALSE(core::all_accounts_sync_credential(password, h.events));
    EXPECT_EQ(h.events.events().size(), 2u);  // a missing password sends nothing
    EXPECT_EQ(logs.count("No password for alice@example.org: password not found for account " +
                         password.id.to_string()),
              1u);
}

}  // namespace
}  // namespace wf::app
