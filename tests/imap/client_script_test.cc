// The client against a scripted server: exact command text, and failures a real server will not
// produce on demand (stalls, NO where OK is usual, unsolicited and malformed answers).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "imap/client.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::imap {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Peer;
using testing::ScriptServer;

class ScriptedImap : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_dir_ = new testing::TempDir;
        ca_ = new testing::TestCa(testing::make_test_ca(ca_dir_->path()));
        ::setenv("SSL_CERT_FILE", ca_->ca_file().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete ca_dir_;
    }

    void TearDown() override {
        if (server_) {
            for (auto& f : server_->failures()) ADD_FAILURE() << "server: " << f;
        }
    }

    ScriptServer& serve(ScriptServer::Script script,
                        ScriptServer::Mode mode = ScriptServer::Mode::Tls,
                        const char* cert = "server") {
        server_ = std::make_unique<ScriptServer>(mode, std::move(script), ca_->cert(cert).string(),
                                                 ca_->key(cert).string());
        return *server_;
    }

    ImapConfig config(Security security = Security::Tls) const {
        ImapConfig c;
        c.host = "localhost";
        c.port = server_->port();
        c.security = security;
        c.username = "user";
        return c;
    }

    static ImapTimeouts fast() {
        ImapTimeouts t;
        t.connect = t.handshake = t.greeting = t.login = 2s;
        t.command = 2s;
        return t;
    }

    // Greets, takes "a1 LOGIN" and runs `rest` on the logged-in connection.
    static ScriptServer::Script logged_in(
        std::function<void(Peer&)> rest,
        std::string ok = "a1 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n") {
        return [rest = std::move(rest), ok](Peer& p) {
            p.send("* OK ready\r\n");
            p.expect("a1 LOGIN \"user\" \"secret\"");
            p.send(ok);
            rest(p);
        };
    }

    ImapClient connect(ImapTimeouts t = fast()) {
        auto c = imap_connect_login(config(), Credentials::password("secret"), t);
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().display());
        if (!c.ok()) throw std::runtime_error("connect failed");
        return std::move(c).value();
    }

    std::vector<std::string> received() const { return server_->received(); }
    // Whether the server has read a line that begins with `start`, waiting for it for at most 5 s.
    bool server_reads(std::string_view start) const {
        return eventually(
            [&] {
                for (const auto& line : received())
                    if (line.starts_with(start)) return true;
                return false;
            },
            5s);
    }
    // Whether the client has had the server's continuation and waits in IDLE (its debug line
    // says so), waiting for it for at most 5 s: a stop or an interrupt from then on ends the wait
    // itself, not IDLE's start.
    static bool waits_in_idle(testing::LogCapture& logs) {
        return eventually([&] { return logs.count("IDLE started, waiting up to") > 0; }, 5s);
    }

    static inline testing::TempDir* ca_dir_ = nullptr;
    static inline testing::TestCa* ca_ = nullptr;
    std::unique_ptr<ScriptServer> server_;
};

// ---- logging in ----------------------------------------------------------------------------

TEST_F(ScriptedImap, PasswordIsQuotedAndLogoutEndsTheSession) {
    serve([](Peer& p) {
        p.send("* OK ready\r\n");
        p.expect("a1 LOGIN \"us\\\"er\" \"p\\\"w\\\\d\"");
        p.send("a1 OK Logged in\r\n");
        p.expect("a2 LOGOUT");
        p.send("* BYE bye\r\na2 OK done\r\n");
    });
    ImapConfig cfg = config();
    cfg.username = "us\"er";
    auto client = imap_connect_login(cfg, Credentials::password("p\"w\\d"), fast());
    ASSERT_TRUE(client.ok()) << client.error().display();
    EXPECT_TRUE(client->has_session());
    EXPECT_TRUE(imap_logout(*client).ok());
    EXPECT_FALSE(client->has_session());
    EXPECT_TRUE(imap_logout(*client).ok());  // a second logout sends nothing
    auto caps = imap_capabilities(*client);
    ASSERT_FALSE(caps.ok());
    EXPECT_EQ(caps.error().display(), "protocol error: session unavailable (idle in progress?)");
}

// However a session ends, the server hears LOGOUT and then a TLS close_notify: a logout, a
// client dropped while it holds its session, one interrupted between operations (a pool's idle
// session at shutdown), and a stop request while it waits in IDLE, which ends IDLE first.
TEST_F(ScriptedImap, EveryEndOfASessionSaysLogoutAndClosesTls) {
    enum class Road { Logout, Dropped, InterruptedThenDropped, StoppedInIdle };
    struct Case {
        const char* name;
        Road road;
    } cases[] = {
        {"logout", Road::Logout},
        {"dropped", Road::Dropped},
        {"interrupted, then dropped", Road::InterruptedThenDropped},
        {"stopped in IDLE", Road::StoppedInIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> close_notify{false};
        serve(logged_in([&](Peer& p) {
            if (c.road == Road::StoppedInIdle) {
                const std::string tag = p.expect_command("IDLE");
                p.send("+ idling\r\n");
                p.expect("DONE");
                p.send(tag + " OK Idle completed\r\n");
            }
            const std::string tag = p.expect_command("LOGOUT");
            p.send("* BYE Logging out\r\n" + tag + " OK Logout completed\r\n");
            if (p.wait_closed(5s)) close_notify = p.closed_with_close_notify();
        }));
        std::stop_source stop;
        auto connected =
            imap_connect_login(config(), Credentials::password("secret"), fast(), stop.get_token());
        ASSERT_TRUE(connected.ok()) << connected.error().display();
        std::optional<ImapClient> client(std::move(connected).value());
        const auto begun = std::chrono::steady_clock::now();
        switch (c.road) {
            case Road::Logout:
                EXPECT_TRUE(imap_logout(*client).ok());
                break;
            case Road::Dropped:
                client.reset();
                break;
            case Road::InterruptedThenDropped:
                client->interrupter().interrupt();
                client.reset();
                break;
            case Road::StoppedInIdle: {
                testing::LogCapture logs("wrenfold=debug");
                std::thread stopper([&] {
                    EXPECT_TRUE(waits_in_idle(logs));
                    stop.request_stop();
                });
                auto idled = imap_idle(*client, 10s);
                stopper.join();
                ASSERT_FALSE(idled.ok());
                EXPECT_EQ(idled.error().cause(), ImapError::Cause::Cancelled);
                EXPECT_FALSE(client->has_session());
                break;
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
        server_.reset();  // waits for the script
        EXPECT_TRUE(close_notify);
    }
}

TEST_F(ScriptedImap, LineBreakInPasswordIsRefusedBeforeConnecting) {
    serve([](Peer& p) { p.send("* OK ready\r\n"); });
    auto client =
        imap_connect_login(config(), Credentials::password("pass\r\nA2 DELETE INBOX"), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().display(),
              "authentication error: validate: invalid character in input: '\n'");
    // Nothing is to come: a real span in which a connection would reach the server.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server_->connections(), 0);
}

TEST_F(ScriptedImap, ConnectFailuresAreConnectionErrors) {
    serve([](Peer&) {});
    ImapConfig refused = config();
    refused.port = 1;  // nothing listens there
    refused.host = "127.0.0.1";
    auto r = imap_connect_login(refused, Credentials::password("secret"), fast());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "connection error: TCP connect to 127.0.0.1:1 failed: Connection refused");

    ImapConfig unknown = config();
    unknown.host = "nonexistent.invalid";
    auto u = imap_connect_login(unknown, Credentials::password("secret"), fast());
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().kind(), ImapError::Kind::Connection);
    EXPECT_EQ(u.error().text().rfind("TCP connect to nonexistent.invalid:", 0), 0u)
        << u.error().text();
}

TEST_F(ScriptedImap, RefusedLoginCarriesTheServersText) {
    serve([](Peer& p) {
        p.send("* OK ready\r\n");
        p.expect_command("LOGIN \"user\" \"secret\"");
        p.send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    });
    auto client = imap_connect_login(config(), Credentials::password("secret"), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().display(),
              "authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed.");
}

TEST_F(ScriptedImap, Xoauth2AnswersTheErrorChallengeWithAnEmptyLine) {
    const std::string xoauth = build_xoauth2_string("user", "expired-token");
    serve([](Peer& p) {
        p.send("* OK ready\r\n");
        p.expect("a1 AUTHENTICATE XOAUTH2");
        p.send("+ \r\n");
        p.expect("dXNlcj11c2VyAWF1dGg9QmVhcmVyIGV4cGlyZWQtdG9rZW4BAQ==");
        p.send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
        p.expect("");
        p.send("a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n");
    });
    auto client = imap_connect_login(config(), Credentials::oauth2(xoauth), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), ImapError::Kind::Authentication);
    EXPECT_EQ(client.error().text().rfind("no response: ", 0), 0u);
    for (const auto& line : received()) EXPECT_EQ(line.find("expired-token"), std::string::npos);
}

TEST_F(ScriptedImap, OAuthTokenNeverTravelsInPlainText) {
    serve([](Peer& p) { p.send("* OK ready\r\n"); }, ScriptServer::Mode::Plain);
    auto client = imap_connect_login(config(Security::None),
                                     Credentials::oauth2(build_xoauth2_string("u", "t")), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), ImapError::Kind::Authentication);
    // Nothing is to come: a real span in which a connection would reach the server.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server_->connections(), 0);
}

TEST_F(ScriptedImap, OverlongGreetingEndsTheConnection) {
    serve([](Peer& p) {
        p.send("* OK " + std::string(9000, 'x') + "\r\n");
        p.wait_closed(3s);
    });
    auto client = imap_connect_login(config(), Credentials::password("secret"), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().display(), "connection error: IMAP greeting longer than 8192 bytes");
}

TEST_F(ScriptedImap, SilentGreetingStillLogsIn) {
    serve([](Peer& p) {
        p.expect("a1 LOGIN \"user\" \"secret\"");  // no greeting at all
        p.send("a1 OK Logged in\r\n");
    });
    ImapTimeouts t = fast();
    t.greeting = 200ms;
    auto client = imap_connect_login(config(), Credentials::password("secret"), t);
    ASSERT_TRUE(client.ok()) << client.error().display();
}

