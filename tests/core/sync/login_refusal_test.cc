// A login the server answers NO is judged by the response code of the answer (RFC 5530): only
// the codes that blame the credentials ask the user to sign in again or call the password wrong;
// a server that is down or busy for now is tried again later, as a network failure is; one that
// turns the account away for another reason pauses it and says so. Each answer travels the whole
// way: a scripted server's NO to LOGIN, the error the client makes of it, and what the error
// kinds, the watcher's health, a sync pass's health and the connection test make of that.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/accounts/connection_test.h"
#include "core/core_error.h"
#include "core/sync/health.h"
#include "imap/client.h"
#include "support/script_server.h"
#include "support/suite_ca.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::core::sync {
namespace {

using namespace std::chrono_literals;

enum class Health { SignInAgain, RetryLater, Paused };

std::ostream& operator<<(std::ostream& out, Health h) {
    const char* names[] = {"SignInAgain", "RetryLater", "Paused"};
    return out << names[static_cast<int>(h)];
}

struct Case {
    const char* answer;  // after "a1 NO "
    ErrorCategory category;
    Health health;
    const char* problem;  // the connection test's code for the IMAP half
};

class LoginRefusal : public testing::WithSuiteCa {
  protected:
    // A server that greets and answers every LOGIN with `answer`.
    std::unique_ptr<testing::ScriptServer> refusing(const std::string& answer) {
        return std::make_unique<testing::ScriptServer>(
            testing::ScriptServer::Mode::Tls,
            [answer](testing::Peer& p) {
                p.send("* OK ready\r\n");
                const std::string tag = p.expect_command("LOGIN \"alice\" \"secret\"");
                p.send(tag + " " + answer + "\r\n");
                p.wait_closed(5s);
            },
            ca().cert("server").string(), ca().key("server").string());
    }

    static Account account_on(std::uint16_t port) {
        Account a;
        a.id = Uuid::random_v4();
        a.name = "Alice";
        a.email = "alice@example.org";
        a.incoming = ImapConfig{"localhost", port, Security::Tls, "alice", false};
        return a;
    }
};

Health health_of(const ConnectionState& state) {
    const auto* suspended = std::get_if<ConnectionState::Suspended>(&state.value);
    if (!suspended) return Health::RetryLater;
    return suspended->reason.kind == FailureKind::Kind::AuthFailure ? Health::SignInAgain
                                                                    : Health::Paused;
}

TEST_F(LoginRefusal, EachResponseCodeIsGivenTheKindItMeans) {
    testing::ScopedEnv trusted("SSL_CERT_FILE", ca().ca_file().c_str());
    testing::TempDir dir;
    using C = ErrorCategory;
    const Case cases[] = {
        {"NO Login failed", C::Authentication, Health::SignInAgain, "wrong_password"},
        {"NO [AUTHENTICATIONFAILED] Authentication failed.", C::Authentication, Health::SignInAgain,
         "wrong_password"},
        {"NO [AUTHORIZATIONFAILED] Not allowed to act as that user", C::Authentication,
         Health::SignInAgain, "wrong_password"},
        {"NO [EXPIRED] Password expired", C::Authentication, Health::SignInAgain,
         "password_expired"},
        // A code this client does not know says nothing of the cause: the credentials.
        {"NO [ALERT] Invalid credentials", C::Authentication, Health::SignInAgain,
         "wrong_password"},
        {"NO [PRIVACYREQUIRED] Use TLS", C::Permanent, Health::Paused, "encryption_required"},
        {"NO [CONTACTADMIN] Account disabled", C::Permanent, Health::Paused, "not_permitted"},
        {"NO [NOPERM] IMAP access is off for this account", C::Permanent, Health::Paused,
         "not_permitted"},
        {"NO [UNAVAILABLE] Temporary authentication failure", C::Transient, Health::RetryLater,
         "server_unavailable"},
        {"NO [INUSE] Mailbox in use", C::Transient, Health::RetryLater, "server_unavailable"},
        {"NO [LIMIT] Too many connections", C::Transient, Health::RetryLater, "server_unavailable"},
        {"NO [SERVERBUG] Internal error", C::Transient, Health::RetryLater, "server_unavailable"},
        {"BAD [UNAVAILABLE] Try later", C::Transient, Health::RetryLater, "server_unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto server = refusing(c.answer);
        const Account account = account_on(server->port());
        const ImapConfig& imap = std::get<ImapConfig>(account.incoming);
        imap::ImapTimeouts timeouts;
        timeouts.connect = timeouts.handshake = timeouts.greeting = timeouts.login = 5s;

        auto login =
            imap::imap_connect_login(imap, imap::Credentials::password("secret"), timeouts);
        ASSERT_FALSE(login.ok());
        EXPECT_EQ(login.error().kind(), imap::ImapError::Kind::Authentication);
        // The server's own words stay in the text whatever the kind.
        const std::string said = std::string(c.answer).substr(std::string(c.answer).find(' ') + 1);
        EXPECT_NE(login.error().display().find(said), std::string::npos) << login.error().display();
        const CoreError error = CoreError::from(login.error());
        EXPECT_EQ(error.category(), c.category);

        // The watcher's view: what it records, and whether it tries again.
        const FailureClass failure = classify_failure(error);
        HealthTracker tracker;
        const ConnectionState state =
            record_connection_failure(tracker, failure, 1, SteadyClock::now(), Instant::now());
        EXPECT_EQ(health_of(state), c.health);
        EXPECT_EQ(suspends(failure), c.health != Health::RetryLater);

        // A sync pass's view: only a refusal of the credentials asks the user to sign in again.
        std::vector<AccountHealth> published;
        publish_pass_health([&](AccountHealth h) { published.push_back(std::move(h)); },
                            dir.path() / "wrenfold.db", account.id, &error);
        EXPECT_EQ(refused_sign_in(error), c.health == Health::SignInAgain);
        EXPECT_EQ(published.size(), c.health == Health::SignInAgain ? 1u : 0u);

        // The connection test names the cause, and a wrong password only when it is one.
        ConnectionTestOptions incoming;
        incoming.servers = CheckedServers::Incoming;
        incoming.imap_timeouts = timeouts;
        const ConnectionCheck check =
            test_account_connection(account, imap::Credentials::password("secret"),
                                    smtp::SmtpCredential::password("secret"), incoming);
        EXPECT_FALSE(check.imap_ok);
        EXPECT_EQ(check.imap_problem.value_or(""), c.problem) << check.imap_error.value_or("");
        ASSERT_TRUE(check.imap_advice);
        if (c.health == Health::RetryLater)
            EXPECT_EQ(check.imap_advice->find("password"), std::string::npos) << *check.imap_advice;
        for (const auto& f : server->failures()) ADD_FAILURE() << "server: " << f;
    }
}

}  // namespace
}  // namespace wf::core::sync