TEST_F(ScriptedImap, SilentLoginTimesOut) {
    serve([](Peer& p) {
        p.send("* OK ready\r\n");
        p.read_line();
        p.wait_closed(3s);
    });
    ImapTimeouts t = fast();
    t.login = 300ms;
    auto client = imap_connect_login(config(), Credentials::password("secret"), t);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().display(),
              "authentication error: IMAP login timed out after 300ms for user");
}

// A caller that gives up (or a program that closes) ends a login that waits on a silent server
// at once, long before its own time limit; a token already stopped ends it before any wait.
TEST_F(ScriptedImap, AStopRequestEndsTheLoginAtOnce) {
    serve([](Peer& p) {
        p.send("* OK ready\r\n");
        p.read_line();
        p.wait_closed(10s);
    });
    ImapTimeouts t = fast();
    t.login = 8s;
    std::stop_source giving_up;
    std::thread stopper([&] {
        EXPECT_TRUE(server_reads("a1 LOGIN"));  // the login waits for its answer
        giving_up.request_stop();
    });
    const auto begun = std::chrono::steady_clock::now();
    auto client =
        imap_connect_login(config(), Credentials::password("secret"), t, giving_up.get_token());
    stopper.join();
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), ImapError::Kind::Authentication);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);

    auto again =
        imap_connect_login(config(), Credentials::password("secret"), t, giving_up.get_token());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind(), ImapError::Kind::Connection);
}

TEST_F(ScriptedImap, CertificateForAnotherNameIsRefusedUnlessTheAccountOptsIn) {
    serve(
        [](Peer& p) {
            p.send("* OK ready\r\n");
            if (p.read_line().empty()) return;
            p.send("a1 OK Logged in\r\n");
        },
        ScriptServer::Mode::Tls, "other");
    auto refused = imap_connect_login(config(), Credentials::password("secret"), fast());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ImapError::Kind::Tls);
    EXPECT_NE(refused.error().text().find("certificate verify failed"), std::string::npos)
        << refused.error().text();
    EXPECT_NE(refused.error().text().find("hostname mismatch"), std::string::npos)
        << refused.error().text();

    ImapConfig cfg = config();
    cfg.accept_invalid_certs = true;
    auto accepted = imap_connect_login(cfg, Credentials::password("secret"), fast());
    EXPECT_TRUE(accepted.ok()) << accepted.error().display();
}

TEST_F(ScriptedImap, SelfSignedCertificateIsRefused) {
    serve([](Peer&) {}, ScriptServer::Mode::Tls, "selfsigned");
    auto refused = imap_connect_login(config(), Credentials::password("secret"), fast());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ImapError::Kind::Tls);
}

TEST_F(ScriptedImap, ImplicitTlsAgainstAPlainServerFails) {
    serve(
        [](Peer& p) {
            p.send("* OK plain text here\r\n");
            p.wait_closed(3s);
        },
        ScriptServer::Mode::Plain);
    auto client =
        imap_connect_login(config(Security::Tls), Credentials::password("secret"), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), ImapError::Kind::Tls);
}

// What a failed connect says it came from, for the advice the connection test gives: a port
// that expects the other kind of start, nothing listening, a certificate for another name or
// one that does not verify. A port that expects TLS at once is known within a second or two,
// not after the greeting's time limit.
TEST_F(ScriptedImap, AFailedConnectNamesItsCause) {
    using C = ImapError::Cause;
    using Mode = ScriptServer::Mode;
    auto waits = [](Peer& p) { p.wait_closed(5s); };
    auto greets = [](Peer& p) {
        p.send("* OK plain text here\r\n");
        p.wait_closed(5s);
    };
    struct Case {
        const char* what;
        Mode mode;
        const char* cert;
        Security security;
        ScriptServer::Script script;
        C cause;
    } cases[] = {
        {"STARTTLS on a TLS port", Mode::Tls, "server", Security::StartTls, waits, C::ExpectsTls},
        {"no encryption on a TLS port", Mode::Tls, "server", Security::None, waits, C::ExpectsTls},
        {"TLS on a plain port", Mode::Plain, "server", Security::Tls, greets, C::ExpectsPlainText},
        {"a certificate for another name", Mode::Tls, "other", Security::Tls, waits,
         C::CertificateName},
        {"a self-signed certificate", Mode::Tls, "selfsigned", Security::Tls, waits,
         C::CertificateUntrusted},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(std::move(c.script), c.mode, c.cert);
        ImapTimeouts t = fast();
        t.greeting = t.handshake = 20s;
        const auto begun = std::chrono::steady_clock::now();
        auto r = imap_connect_login(config(c.security), Credentials::password("secret"), t);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ImapError::Kind::Tls) << r.error().display();
        EXPECT_EQ(r.error().cause(), c.cause) << r.error().display();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
        server_.reset();
    }
    serve([](Peer&) {});
    ImapConfig refused = config();
    server_.reset();  // nothing listens on its port now
    auto r = imap_connect_login(refused, Credentials::password("secret"), fast());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().cause(), C::PortClosed) << r.error().display();
}

// A plain-text server that greets late is asked whether it expects TLS, and then used as usual.
TEST_F(ScriptedImap, ALateGreetingIsWaitedFor) {
    serve(
        [](Peer& p) {
            // Late on the real clock, which the client's greeting wait runs on.
            std::this_thread::sleep_for(700ms);
            p.send("* OK ready\r\n");
            if (p.read_line() != "a1 STARTTLS") return;  // the probe's hello is no line
            p.send("a1 OK Begin TLS negotiation now\r\n");
            if (!p.start_tls()) return;
            p.expect("a2 LOGIN \"user\" \"secret\"");
            p.send("a2 OK Logged in\r\n");
        },
        ScriptServer::Mode::Plain);
    ImapTimeouts t = fast();
    t.silent_greeting = 300ms;
    auto client =
        imap_connect_login(config(Security::StartTls), Credentials::password("secret"), t);
    ASSERT_TRUE(client.ok()) << client.error().display();
    EXPECT_EQ(server_->connections(), 2);
}

TEST_F(ScriptedImap, StartTlsUpgradesBeforeTheLogin) {
    serve(
        [](Peer& p) {
            p.send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n");
            p.expect("a1 STARTTLS");
            p.send("a1 OK Begin TLS negotiation now\r\n");
            if (!p.start_tls()) return;
            p.expect("a2 LOGIN \"user\" \"secret\"");
            p.send("a2 OK Logged in\r\n");
        },
        ScriptServer::Mode::Plain);
    auto client =
        imap_connect_login(config(Security::StartTls), Credentials::password("secret"), fast());
    ASSERT_TRUE(client.ok()) << client.error().display();
}

// Capabilities seen in plain text before STARTTLS may be a third party's: the delete path asks
// again on the secured session instead of trusting them.
TEST_F(ScriptedImap, CapabilitiesFromBeforeStartTlsAreNotTrusted) {
    serve(
        [](Peer& p) {
            p.send("* OK ready\r\n");
            p.expect("a1 STARTTLS");
            p.send("a1 OK [CAPABILITY IMAP4rev1 STARTTLS] Begin TLS negotiation now\r\n");
            if (!p.start_tls()) return;
            p.expect("a2 LOGIN \"user\" \"secret\"");
            p.send("a2 OK Logged in\r\n");
            p.expect("a3 UID STORE 9 +FLAGS (\\Deleted)");
            p.send("a3 OK done\r\n");
            p.expect("a4 CAPABILITY");
            p.send("* CAPABILITY IMAP4rev1 UIDPLUS\r\na4 OK done\r\n");
            p.expect("a5 UID EXPUNGE 9");
            p.send("a5 OK done\r\n");
        },
        ScriptServer::Mode::Plain);
    auto client =
        imap_connect_login(config(Security::StartTls), Credentials::password("secret"), fast());
    ASSERT_TRUE(client.ok()) << client.error().display();
    auto deleted = delete_message_by_uid(*client, 9);
    EXPECT_TRUE(deleted.ok()) << deleted.error().display();
}

TEST_F(ScriptedImap, StartTlsNeverFallsBackToPlainText) {
    serve(
        [](Peer& p) {
            p.send("* OK ready\r\n");
            p.expect("a1 STARTTLS");
            p.send("a1 BAD STARTTLS not available\r\n");
            p.wait_closed(3s);
        },
        ScriptServer::Mode::Plain);
    auto client =
        imap_connect_login(config(Security::StartTls), Credentials::password("secret"), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().display(),
              "TLS error: STARTTLS failed: bad response: STARTTLS not available");
    for (const auto& line : received()) EXPECT_EQ(line.find("LOGIN"), std::string::npos);
}

TEST_F(ScriptedImap, StartTlsRefusesResponsesInjectedBeforeTheHandshake) {
    serve(
        [](Peer& p) {
            p.send("* OK ready\r\n");
            p.expect("a1 STARTTLS");
            p.send("a1 OK Begin TLS\r\na2 OK [CAPABILITY IMAP4rev1] Logged in\r\n");
            p.wait_closed(3s);
        },
        ScriptServer::Mode::Plain);
    auto client =
        imap_connect_login(config(Security::StartTls), Credentials::password("secret"), fast());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), ImapError::Kind::Tls);
}

TEST_F(ScriptedImap, PlainTextOnlyWhenChosen) {
    serve(
        [](Peer& p) {
            p.send("* OK ready\r\n");
            p.expect("a1 LOGIN \"user\" \"secret\"");
            p.send("a1 OK Logged in\r\n");
        },
        ScriptServer::Mode::Plain);
    auto client =
        imap_connect_login(config(Security::None), Credentials::password("secret"), fast());
    EXPECT_TRUE(client.ok()) << client.error().display();
}

// ---- time-outs and broken sessions -----------------------------------------------------------

TEST_F(ScriptedImap, StalledReplyTimesOutAndTheSessionIsDropped) {
    std::atomic<bool> closed_by_client{false};
    serve(logged_in([&](Peer& p) {
        p.expect("a2 UID STORE 42 +FLAGS (\\Seen)");
        closed_by_client = p.wait_closed(5s);  // never answers
    }));
    ImapTimeouts t = fast();
    t.command = 300ms;
    ImapClient client = connect(t);
    auto start = std::chrono::steady_clock::now();
    auto stored = uid_store_flags(client, 42, "+FLAGS (\\Seen)");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().display(), "protocol error: uid_store_flags timed out after 300ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(client.has_session());
    auto again = select_folder(client, "INBOX");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "session unavailable (idle in progress?)");
    server_.reset();  // joins the script
    EXPECT_TRUE(closed_by_client);
}

TEST_F(ScriptedImap, EveryCommandHasATimeLimit) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 SELECT \"INBOX\"");
        p.wait_closed(5s);
    }));
    ImapTimeouts t = fast();
    t.command = 300ms;
    ImapClient client = connect(t);
    auto selected = select_folder(client, "INBOX");
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.error().text(), "select_folder timed out after 300ms");
    EXPECT_FALSE(client.has_session());
}

// A server that never stops talking, or never takes what the client writes, still cannot hold an
// operation past its deadline.
TEST_F(ScriptedImap, ANeverEndingAnswerStillEndsAtTheDeadline) {
    // Shared: the script may outlive the test body by a moment.
    auto client_done = std::make_shared<std::atomic<bool>>(false);
    serve(logged_in([client_done](Peer& p) {
        p.expect("a2 SELECT \"INBOX\"");
        std::string burst;
        for (int i = 0; i < 200; ++i) burst += "* OK [ALERT] still selecting\r\n";
        auto until = std::chrono::steady_clock::now() + 8s;
        while (!p.closed() && !*client_done && std::chrono::steady_clock::now() < until)
            p.send(burst);
    }));
    ImapTimeouts t = fast();
    t.command = 300ms;
    ImapClient client = connect(t);
    auto start = std::chrono::steady_clock::now();
    auto selected = select_folder(client, "INBOX");
    auto took = std::chrono::steady_clock::now() - start;
    *client_done = true;
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.error().display(), "protocol error: select_folder timed out after 300ms");
    EXPECT_LT(took, 2500ms);
    EXPECT_FALSE(client.has_session());
}

// A limit is on the server's silence, not on the whole answer: an answer that takes far longer
// than the limit but never pauses that long (a slow link) comes whole; one that stops part-way
// runs out of time as a silent server does.
TEST_F(ScriptedImap, ASlowAnswerThatKeepsComingIsNotCutOffAndOneThatStopsIs) {
    std::string numbers;
    for (int n = 1; n <= 300; ++n) numbers += " " + std::to_string(n);
    const std::string answer = "* SEARCH" + numbers + "\r\n";
    struct Case {
        const char* what;
        bool stops;  // sends half and goes silent
    };
    for (const Case c : {Case{"slow but moving", false}, Case{"stops half-way", true}}) {
        SCOPED_TRACE(c.what);
        serve(logged_in([answer, stops = c.stops](Peer& p) {
            p.expect("a2 SEARCH UNSEEN");
            // 60 pieces 25 ms apart: some 1.5 s in all, against a limit of 300 ms.
            const std::size_t piece = answer.size() / 60 + 1;
            for (std::size_t at = 0; at < answer.size(); at += piece) {
                if (stops && at >= answer.size() / 2) {
                    p.wait_closed(3s);
                    return;
                }
                p.send(answer.substr(at, piece));
                std::this_thread::sleep_for(25ms);
            }
            p.send("a2 OK done\r\n");
            p.wait_closed(3s);
        }));
        ImapTimeouts t = fast();
        t.command = 300ms;
        ImapClient client = connect(t);
        const auto start = std::chrono::steady_clock::now();
        auto unseen = search_unseen_count(client);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.stops) {
            ASSERT_FALSE(unseen.ok());
            EXPECT_EQ(unseen.error().cause(), ImapError::Cause::TimedOut);
            EXPECT_EQ(unseen.error().limit(), std::optional<std::chrono::milliseconds>(300ms));
            EXPECT_LT(took, 2500ms);
            EXPECT_FALSE(client.has_session());
        } else {
            ASSERT_TRUE(unseen.ok()) << unseen.error().display();
            EXPECT_EQ(*unseen, 300u);
            EXPECT_GT(took, 1000ms);  // it did take longer than the limit
            EXPECT_TRUE(client.has_session());
        }
    }
}

TEST_F(ScriptedImap, AWriteTheServerNeverTakesEndsAtTheDeadline) {
    const std::string big(32u << 20, 'x');  // far more than the socket buffers hold
    auto client_done = std::make_shared<std::atomic<bool>>(false);
    serve(logged_in([client_done, size = big.size()](Peer& p) {
        p.expect(wf::fmt("a2 APPEND \"INBOX\" (\\Seen) {{}}", size));
        p.send("+ go ahead\r\n");
        // Reads nothing more: the client's write stalls once the buffers are full.
        EXPECT_TRUE(eventually([&] { return client_done->load(); }, 8s));
    }));
    ImapTimeouts t = fast();
    t.command = 300ms;
    ImapClient client = connect(t);
    auto start = std::chrono::steady_clock::now();
    auto appended = append_message(client, "INBOX", "(\\Seen)", big);
    auto took = std::chrono::steady_clock::now() - start;
    *client_done = true;
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().display(),
              "protocol error: APPEND failed: append_message timed out after 300ms");
    EXPECT_LT(took, 2500ms);  // the deadline, and at most the grace before the socket is closed
    EXPECT_FALSE(client.has_session());
}

TEST_F(ScriptedImap, UnreadableAnswerBreaksTheSession) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 SEARCH UNSEEN");
        p.send("* SEARCH 1 2 three\r\na2 OK done\r\n");
        p.wait_closed(3s);
    }));
    ImapClient client = connect();
    auto count = search_unseen_count(client);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().kind(), ImapError::Kind::Protocol);
    EXPECT_EQ(count.error().text().rfind("parse: unable to parse response", 0), 0u)
        << count.error().text();
    EXPECT_FALSE(client.has_session());
}

TEST_F(ScriptedImap, ConnectionLostMidCommand) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID SEARCH ALL");
        p.send("* SEARCH 1 2");  // half a line, then gone
        p.close();
    }));
    ImapClient client = connect();
    auto all = uid_search_all(client);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().display(), "protocol error: connection lost");
    EXPECT_FALSE(client.has_session());
}

// ---- answers
// -------------------------------------------------------------------------------------

TEST_F(ScriptedImap, NoOnStoreIsAnErrorAndTheSessionStays) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID STORE 7 +FLAGS (\\Flagged)");
        p.send("a2 NO [READ-ONLY] Mailbox is read-only\r\n");
        p.expect("a3 STORE 1:* -FLAGS (\\Seen)");
        p.send("a3 BAD nope\r\n");
        p.expect("a4 UID FETCH 1:* (UID FLAGS)");
        p.send("a4 NO [SERVERBUG] oops\r\n");
    }));
    ImapClient client = connect();
    auto stored = uid_store_flags(client, 7, "+FLAGS (\\Flagged)");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().display(),
              "protocol error: no response: [READ-ONLY] Mailbox is read-only");
    EXPECT_TRUE(client.has_session());
    auto all = store_flags_all(client, "-FLAGS (\\Seen)");
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().text(), "bad response: nope");
    auto flags = uid_fetch_flags_all(client);
    ASSERT_FALSE(flags.ok());
    EXPECT_EQ(flags.error().text(), "no response: [SERVERBUG] oops");
}

TEST_F(ScriptedImap, FetchWithoutUidFails) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 10:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send(
            "* 1 FETCH (UID 10 FLAGS (\\Seen) RFC822.SIZE 99 BODY[HEADER] {4}\r\nA: b)\r\n"
            "* 2 FETCH (FLAGS () BODY[HEADER] {4}\r\nC: d)\r\n"
            "a2 OK done\r\n");
    }));
    ImapClient client = connect();
    auto headers = uid_fetch_headers(client, "10:*");
    ASSERT_FALSE(headers.ok());
    EXPECT_EQ(headers.error().display(), "parse error: missing UID in fetch response");
    EXPECT_TRUE(client.has_session());
}

TEST_F(ScriptedImap, HeaderFetchRecords) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 7,3,7 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send(
            "* 4 FETCH (FLAGS (\\Seen))\r\n"  // another client's change, no UID
            "* 1 FETCH (UID 7 FLAGS (\\Seen \\* $Label) INTERNALDATE \"17-Jul-1996 02:44:25 "
            "-0700\" "
            "RFC822.SIZE 4096 BODY[HEADER] {14}\r\nSubject: x\r\n\r\n)\r\n"
            "* 2 FETCH (UID 3 FLAGS () INTERNALDATE \"bogus\")\r\n"
            "a2 OK done\r\n");
        p.expect("a3 FETCH 1:2 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send("a3 OK nothing\r\n");
    }));
    ImapClient client = connect();
    const std::uint32_t uids[] = {7, 3, 7};
    auto headers = uid_fetch_headers_by_uids(client, uids);
    ASSERT_TRUE(headers.ok()) << headers.error().display();
    ASSERT_EQ(headers->size(), 2u);
    const auto& h = (*headers)[0];
    EXPECT_EQ(h.uid, 7u);
    EXPECT_EQ(h.flags, (std::vector<std::string>{"Seen", "MayCreate", "Custom(\"$Label\")"}));
    EXPECT_EQ(h.size, 4096u);
    ASSERT_TRUE(h.internal_date);
    EXPECT_EQ(format_rfc3339(*h.internal_date, UtcSuffix::Z), "1996-07-17T09:44:25Z");
    EXPECT_EQ(h.raw_header, "Subject: x\r\n\r\n");
    const auto& bare = (*headers)[1];
    EXPECT_EQ(bare.uid, 3u);
    EXPECT_TRUE(bare.raw_header.empty());
    EXPECT_FALSE(bare.size);
    EXPECT_FALSE(bare.internal_date);

    auto by_sequence = fetch_headers(client, "1:2");
    ASSERT_TRUE(by_sequence.ok());
    EXPECT_TRUE(by_sequence->empty());
    EXPECT_TRUE(uid_fetch_headers_by_uids(client, {}).ok());  // sends nothing
}

TEST_F(ScriptedImap, HeaderFetchPassesOverFlagChangesOfOtherMessages) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 5:6 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send(
            "* 1 FETCH (UID 5 FLAGS () BODY[HEADER] {4}\r\nA: b)\r\n"
            "* 9 FETCH (UID 33 FLAGS (\\Seen))\r\n"
            "* 2 FETCH (UID 6 FLAGS (\\Seen))\r\n"  // in the set: kept, with an empty header
            "a2 OK done\r\n");
        p.expect("a3 FETCH 1:2 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send(
            "* 1 FETCH (UID 5 FLAGS () BODY[HEADER] {4}\r\nA: b)\r\n"
            "* 9 FETCH (UID 33 FLAGS (\\Seen))\r\n"
            "* 2 FETCH (UID 6 FLAGS () BODY[HEADER] {4}\r\nC: d)\r\n"
            "a3 OK done\r\n");
    }));
    ImapClient client = connect();
    auto by_uid = uid_fetch_headers(client, "5:6");
    ASSERT_TRUE(by_uid.ok()) << by_uid.error().display();
    ASSERT_EQ(by_uid->size(), 2u);
    EXPECT_EQ((*by_uid)[0].uid, 5u);
    EXPECT_EQ((*by_uid)[1].uid, 6u);
    EXPECT_EQ((*by_uid)[1].raw_header, "");
    auto by_number = fetch_headers(client, "1:2");
    ASSERT_TRUE(by_number.ok()) << by_number.error().display();
    ASSERT_EQ(by_number->size(), 2u);
    EXPECT_EQ((*by_number)[1].uid, 6u);
}

TEST_F(ScriptedImap, HeaderPartsAreHandedOverWhileTheRestIsOnTheWire) {
    // The script sends the second half only once the first part has reached the caller.
    std::atomic<bool> first_part_in{false}, sent_after_first_part{false};
    serve(logged_in([&](Peer& p) {
        p.expect("a2 UID FETCH 5:9 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send(
            "* 1 FETCH (UID 5 FLAGS () BODY[HEADER] {4}\r\nA: b)\r\n"
            "* 2 FETCH (UID 6 FLAGS (\\Seen) BODY[HEADER] {4}\r\nC: d)\r\n");
        sent_after_first_part = eventually([&] { return first_part_in.load(); }, 1500ms);
        p.send(
            "* 2 FETCH (UID 6 FLAGS (\\Seen))\r\n"   // answered with its header: dropped
            "* 9 FETCH (UID 33 FLAGS (\\Seen))\r\n"  // outside the set: dropped
            "* 4 FETCH (FLAGS (\\Deleted))\r\n"      // a notification: dropped
            "* 3 FETCH (UID 7 FLAGS () BODY[HEADER] {4}\r\nE: f)\r\n"
            "* 5 FETCH (UID 9 FLAGS (\\Flagged))\r\n"  // in the set, headerless: stands
            "a2 OK done\r\n");
        // A failure after a part: the part stands, the error is returned.
        p.expect("a3 FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send(
            "* 1 FETCH (UID 5 FLAGS () BODY[HEADER] {4}\r\nA: b)\r\n"
            "* 2 FETCH (UID 6 FLAGS () BODY[HEADER] {4}\r\nC: d)\r\n"
            "* 3 FETCH (FLAGS () BODY[HEADER] {4}\r\nE: f)\r\n"
            "a3 OK done\r\n");
    }));
    ImapClient client = connect();
    std::vector<std::vector<std::uint32_t>> parts;
    auto collect = [&](std::vector<FetchedHeader> part) {
        std::vector<std::uint32_t> uids;
        for (const auto& h : part) uids.push_back(h.uid);
        parts.push_back(uids);
        first_part_in = true;
    };
    auto done = uid_fetch_headers_in_parts(client, "5:9", 2, collect);
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_TRUE(sent_after_first_part);
    EXPECT_EQ(parts, (std::vector<std::vector<std::uint32_t>>{{5, 6}, {7, 9}}));

    parts.clear();
    auto failed = fetch_headers_in_parts(client, "1:3", 2, collect);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "parse error: missing UID in fetch response");
    EXPECT_EQ(parts, (std::vector<std::vector<std::uint32_t>>{{5, 6}}));
    EXPECT_TRUE(client.has_session());
}

TEST_F(ScriptedImap, SingleMessageFetchTakesTheAnswerForItsUid) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 42 (BODY.PEEK[])");
        p.send(
            "* 3 FETCH (FLAGS (\\Seen))\r\n"
            "* 5 FETCH (UID 17 BODY[] {5}\r\nwrong)\r\n"
            "* 9 FETCH (UID 42 BODY[] {5}\r\nright)\r\n"
            "a2 OK done\r\n");
        p.expect("a3 UID FETCH 43 (BODY.PEEK[])");
        p.send("* 5 FETCH (UID 17 BODY[] {5}\r\nwrong)\r\na3 OK done\r\n");
        p.expect("a4 UID FETCH 44 (BODY.PEEK[])");
        p.send("* 6 FETCH (UID 44 FLAGS ())\r\na4 OK done\r\n");
    }));
    ImapClient client = connect();
    auto body = uid_fetch_message(client, 42);
    ASSERT_TRUE(body.ok()) << body.error().display();
    EXPECT_EQ(*body, "right");
    auto none = uid_fetch_message(client, 43);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().display(), "parse error: no message found for UID 43");
    auto no_body = uid_fetch_message(client, 44);
    ASSERT_FALSE(no_body.ok());
    EXPECT_EQ(no_body.error().display(), "parse error: missing body in fetch response");
}

// A message fetched piece by piece: each piece asked for at the offset the last one ended, the
// answers for other UIDs passed over, until a short or empty piece; a piece longer than asked is
// a fault of the server's, and a receiver that stops ends the fetch at once.
TEST_F(ScriptedImap, AMessageInPiecesIsAskedForAtEachOffset) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 42 (BODY.PEEK[]<0.4>)");
        p.send(
            "* 3 FETCH (FLAGS (\\Seen))\r\n"
            "* 5 FETCH (UID 17 BODY[]<0> {4}\r\nnope)\r\n"
            "* 9 FETCH (UID 42 BODY[]<0> {4}\r\nabcd)\r\na2 OK done\r\n");
        p.expect("a3 UID FETCH 42 (BODY.PEEK[]<4.4>)");
        p.send("* 9 FETCH (UID 42 BODY[]<4> {4}\r\nefgh)\r\na3 OK done\r\n");
        p.expect("a4 UID FETCH 42 (BODY.PEEK[]<8.4>)");
        p.send("* 9 FETCH (UID 42 BODY[]<8> {2}\r\nij)\r\na4 OK done\r\n");
        // Exactly whole pieces: the empty one past the end (NIL here) ends it.
        p.expect("a5 UID FETCH 7 (BODY.PEEK[]<0.4>)");
        p.send("* 1 FETCH (UID 7 BODY[]<0> {4}\r\nwxyz)\r\na5 OK done\r\n");
        p.expect("a6 UID FETCH 7 (BODY.PEEK[]<4.4>)");
        p.send("* 1 FETCH (UID 7 BODY[]<4> NIL)\r\na6 OK done\r\n");
        p.expect("a7 UID FETCH 8 (BODY.PEEK[]<0.4>)");
        p.send("* 2 FETCH (UID 8 BODY[]<0> {6}\r\ntoo lo)\r\na7 OK done\r\n");
        p.expect("a8 UID FETCH 9 (BODY.PEEK[]<0.4>)");
        p.send("* 3 FETCH (UID 9 BODY[]<0> {4}\r\nstop)\r\na8 OK done\r\n");
        p.expect("a9 UID FETCH 10 (BODY.PEEK[]<0.4>)");
        p.send("a9 OK done\r\n");
    }));
    ImapClient client = connect();
    std::vector<std::string> pieces;
    auto take = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    };
    ASSERT_TRUE(uid_fetch_message_in_pieces(client, 42, 4, take));
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh", "ij"}));
    pieces.clear();
    ASSERT_TRUE(uid_fetch_message_in_pieces(client, 7, 4, take));
    EXPECT_EQ(pieces, std::vector<std::string>{"wxyz"});
    auto longer = uid_fetch_message_in_pieces(client, 8, 4, take);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().display(), "parse error: a piece of UID 8 is longer than asked");
    pieces.clear();
    ASSERT_TRUE(uid_fetch_message_in_pieces(client, 9, 4, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return false;
    }));
    EXPECT_EQ(pieces, std::vector<std::string>{"stop"});
    auto gone = uid_fetch_message_in_pieces(client, 10, 4, take);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "parse error: no message found for UID 10");
    EXPECT_TRUE(client.has_session());
}

TEST_F(ScriptedImap, BodyBatchSkipsNotificationsAndNeedsEveryBody) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 5,9 (UID BODY.PEEK[])");
        p.send(
            "* 1 FETCH (UID 5 BODY[] {3}\r\none)\r\n"
            "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n"  // a flag change for a message already answered
            "* 3 FETCH (FLAGS ())\r\n"
            "* 2 FETCH (UID 9 BODY[] {0}\r\n)\r\n"
            "a2 OK done\r\n");
        p.expect("a3 UID FETCH 1,2,3 (UID BODY.PEEK[])");
        p.send(
            "* 1 FETCH (UID 1 BODY[] {1}\r\na)\r\n* 2 FETCH (UID 2 FLAGS ())\r\n"
            "* 3 FETCH (UID 3 BODY[] {1}\r\nc)\r\na3 OK done\r\n");
    }));
    ImapClient client = connect();
    const std::uint32_t uids[] = {5, 9};
    auto bodies = uid_fetch_full_by_uids(client, uids);
    ASSERT_TRUE(bodies.ok()) << bodies.error().display();
    ASSERT_EQ(bodies->size(), 2u);
    EXPECT_EQ((*bodies)[0].body, "one");
    EXPECT_EQ((*bodies)[1].uid, 9u);
    EXPECT_EQ((*bodies)[1].body, "");
    auto missing = uid_fetch_bodies_batch(client, "1,2,3");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "parse error: missing body for UID 2");
}

// Servers report other clients' flag changes in the middle of a fetch, with the UID; a message
// outside the batch is no message of the batch missing its body.
TEST_F(ScriptedImap, BodyBatchPassesOverFlagChangesOfOtherMessages) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 5,9 (UID BODY.PEEK[])");
        p.send(
            "* 1 FETCH (UID 5 BODY[] {3}\r\none)\r\n"
            "* 7 FETCH (UID 33 FLAGS (\\Seen))\r\n"
            "* 2 FETCH (UID 9 BODY[] {3}\r\ntwo)\r\n"
            "a2 OK done\r\n");
        p.expect("a3 UID FETCH 8:* (UID BODY.PEEK[])");
        p.send(
            "* 3 FETCH (UID 3 FLAGS ())\r\n"
            "* 4 FETCH (UID 8 BODY[] {1}\r\nx)\r\n"
            "* 5 FETCH (UID 12 FLAGS ())\r\n"  // inside the range, and without its body
            "a3 OK done\r\n");
    }));
    ImapClient client = connect();
    auto bodies = uid_fetch_bodies_batch(client, "5,9");
    ASSERT_TRUE(bodies.ok()) << bodies.error().display();
    ASSERT_EQ(bodies->size(), 2u);
    EXPECT_EQ((*bodies)[0].uid, 5u);
    EXPECT_EQ((*bodies)[1].body, "two");
    auto open_range = uid_fetch_bodies_batch(client, "8:*");
    ASSERT_FALSE(open_range.ok());
    EXPECT_EQ(open_range.error().display(), "parse error: missing body for UID 12");
}

TEST_F(ScriptedImap, ChangedFlagsFallBackWhenTheServerRefusesTheModifier) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID FETCH 1:* (FLAGS) (CHANGEDSINCE 12345)");
        p.send("a2 BAD Unknown FETCH modifier\r\n");
        p.expect("a3 UID FETCH 1:* (UID FLAGS)");
        p.send("* 1 FETCH (UID 4 FLAGS (\\Seen \\SEEN))\r\n* 2 FETCH (FLAGS ())\r\na3 OK done\r\n");
    }));
    ImapClient client = connect();
    auto flags = uid_fetch_changed_flags(client, 12345);
    ASSERT_TRUE(flags.ok()) << flags.error().display();
    ASSERT_EQ(flags->size(), 1u);
    EXPECT_EQ((*flags)[0].uid, 4u);
    EXPECT_EQ((*flags)[0].flags, (std::vector<std::string>{"Seen", "Custom(\"\\\\SEEN\")"}));
}

TEST_F(ScriptedImap, SelectReportsTheLastValues) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 SELECT \"a \\\"quoted\\\" \\\\ name\"");
        p.send(
            "* 3 EXISTS\r\n* 42 EXISTS\r\n* OK [UIDVALIDITY 4242] x\r\n* OK [HIGHESTMODSEQ 12345] "
            "x\r\n"
            "a2 OK [READ-WRITE] done\r\n");
        p.expect("a3 SELECT \"Empty\"");
        p.send("a3 OK done\r\n");
        p.expect("a4 SELECT \"Nope\"");
        p.send("a4 NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n");
    }));
    ImapClient client = connect();
    auto m = select_folder(client, "a \"quoted\" \\ name");
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_EQ(m->exists, 42u);
    EXPECT_EQ(m->uid_validity, 4242u);
    EXPECT_EQ(m->highest_modseq, 12345u);
    auto empty = select_folder(client, "Empty");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->exists, 0u);
    EXPECT_EQ(empty->uid_validity, 0u);
    EXPECT_FALSE(empty->highest_modseq);
    auto nope = select_folder(client, "Nope");
    ASSERT_FALSE(nope.ok());
    EXPECT_EQ(nope.error().display(),
              "protocol error: no response: [NONEXISTENT] Mailbox doesn't exist: Nope");
    auto refused = select_folder(client, "two\nlines");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "validate: invalid character in input: '\n'");
    EXPECT_TRUE(client.has_session());
}

TEST_F(ScriptedImap, SearchesMergeAndCount) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 SEARCH UNSEEN");
        p.send("* SEARCH 1 4\r\n* SEARCH 4 9\r\na2 OK done\r\n");
        p.expect("a3 UID SEARCH HEADER Message-ID \"<a b\\\"c@x>\"");
        p.send("* SEARCH 17 12\r\na3 OK done\r\n");
        p.expect("a4 UID SEARCH HEADER Message-ID \"<none@x>\"");
        p.send("* SEARCH\r\na4 OK done\r\n");
    }));
    ImapClient client = connect();
    EXPECT_EQ(*search_unseen_count(client), 3u);
    EXPECT_EQ(*uid_search_message_id(client, "<a b\"c@x>"), std::optional<std::uint32_t>(17));
    EXPECT_EQ(*uid_search_message_id(client, "<none@x>"), std::nullopt);
    auto refused = uid_search_message_id(client, "<a\r\nb>");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "validate: invalid character in input: '\n'");
}

// The work handed to SEARCH UNSEEN runs while its answer is on the way: after the command has
// reached the server, before the answer is read (the script answers only once the work ran),
// without its time counting against the command's limit, and not at all when there is no
// session to send the command on.
TEST_F(ScriptedImap, SearchUnseenRunsItsWorkWhileTheAnswerComes) {
    std::atomic<bool> command_in{false}, work_ran{false}, answered_after_work{false};
    serve(logged_in([&](Peer& p) {
        p.expect("a2 SEARCH UNSEEN");
        command_in = true;
        answered_after_work = eventually([&] { return work_ran.load(); }, 1500ms);
        p.send("* SEARCH 2 3\r\na2 OK done\r\n");
        p.expect("a3 SEARCH UNSEEN");
        p.send("* SEARCH 2 3\r\na3 OK done\r\n");
        p.close();
    }));
    ImapClient client = connect();
    bool server_had_command = false;
    int runs = 0;
    auto count = search_unseen_count(client, 300ms, [&] {
        ++runs;
        server_had_command = eventually([&] { return command_in.load(); }, 1500ms);
        // Longer than the limit on the real clock the command's limit runs on.
        std::this_thread::sleep_for(400ms);
        work_ran = true;
    });
    ASSERT_TRUE(count.ok()) << count.error().display();
    EXPECT_EQ(*count, 2u);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(server_had_command);
    EXPECT_TRUE(answered_after_work);

    // Without a session the command is not sent and the work does not run.
    ASSERT_TRUE(search_unseen_count(client).ok());
    ASSERT_FALSE(search_unseen_count(client).ok());  // the server closed: the session goes
    ASSERT_FALSE(client.has_session());
    auto none = search_unseen_count(client, std::nullopt, [&] { ++runs; });
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().display(), "protocol error: session unavailable (idle in progress?)");
    EXPECT_EQ(runs, 1);
}

TEST_F(ScriptedImap, CapabilitiesAreAskedEachTime) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 CAPABILITY");
        p.send("* CAPABILITY IMAP4rev1 IDLE\r\n* CAPABILITY MOVE X-GM-EXT-1\r\na2 OK done\r\n");
        p.expect("a3 CAPABILITY");
        p.send("a3 NO not now\r\n");
    }));
    ImapClient client = connect();
    auto first = imap_capabilities(client);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->idle && first->move && first->gmail_extensions);
    EXPECT_FALSE(first->namespace_);
    auto second = imap_capabilities(client);
    ASSERT_TRUE(second.ok());  // NO without any CAPABILITY line: every field false
    EXPECT_EQ(*second, ImapCapabilities{});
}

// A server that ends the stream between responses has answered as far as it went; one that
// stops inside a response has cut the answer off, and what came of it cannot be trusted.
TEST_F(ScriptedImap, CapabilitiesAcceptOnlyACleanClose) {
    struct Case {
        const char* name;
        std::string answer;  // sent after the command, then the connection closes
        bool ok;
    };
    const Case cases[] = {
        {"between responses", "* CAPABILITY IMAP4rev1 IDLE\r\n* CAPABILITY MOVE\r\n", true},
        {"before any answer", "", true},
        {"inside a line", "* CAPABILITY IMAP4rev1 IDLE\r\n* CAPABILITY MOVE NAMESP", false},
        {"before the last LF", "* CAPABILITY IMAP4rev1 IDLE MOVE\r", false},
        {"inside a literal", "* CAPABILITY IMAP4rev1 IDLE\r\n* CAPABILITY {4}\r\nMO", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(logged_in([&c](Peer& p) {
            p.expect("a2 CAPABILITY");
            if (!c.answer.empty()) p.send(c.answer);
            p.close();
        }));
        ImapClient client = connect();
        auto caps = imap_capabilities(client);
        if (c.ok) {
            ASSERT_TRUE(caps.ok()) << caps.error().display();
            ImapCapabilities expected;
            expected.idle = expected.move = !c.answer.empty();
            EXPECT_EQ(*caps, expected);
        } else {
            ASSERT_FALSE(caps.ok());
            EXPECT_EQ(caps.error().display(), "protocol error: connection lost");
        }
        server_.reset();
    }
}

TEST_F(ScriptedImap, FolderListAndNamespace) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 LIST \"\" *");
        p.send(
            "* LIST (\\HasNoChildren) \"/\" inbox\r\n"
            "* LIST (\\Noselect \\Trash) \"/\" Bin\r\n"
            "* LIST (\\HasNoChildren \\Sent) \"/\" \"Mail/Sent Items\"\r\n"
            "* LIST () \"/\" \"Release 1.5\"\r\n"
            "* LIST () \".\" INBOX.Entw&APw-rfe\r\n"
            "a2 OK done\r\n");
        p.expect("a3 LIST \"\" *");
        p.send("* LIST () \"/\" A\r\na3 NO [SERVERBUG] trouble\r\n");
        p.expect("a4 NAMESPACE");
        p.send("* NAMESPACE ((\"\" \"/\")) NIL ((\"Public/\" \"/\"))\r\na4 OK done\r\n");
        p.expect("a5 NAMESPACE");
        p.send("a5 BAD Unknown command\r\n");
    }));
    ImapClient client = connect();
    auto folders = imap_list_folders(client);
    ASSERT_TRUE(folders.ok()) << folders.error().display();
    ASSERT_EQ(folders->size(), 5u);
    EXPECT_EQ((*folders)[0].path, "INBOX");
    EXPECT_TRUE((*folders)[1].no_select);
    EXPECT_EQ((*folders)[1].special, SpecialFolder::Trash);
    EXPECT_EQ((*folders)[2].name, "Sent Items");
    EXPECT_EQ((*folders)[2].special, SpecialFolder::Sent);
    EXPECT_EQ((*folders)[3].name, "Release 1.5");  // the listed delimiter is "/", not "."
    EXPECT_EQ((*folders)[4].name, "Entw\xc3\xbcrfe");
    auto refused = imap_list_folders(client);
    ASSERT_FALSE(refused.ok());  // never a partial list
    EXPECT_EQ(refused.error().text(), "no response: [SERVERBUG] trouble");
    auto ns = imap_namespace(client);
    ASSERT_TRUE(ns.ok());
    EXPECT_EQ(ns->personal, (std::vector<NamespaceEntry>{{"", "/"}}));
    EXPECT_EQ(ns->shared, (std::vector<NamespaceEntry>{{"Public/", "/"}}));
    auto bad = imap_namespace(client);
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(*bad, NamespaceInfo{});
}

TEST_F(ScriptedImap, CreateDeleteRename) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 CREATE \"Entw&APw-rfe\"");
        p.send("a2 NO [ALREADYEXISTS] Mailbox already exists\r\n");
        p.expect("a3 DELETE \"Entw&APw-rfe\"");
        p.send("a3 OK done\r\n");
        p.expect("a4 RENAME \"Old\" \"Neu&APw-\"");
        p.send("a4 NO [CANNOT] Cannot rename\r\n");
        p.expect("a5 RENAME \"Old\" \"New\"");
        p.send("a5 OK done\r\n");
    }));
    ImapClient client = connect();
    auto created = imap_create_folder(client, "Entw\xc3\xbcrfe");
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().display(),
              "protocol error: CREATE failed: no response: [ALREADYEXISTS] Mailbox already exists");
    EXPECT_TRUE(imap_delete_folder(client, "Entw&APw-rfe").ok());  // stored path, sent as it is
    EXPECT_EQ(*imap_rename_folder(client, "Old", "Neu\xc3\xbc"), RenameOutcome::Rejected);
    EXPECT_EQ(*imap_rename_folder(client, "Old", "New"), RenameOutcome::Renamed);
}

// A refused CREATE carries the server's response code, upper-cased as the grammar reads it
// (codes are atoms, in any letter case), and what the refusal says of the mailbox is read from
// that code: a refusal with another code says something else whatever its words; only a server
// that gives no code is taken at its words.
TEST_F(ScriptedImap, ARefusalCarriesItsResponseCode) {
    struct Case {
        const char* reply;
        const char* code;
        bool exists;
        bool missing;
    };
    static const Case cases[] = {
        {"NO [ALREADYEXISTS] Mailbox already exists", "ALREADYEXISTS", true, false},
        {"no [alreadyexists] It is there", "ALREADYEXISTS", true, false},
        {"NO Mailbox already exists", "", true, false},
        {"NO [NOPERM] Mailbox already exists for another user", "NOPERM", false, false},
        {"NO [NONEXISTENT] Gone already", "NONEXISTENT", false, true},
        {"NO [SERVERBUG] Mailbox not found in the index", "SERVERBUG", false, false},
        {"NO Mailbox doesn't exist", "", false, true},
        {"BAD Error in IMAP command", "", false, false},
    };
    serve(logged_in([](Peer& p) {
        int tag = 2;
        for (const Case& c : cases) {
            p.expect("a" + std::to_string(tag) + " CREATE \"X\"");
            p.send("a" + std::to_string(tag) + " " + c.reply + "\r\n");
            ++tag;
        }
    }));
    ImapClient client = connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto created = imap_create_folder(client, "X");
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().response_code(), c.code);
        EXPECT_EQ(says_mailbox_exists(created.error()), c.exists);
        EXPECT_EQ(says_mailbox_missing(created.error()), c.missing);
        EXPECT_NE(created.error().text().find(c.reply + 3), std::string::npos)
            << "the server's words stay in the text";
    }
}

// Only a server that says, by its response code, that it cannot or may not rename the mailbox
// sends the caller to the fallback (create, copy, delete); the words of any other refusal decide
// nothing, so a passing trouble never has mail carried between folders.
TEST_F(ScriptedImap, RenameFallsBackOnlyOnTheServersResponseCode) {
    struct Case {
        const char* answer;
        bool rejected;
    } cases[] = {
        {"NO [CANNOT] Cannot rename", true},
        {"NO [NOPERM] Permission denied", true},
        {"NO [SERVERBUG] Rename not supported right now", false},
        {"NO [INUSE] permission store locked", false},
        {"NO Rename not supported", false},
        {"BAD [CANNOT] Cannot rename", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        serve(logged_in([&](Peer& p) {
            p.expect("a2 RENAME \"Old\" \"New\"");
            p.send(std::string("a2 ") + c.answer + "\r\n");
        }));
        ImapClient client = connect();
        auto renamed = imap_rename_folder(client, "Old", "New");
        if (c.rejected) {
            ASSERT_TRUE(renamed.ok()) << renamed.error().display();
            EXPECT_EQ(*renamed, RenameOutcome::Rejected);
        } else {
            ASSERT_FALSE(renamed.ok());
            EXPECT_EQ(renamed.error().kind(), ImapError::Kind::Protocol);
            EXPECT_NE(renamed.error().text().find(c.answer + 3), std::string::npos);
        }
        server_.reset();
    }
}

TEST_F(ScriptedImap, MoveFallbackExpungesOnlyTheMovedUidsWithUidplus) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 UID MOVE 3,5 \"Entw&APw-rfe\"");
        p.send("a2 OK done\r\n");
        p.expect("a3 UID COPY 3,5 \"Arch \\\"iv\\\"\"");
        p.send("a3 OK [COPYUID 1 3,5 10:11] done\r\n");
        p.expect("a4 UID STORE 3,5 +FLAGS (\\Deleted)");
        p.send(
            "* 1 FETCH (UID 3 FLAGS (\\Deleted))\r\n* 2 FETCH (UID 5 FLAGS (\\Deleted))\r\na4 OK "
            "done\r\n");
        p.expect("a5 UID EXPUNGE 3,5");
        p.send("* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na5 OK done\r\n");
        p.expect("a6 UID STORE 9 +FLAGS (\\Deleted)");
        p.send("a6 OK done\r\n");
        p.expect("a7 UID EXPUNGE 9");
        p.send("a7 NO expunge failed\r\n");
    }));
    ImapClient client = connect();
    EXPECT_TRUE(uid_move_with_fallback(client, "3,5", "Entw&APw-rfe", true).ok());
    EXPECT_TRUE(uid_move_with_fallback(client, "3,5", "Arch \"iv\"", false).ok());
    auto deleted = delete_message_by_uid(client, 9);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().text(), "EXPUNGE failed: no response: expunge failed");
}

// Without UIDPLUS the plain EXPUNGE would also take the messages another client only marked
// \Deleted: their marks are lifted for it and set again, so only ours go. With none marked, the
// EXPUNGE follows at once.
TEST_F(ScriptedImap, WithoutUidplusTheDeleteExpungesOnlyItsOwnMessages) {
    serve(logged_in(
        [](Peer& p) {
            p.expect("a2 CAPABILITY");
            p.send("* CAPABILITY IMAP4rev1 IDLE\r\na2 OK done\r\n");
            p.expect("a3 UID STORE 9 +FLAGS (\\Deleted)");
            p.send("a3 OK done\r\n");
            p.expect("a4 UID SEARCH DELETED NOT UID 9");
            p.send("* SEARCH 6 2 5\r\na4 OK done\r\n");
            p.expect("a5 UID STORE 2,5:6 -FLAGS.SILENT (\\Deleted)");
            p.send("a5 OK done\r\n");
            p.expect("a6 EXPUNGE");
            p.send("* 4 EXPUNGE\r\na6 OK done\r\n");
            p.expect("a7 UID STORE 2,5:6 +FLAGS.SILENT (\\Deleted)");
            p.send("a7 OK done\r\n");
            p.expect("a8 UID STORE 3,4 +FLAGS (\\Deleted)");
            p.send("a8 OK done\r\n");
            p.expect("a9 UID SEARCH DELETED NOT UID 3,4");
            p.send("* SEARCH\r\na9 OK done\r\n");
            p.expect("a10 EXPUNGE");
            p.send("* 3 EXPUNGE\r\n* 3 EXPUNGE\r\na10 OK done\r\n");
            p.expect("a11 UID COPY 1:* \"New\"");
            p.send("a11 NO [TRYCREATE] no such mailbox\r\n");
        },
        "a1 OK Logged in\r\n"));
    ImapClient client = connect();
    EXPECT_TRUE(imap_capabilities(client).ok());
    EXPECT_TRUE(delete_message_by_uid(client, 9).ok());
    EXPECT_TRUE(delete_messages_by_uids(client, "3,4").ok());
    auto moved = uid_move_with_fallback(client, "1:*", "New", false);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().text(), "UID COPY failed: no response: [TRYCREATE] no such mailbox");
}

// The four roads that mark messages \Deleted and expunge name the failing step the same way: a
// refused STORE by its command, a STORE or EXPUNGE whose answers were cut off by "collect".
TEST_F(ScriptedImap, DeletionStepsNameTheirFailures) {
    struct Road {
        const char* name;
        std::function<ImapResult<void>(ImapClient&)> run;
        std::string copy;  // the command before the STORE, if any
        std::string store;
        std::string expunge;
        std::string refused_store;  // the text before a refused STORE's failure
    };
    const Road roads[] = {
        {"move without MOVE",
         [](ImapClient& c) { return uid_move_with_fallback(c, "3,5", "Archive", false); },
         "UID COPY 3,5 \"Archive\"", "UID STORE 3,5 +FLAGS (\\Deleted)", "UID EXPUNGE 3,5",
         "STORE \\Deleted failed: "},
        {"one message", [](ImapClient& c) { return delete_message_by_uid(c, 9); }, "",
         "UID STORE 9 +FLAGS (\\Deleted)", "UID EXPUNGE 9", "STORE \\Deleted failed: "},
        {"a UID set", [](ImapClient& c) { return delete_messages_by_uids(c, "4,6"); }, "",
         "UID STORE 4,6 +FLAGS (\\Deleted)", "UID EXPUNGE 4,6", "STORE \\Deleted failed: "},
        {"the whole mailbox", [](ImapClient& c) { return delete_all_messages(c); }, "",
         "STORE 1:* +FLAGS (\\Deleted)", "EXPUNGE", "STORE \\Deleted on 1:* failed: "},
    };
    enum class Server { RefusesStore, ClosesAfterStore, ClosesInStoreAnswer, ClosesAfterExpunge };
    const std::pair<Server, std::string> outcomes[] = {
        {Server::RefusesStore, "no response: [READ-ONLY] read-only"},
        {Server::ClosesAfterStore, "STORE collect failed: connection lost"},
        {Server::ClosesInStoreAnswer, "STORE collect failed: connection lost"},
        {Server::ClosesAfterExpunge, "EXPUNGE collect failed: connection lost"},
    };
    for (const Road& road : roads) {
        for (const auto& [server, text] : outcomes) {
            SCOPED_TRACE(wf::fmt("{}, outcome {}", road.name, static_cast<int>(server)));
            serve(logged_in([&road, server = server](Peer& p) {
                if (!road.copy.empty()) {
                    std::string tag = p.expect_command(road.copy);
                    p.send(tag + " OK [COPYUID 1 3,5 10:11] done\r\n");
                }
                std::string tag = p.expect_command(road.store);
                switch (server) {
                    case Server::RefusesStore:
                        p.send(tag + " NO [READ-ONLY] read-only\r\n");
                        return;
                    case Server::ClosesAfterStore:
                        p.close();
                        return;
                    case Server::ClosesInStoreAnswer:
                        p.send("* 1 FETCH (UID 3 FLAGS (\\Deleted))\r\n* 2 FETCH (UID");
                        p.close();
                        return;
                    case Server::ClosesAfterExpunge:
                        p.send("* 1 FETCH (FLAGS (\\Deleted))\r\n" + tag + " OK done\r\n");
                        p.expect_command(road.expunge);
                        p.close();
                        return;
                }
            }));
            ImapClient client = connect();
            auto result = road.run(client);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), ImapError::Kind::Protocol);
            const std::string expected =
                server == Server::RefusesStore ? road.refused_store + text : text;
            EXPECT_EQ(result.error().text(), expected);
            // A refused STORE leaves the session usable; a lost connection does not.
            EXPECT_EQ(client.has_session(), server == Server::RefusesStore);
            server_.reset();  // joins the script before the next case
        }
    }
}

TEST_F(ScriptedImap, AppendRefusedBeforeTheLiteralSendsNoBytes) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 APPEND \"Nope\" (\\Seen) {16}");
        p.send("a2 NO [TRYCREATE] Mailbox doesn't exist\r\n");
        p.expect("a3 CAPABILITY");  // the next line is a new command, not the message
        p.send("a3 OK done\r\n");
    }));
    ImapClient client = connect();
    auto appended = append_message(client, "Nope", "(\\Seen)", "Subject: x\r\n\r\nhi");
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().display(),
              "protocol error: APPEND failed: could not append mail to mailbox");
    EXPECT_TRUE(client.has_session());
    EXPECT_TRUE(imap_capabilities(client).ok());
}

TEST_F(ScriptedImap, AppendTakesTheUidFromAppenduid) {
    const std::string message = "Message-ID: <m1@x>\r\nSubject: x\r\n\r\nhi";
    serve(logged_in([&](Peer& p) {
        p.expect("a2 APPEND \"Entw&APw-rfe\" (\\Draft \\Seen) {" + std::to_string(message.size()) +
                 "}");
        p.send("+ Ready for literal data\r\n");
        std::string got = p.read_bytes(message.size());
        if (got != message) ADD_FAILURE() << "literal: " << got;
        p.expect("");
        p.send("a2 OK [APPENDUID 1 77] Append completed.\r\n");
        p.expect("a3 SELECT \"Entw&APw-rfe\"");
        p.send("* 9 EXISTS\r\na3 OK done\r\n");
    }));
    ImapClient client = connect();
    auto appended = append_message(client, "Entw&APw-rfe", "(\\Draft \\Seen)", message);
    ASSERT_TRUE(appended.ok()) << appended.error().display();
    EXPECT_EQ(*appended, std::optional<std::uint32_t>(77));
}

TEST_F(ScriptedImap, AppendWithoutUidplusFindsTheMessageByItsMessageId) {
    const std::string message = "From: a@b\r\nMessage-ID:\r\n <m2@x>\r\n\r\nbody";
    serve(logged_in([&](Peer& p) {
        p.expect_command("APPEND \"Sent\" (\\Seen) {" + std::to_string(message.size()) + "}");
        p.send("+ go\r\n");
        p.read_bytes(message.size());
        p.expect("");
        p.send("a2 OK Append completed.\r\n");
        p.expect("a3 SELECT \"Sent\"");
        p.send("* 9 EXISTS\r\na3 OK done\r\n");
        p.expect("a4 UID SEARCH HEADER Message-ID \"<m2@x>\"");
        p.send("* SEARCH 7\r\na4 OK done\r\n");
        p.expect_command("APPEND \"Sent\" (\\Seen) {12}");
        p.send("+ go\r\n");
        p.read_bytes(12);
        p.expect("");
        p.send("a5 OK Append completed.\r\n");
        p.expect("a6 SELECT \"Sent\"");
        p.send("a6 OK done\r\n");
    }));
    ImapClient client = connect();
    auto appended = append_message(client, "Sent", "(\\Seen)", message);
    ASSERT_TRUE(appended.ok()) << appended.error().display();
    EXPECT_EQ(*appended, std::optional<std::uint32_t>(7));  // not the newest message, 9
    auto no_id = append_message(client, "Sent", "(\\Seen)", "Subject: x\r\n");
    ASSERT_TRUE(no_id.ok());
    EXPECT_EQ(*no_id, std::nullopt);
}

TEST_F(ScriptedImap, AppendRefusedAfterTheLiteral) {
    serve(logged_in([](Peer& p) {
        p.expect_command("APPEND \"Sent\" (\\Seen) {0}");
        p.send("+ go\r\n");
        p.expect("");
        p.send("a2 NO [OVERQUOTA] Quota exceeded\r\n");
    }));
    ImapClient client = connect();
    auto appended = append_message(client, "Sent", "(\\Seen)", "");
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().text(), "APPEND failed: no response: [OVERQUOTA] Quota exceeded");
}

// ---- IDLE ---------------------------------------------------------------------------------------

TEST_F(ScriptedImap, ExistsBeforeTheContinuationIsNewMail) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 IDLE");
        p.send("* 4 EXISTS\r\n+ idling\r\n");
        p.expect("DONE");
        p.send("a2 OK IDLE terminated\r\n");
        p.expect("a3 IDLE");
        p.send("+ idling\r\n* OK Still here\r\n");
        p.expect("DONE");
        p.send("a3 OK IDLE terminated\r\n");
    }));
    ImapClient client = connect();
    auto start = std::chrono::steady_clock::now();
    auto first = imap_idle(client, std::chrono::minutes(25));
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(*first, IdleEvent::NewMail);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(client.has_session());
    auto second = imap_idle(client, 300ms);  // a keep-alive restarts the clock, then time runs out
    ASSERT_TRUE(second.ok()) << second.error().display();
    EXPECT_EQ(*second, IdleEvent::Timeout);
    EXPECT_TRUE(client.has_session());
}

TEST_F(ScriptedImap, IdleEventsAndAFailedDone) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 IDLE");
        p.send("+ idling\r\n");
        // The client has no mark of its wait begun: a real moment for the news to come within it.
        std::this_thread::sleep_for(100ms);
        p.send("* 7 EXPUNGE\r\n");
        p.expect("DONE");
        p.send("a2 OK done\r\n");
        p.expect("a3 IDLE");
        p.send("+ idling\r\n* 3 EXISTS\r\n");
        p.expect("DONE");
        p.send("a3 BAD no\r\n");
    }));
    ImapClient client = connect();
    EXPECT_EQ(*imap_idle(client, 5s), IdleEvent::MailboxChanged);
    auto failed = imap_idle(client, 5s);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "idle error: failed to exit IDLE: bad response: no");
    EXPECT_FALSE(client.has_session());
    auto again = imap_idle(client, 5s);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().display(), "idle error: session unavailable (idle in progress?)");
}

// The wait runs out while half a line has arrived: DONE still goes out on the live connection,
// the rest of the line is read in step, and the client carries on.
TEST_F(ScriptedImap, IdleTimingOutMidLineStillEndsWithDone) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 IDLE");
        p.send("+ idling\r\n");
        p.send("* 5 EXI");  // its own TLS record; the rest comes only after DONE
        p.expect("DONE");
        p.send("STS\r\na2 OK IDLE terminated\r\n");
        p.expect("a3 UID SEARCH ALL");
        p.send("* SEARCH 1 5\r\na3 OK done\r\n");
    }));
    ImapClient client = connect();
    auto start = std::chrono::steady_clock::now();
    auto r = imap_idle(client, 300ms);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, IdleEvent::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(client.has_session());
    auto all = uid_search_all(client);
    ASSERT_TRUE(all.ok()) << all.error().display();
    EXPECT_EQ(*all, (std::vector<std::uint32_t>{1, 5}));
}

TEST_F(ScriptedImap, IdleEndedByTheServerNeedsNoDone) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 IDLE");
        p.send("+ idling\r\na2 OK IDLE terminated (timeout)\r\n");
        p.read_line(500ms);  // nothing more should come: no DONE for an IDLE that is over
    }));
    ImapClient client = connect();
    auto r = imap_idle(client, 5s);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, IdleEvent::Timeout);
    ASSERT_TRUE(client.has_session());
    EXPECT_TRUE(eventually([&] { return server_->idle(); }, 3s)) << "the script did not end";
    EXPECT_EQ(received(), (std::vector<std::string>{"a1 LOGIN \"user\" \"secret\"", "a2 IDLE"}));
}

TEST_F(ScriptedImap, IdleRefusedByTheServer) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 IDLE");
        p.send("a2 BAD Unknown command\r\n");
    }));
    ImapClient client = connect();
    auto r = imap_idle(client, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "idle error: failed to initialize IDLE: bad response: Unknown command");
    EXPECT_FALSE(client.has_session());
}

TEST_F(ScriptedImap, InterruptEndsAWaitFromAnotherThread) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 IDLE");
        p.send("+ idling\r\n");
        p.wait_closed(5s);
    }));
    testing::LogCapture logs("wrenfold=debug");
    ImapClient client = connect();
    auto interrupter = client.interrupter();
    std::thread stopper([&] {
        EXPECT_TRUE(waits_in_idle(logs));
        interrupter.interrupt();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = imap_idle(client, std::chrono::minutes(25));
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ImapError::Kind::Idle);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(client.has_session());
}

TEST_F(ScriptedImap, IdIsSentAndItsOutcomeDropped) {
    serve(logged_in([](Peer& p) {
        p.expect("a2 ID (\"name\" \"Wrenfold\" \"version\" \"0.1\")");
        p.send("a2 BAD no ID here\r\n");
    }));
    ImapClient client = connect();
    imap_send_id(client);
    EXPECT_TRUE(client.has_session());
}

// ---- log lines ----------------------------------------------------------------------------------

// Every step's log line, as operators and their tools read it, in one scripted session.
TEST_F(ScriptedImap, EveryStepWritesItsLogLine) {
    testing::TempDir log_dir;
    log::SinkOptions sink;
    sink.log_dir = log_dir.path();
    sink.filter = *log::Filter::parse("wrenfold_imap::client=debug");
    ASSERT_TRUE(log::install(std::move(sink)));
    struct Uninstall {
        ~Uninstall() { log::shutdown(); }
    } uninstall;

    const std::string message = "Subject: x\r\n\r\nhi";
    serve(logged_in([&](Peer& p) {
        p.expect("a2 CAPABILITY");
        p.send("* CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS AUTH=PLAIN\r\na2 OK done\r\n");
        p.expect("a3 ID (\"name\" \"Wrenfold\" \"version\" \"0.1\")");
        p.send("* ID NIL\r\na3 OK done\r\n");
        p.expect("a4 LIST \"\" *");
        p.send(
            "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Sent) \"/\" Sent\r\na4 OK done\r\n");
        p.expect("a5 NAMESPACE");
        p.send("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\na5 OK done\r\n");
        p.expect("a6 CREATE \"Entw&APw-rfe\"");
        p.send("a6 OK done\r\n");
        p.expect("a7 DELETE \"Entw&APw-rfe\"");
        p.send("a7 OK done\r\n");
        p.expect("a8 SELECT \"INBOX\"");
        p.send(
            "* 42 EXISTS\r\n* OK [UIDVALIDITY 4242] ok\r\n* OK [HIGHESTMODSEQ 12345] ok\r\n"
            "a8 OK [READ-WRITE] done\r\n");
        p.expect("a9 IDLE");
        p.send("+ idling\r\n* 43 EXISTS\r\n");
        p.expect("DONE");
        p.send("a9 OK done\r\n");
        p.expect("a10 UID FETCH 5:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send("* 1 FETCH (UID 5 FLAGS () BODY[HEADER] {4}\r\nA: b)\r\na10 OK done\r\n");
        p.expect("a11 FETCH 1:2 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send("a11 OK done\r\n");
        p.expect("a12 UID FETCH 5,9 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        p.send("a12 OK done\r\n");
        p.expect("a13 UID FETCH 5 (UID BODY.PEEK[])");
        p.send("* 1 FETCH (UID 5 BODY[] {2}\r\nhi)\r\na13 OK done\r\n");
        p.expect("a14 UID FETCH 5,9 (UID BODY.PEEK[])");
        p.send("a14 OK done\r\n");
        p.expect("a15 UID FETCH 5 (BODY.PEEK[])");
        p.send("* 1 FETCH (UID 5 BODY[] {2}\r\nhi)\r\na15 OK done\r\n");
        p.expect("a16 UID FETCH 1:* (UID FLAGS)");
        p.send("* 1 FETCH (UID 5 FLAGS (\\Seen))\r\na16 OK done\r\n");
        p.expect("a17 UID STORE 42 +FLAGS (\\Seen)");
        p.send("a17 OK done\r\n");
        p.expect("a18 STORE 1:* -FLAGS (\\Seen)");
        p.send("a18 OK done\r\n");
        p.expect("a19 UID MOVE 5 \"Sent\"");
        p.send("a19 OK done\r\n");
        p.expect("a20 UID COPY 6 \"Sent\"");
        p.send("a20 OK done\r\n");
        p.expect("a21 UID STORE 6 +FLAGS (\\Deleted)");
        p.send("a21 OK done\r\n");
        p.expect("a22 UID EXPUNGE 6");
        p.send("a22 OK done\r\n");
        p.expect("a23 UID STORE 7 +FLAGS (\\Deleted)");
        p.send("a23 OK done\r\n");
        p.expect("a24 UID EXPUNGE 7");
        p.send("a24 OK done\r\n");
        p.expect("a25 APPEND \"Sent\" (\\Seen) {" + std::to_string(message.size()) + "}");
        p.send("+ go ahead\r\n");
        p.read_bytes(message.size());
        p.expect("");
        p.send("a25 OK [APPENDUID 1 77] done\r\n");
        p.expect("a26 SELECT \"Sent\"");
        p.send("a26 OK done\r\n");
        p.expect("a27 LOGOUT");
        p.send("* BYE bye\r\na27 OK done\r\n");
    }));
    ImapClient client = connect();
    const std::uint32_t two[] = {5, 9};
    ASSERT_TRUE(imap_capabilities(client).ok());
    imap_send_id(client);
    ASSERT_TRUE(imap_list_folders(client).ok());
    ASSERT_TRUE(imap_namespace(client).ok());
    ASSERT_TRUE(imap_create_folder(client, "Entw\xc3\xbcrfe").ok());
    ASSERT_TRUE(imap_delete_folder(client, "Entw&APw-rfe").ok());
    ASSERT_TRUE(select_folder(client, "INBOX").ok());
    ASSERT_EQ(*imap_idle(client, 1500s), IdleEvent::NewMail);
    ASSERT_TRUE(uid_fetch_headers(client, "5:*").ok());
    ASSERT_TRUE(fetch_headers(client, "1:2").ok());
    ASSERT_TRUE(uid_fetch_headers_by_uids(client, two).ok());
    ASSERT_TRUE(uid_fetch_bodies_batch(client, "5").ok());
    ASSERT_TRUE(uid_fetch_full_by_uids(client, two).ok());
    ASSERT_TRUE(uid_fetch_message(client, 5).ok());
    ASSERT_TRUE(uid_fetch_flags_all(client).ok());
    ASSERT_TRUE(uid_store_flags(client, 42, "+FLAGS (\\Seen)").ok());
    ASSERT_TRUE(store_flags_all(client, "-FLAGS (\\Seen)").ok());
    ASSERT_TRUE(uid_move_with_fallback(client, "5", "Sent", true).ok());
    ASSERT_TRUE(uid_move_with_fallback(client, "6", "Sent", false).ok());
    ASSERT_TRUE(delete_message_by_uid(client, 7).ok());
    ASSERT_TRUE(append_message(client, "Sent", "(\\Seen)", message).ok());
    ASSERT_TRUE(imap_logout(client).ok());

    log::flush();
    std::string written;
    for (const auto& e : std::filesystem::directory_iterator(log_dir.path()))
        written += testing::read_file(e.path());
    const std::string port = std::to_string(server_->port());
    const std::string lines[] = {
        "INFO wrenfold_imap::client: IMAP connecting to localhost:" + port + " (user: user)",
        "DEBUG wrenfold_imap::client: IMAP TCP connected to localhost:" + port,
        "DEBUG wrenfold_imap::client: IMAP TLS established with localhost",
        "DEBUG wrenfold_imap::client: IMAP greeting: * OK ready",
        "DEBUG wrenfold_imap::client: IMAP authenticating via password as user",
        "INFO wrenfold_imap::client: IMAP session established for user (localhost:" + port + ")",
        "DEBUG wrenfold_imap::client: server capabilities: IDLE=true CONDSTORE=false "
        "QRESYNC=false MOVE=true COMPRESS=false SORT=false THREAD=false NAMESPACE=false "
        "ID=false ESEARCH=false LITERAL+=false SASL-IR=false SPECIAL-USE=false GMAIL=false",
        "DEBUG wrenfold_imap::client: Sent ID command",
        "DEBUG wrenfold_imap::client: listed 2 folders",
        "DEBUG wrenfold_imap::client: NAMESPACE: NamespaceInfo { personal: [NamespaceEntry { "
        "prefix: \"\", delimiter: Some('/') }], other_users: [], shared: [] }",
        "INFO wrenfold_imap::client: Created mailbox 'Entw\xc3\xbcrfe'",
        "INFO wrenfold_imap::client: Deleted mailbox 'Entw&APw-rfe'",
        "DEBUG wrenfold_imap::client: selected folder 'INBOX' with 42 messages "
        "(UIDVALIDITY=4242, HIGHESTMODSEQ=Some(12345))",
        "DEBUG wrenfold_imap::client: IDLE started, waiting up to 1500s",
        "DEBUG wrenfold_imap::client: IDLE: new mail (EXISTS)",
        "DEBUG wrenfold_imap::client: IDLE completed with event: NewMail",
        "DEBUG wrenfold_imap::client: uid_fetch headers for 1 messages",
        "DEBUG wrenfold_imap::client: fetched headers for 0 messages",
        "DEBUG wrenfold_imap::client: uid_fetch_headers_by_uids: 0 messages",
        "DEBUG wrenfold_imap::client: uid_fetch_bodies_batch: 1 messages",
        "DEBUG wrenfold_imap::client: uid_fetch_full_by_uids: 0 messages",
        "DEBUG wrenfold_imap::client: fetched full message UID 5 (2 bytes)",
        "DEBUG wrenfold_imap::client: uid_fetch_flags_all: 1 messages",
        "DEBUG wrenfold_imap::client: UID STORE 42 flags +FLAGS (\\Seen)",
        "DEBUG wrenfold_imap::client: STORE -FLAGS (\\Seen) on all messages",
        "DEBUG wrenfold_imap::client: UID MOVE (native) 5 -> Sent",
        "DEBUG wrenfold_imap::client: UID MOVE (copy+delete) 6 -> Sent",
        "DEBUG wrenfold_imap::client: Deleted message UID 7",
        "DEBUG wrenfold_imap::client: APPEND to 'Sent' (" + std::to_string(message.size()) +
            " bytes, flags: (\\Seen))",
        "DEBUG wrenfold_imap::client: Appended message got UID 77",
        "INFO wrenfold_imap::client: IMAP session closed",
    };
    for (const auto& line : lines)
        EXPECT_NE(written.find(" " + line + "\n"), std::string::npos) << line;
    EXPECT_EQ(written.find("secret"), std::string::npos) << "the password reached the log";
}

}  // namespace
}  // namespace wf::imap
