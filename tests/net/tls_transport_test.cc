// The shared TLS transport against scripted local servers with certificates from the test CA:
// which certificates it takes, time limits on silent peers, interruption from another thread,
// and how the end of a stream and failed connects are reported.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_transport.h"
#include "support/eventually.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::net {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Peer;
using testing::ScriptServer;
using Kind = TransportError::Kind;

class TlsTransportTest : public ::testing::Test {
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

    // For Plain the certificate still serves a later STARTTLS-style handshake.
    ScriptServer& serve(ScriptServer::Script script, ScriptServer::Mode mode,
                        const char* cert = "server") {
        server_ = std::make_unique<ScriptServer>(mode, std::move(script), ca_->cert(cert).string(),
                                                 ca_->key(cert).string());
        return *server_;
    }

    static Deadline soon() { return deadline_after(5s); }

    static inline testing::TempDir* ca_dir_ = nullptr;
    static inline testing::TestCa* ca_ = nullptr;
    std::unique_ptr<ScriptServer> server_;
};

// Reads until a CRLF or until the bytes stop coming (bounded in count and time).
std::string read_line(TlsTransport& t) {
    std::string got;
    char buf[256];
    for (int i = 0; i < 64 && got.find("\r\n") == std::string::npos; ++i) {
        auto n = t.read_some(buf, sizeof buf, deadline_after(5s));
        if (!n) break;
        got.append(buf, *n);
    }
    return got;
}

// Answers one line with "pong", then waits for the client to hang up.
void pong(Peer& p) {
    p.expect("ping");
    p.send("pong\r\n");
    p.wait_closed(5s);
}

TEST_F(TlsTransportTest, OnlyCertificatesThatMatchTheCheckedNameAreTaken) {
    struct Case {
        const char* cert;
        const char* host;
        bool accept_invalid_certs;
        const char* refusal;  // a part of the failure text; null: the handshake succeeds
        TransportError::TlsFault fault = TransportError::TlsFault::None;
    } cases[] = {
        {"server", "localhost", false, nullptr},
        {"server", "127.0.0.1", false, nullptr},  // an IP literal is checked as an address
        {"selfsigned", "localhost", false, "certificate verify failed",
         TransportError::TlsFault::CertificateUntrusted},
        {"other", "localhost", false, "hostname mismatch",
         TransportError::TlsFault::CertificateName},
        {"other", "127.0.0.1", false, "IP address mismatch",
         TransportError::TlsFault::CertificateName},
        // The account's opt-in takes either, and the connection then works as usual.
        {"selfsigned", "localhost", true, nullptr},
        {"other", "localhost", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " as " + c.host +
                     (c.accept_invalid_certs ? " accepting invalid certificates" : ""));
        ScriptServer& server = serve(pong, ScriptServer::Mode::Tls, c.cert);
        TlsTransport t;
        ASSERT_TRUE(t.connect(c.host, server.port(), soon()));
        auto secured = t.start_tls({c.host, c.accept_invalid_certs}, soon());
        if (c.refusal) {
            ASSERT_FALSE(secured);
            EXPECT_EQ(secured.error().kind, Kind::Tls);
            EXPECT_NE(secured.error().text.find(c.refusal), std::string::npos)
                << secured.error().text;
            EXPECT_EQ(secured.error().tls_fault, c.fault);
            EXPECT_FALSE(t.secure());
            t.close();
            // The server saw the handshake fail, and its conversation never started.
            EXPECT_TRUE(eventually([&] { return server.idle(); }, 5s));
            EXPECT_EQ(server.tls_failures(), 1);
            EXPECT_TRUE(server.received().empty());
            server_.reset();
            continue;
        }
        ASSERT_TRUE(secured) << secured.error().text;
        EXPECT_TRUE(t.secure());
        ASSERT_TRUE(t.write_all("ping\r\n", soon()));
        EXPECT_EQ(read_line(t), "pong\r\n");
        t.close();
        server_.reset();
    }
}

TEST_F(TlsTransportTest, PlainFirstThenTlsOnTheSameConnection) {
    ScriptServer& server = serve(
        [](Peer& p) {
            p.expect("STARTTLS");
            p.send("go ahead\r\n");
            if (!p.start_tls()) return;
            pong(p);
        },
        ScriptServer::Mode::Plain);
    TlsTransport t;
    ASSERT_TRUE(t.connect("localhost", server.port(), soon()));
    EXPECT_FALSE(t.secure());
    ASSERT_TRUE(t.write_all("STARTTLS\r\n", soon()));
    EXPECT_EQ(read_line(t), "go ahead\r\n");
    auto secured = t.start_tls({"localhost", false}, soon());
    ASSERT_TRUE(secured) << secured.error().text;
    EXPECT_TRUE(t.secure());
    ASSERT_TRUE(t.write_all("ping\r\n", soon()));
    EXPECT_EQ(read_line(t), "pong\r\n");
}

TEST_F(TlsTransportTest, ASilentPeerEndsEachStepAtItsDeadline) {
    ScriptServer& server = serve([](Peer& p) { p.wait_closed(5s); }, ScriptServer::Mode::Plain);
    TlsTransport t;
    ASSERT_TRUE(t.connect("127.0.0.1", server.port(), soon()));
    char buf[64];

    auto start = Clock::now();
    auto read = t.read_some(buf, sizeof buf, deadline_after(200ms));
    auto took = Clock::now() - start;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::TimedOut);
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 1500ms);

    // A timed-out read leaves the connection usable.
    EXPECT_TRUE(t.write_all("still here\r\n", soon()));

    start = Clock::now();
    auto secured = t.start_tls({"127.0.0.1", false}, deadline_after(200ms));
    took = Clock::now() - start;
    ASSERT_FALSE(secured);
    EXPECT_EQ(secured.error().kind, Kind::TimedOut);
    EXPECT_FALSE(t.secure());
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 1500ms);
}

// The times the calling thread has slept and been woken so far.
long wake_ups_of_this_thread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A wait on a silent peer (an IMAP IDLE held for minutes) sleeps until its end: the loop does not
// look at the clock every second meanwhile, for a deadline as for a quiet limit, and each still
// ends the wait on time with the connection usable.
TEST_F(TlsTransportTest, ALongWaitOnASilentPeerSleepsUntilItsEnd) {
    ScriptServer& server = serve([](Peer& p) { p.wait_closed(20s); }, ScriptServer::Mode::Tls);
    TlsTransport t;
    ASSERT_TRUE(t.connect("localhost", server.port(), soon()));
    ASSERT_TRUE(t.start_tls({"localhost", false}, soon()));
    struct Case {
        const char* name;
        std::chrono::milliseconds deadline, quiet;
    } cases[] = {
        {"deadline", 4500ms, 0ms},
        {"quiet limit", 60000ms, 4500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        const long woken_before = wake_ups_of_this_thread();
        const auto start = Clock::now();
        auto read = t.read_some(buf, sizeof buf, deadline_after(c.deadline), c.quiet);
        const auto took = Clock::now() - start;
        const long woken = wake_ups_of_this_thread() - woken_before;
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, Kind::TimedOut);
        EXPECT_GE(took, 4400ms);
        EXPECT_LT(took, 6500ms);
        // The end itself and the cancel that follows it; once a second would be four more.
        EXPECT_LE(woken, 3);
        EXPECT_TRUE(t.write_all("still here\r\n", soon()));
    }
}

TEST_F(TlsTransportTest, APassedDeadlineEndsAReadEvenWhenBytesWait) {
    std::atomic<bool> greeted{false};
    ScriptServer& server = serve(
        [&](Peer& p) {
            p.send("hello\r\n");
            greeted = true;
            p.wait_closed(5s);
        },
        ScriptServer::Mode::Plain);
    TlsTransport t;
    ASSERT_TRUE(t.connect("127.0.0.1", server.port(), soon()));
    // Sent over the loopback, the greeting is in the socket's buffer once the send returned.
    ASSERT_TRUE(eventually([&] { return greeted.load(); }, 5s));
    char buf[64];
    auto late = t.read_some(buf, sizeof buf, Clock::now() - 1ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, Kind::TimedOut);
    EXPECT_EQ(read_line(t), "hello\r\n");  // nothing was lost
}

TEST_F(TlsTransportTest, InterruptEndsTheWaitAndEveryLaterOne) {
    ScriptServer& server = serve([](Peer& p) { p.wait_closed(5s); }, ScriptServer::Mode::Tls);
    auto t = std::make_unique<TlsTransport>();
    ASSERT_TRUE(t->connect("localhost", server.port(), soon()));
    ASSERT_TRUE(t->start_tls({"localhost", false}, soon()));
    std::shared_ptr<Interruptor> interruptor = t->interruptor();
    EXPECT_FALSE(interruptor->interrupted());

    std::thread stopper([&] {
        // The read has no mark of its wait begun: a real moment for the interrupt to come within.
        std::this_thread::sleep_for(150ms);
        interruptor->interrupt();
    });
    auto start = Clock::now();
    char buf[64];
    auto read = t->read_some(buf, sizeof buf, deadline_after(10s));
    auto took = Clock::now() - start;
    stopper.join();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::Cancelled);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(interruptor->interrupted());

    start = Clock::now();
    auto write = t->write_all("late\r\n", soon());
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, Kind::Cancelled);
    auto again = t->read_some(buf, sizeof buf, soon());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Kind::Cancelled);
    EXPECT_LT(Clock::now() - start, 500ms);

    t.reset();
    interruptor->interrupt();  // the transport is gone: nothing to reach, nothing to crash

    TlsTransport fresh;
    fresh.interruptor()->interrupt();
    auto connected = fresh.connect("127.0.0.1", server.port(), soon());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, Kind::Cancelled);
}

// How the peer sees the end: a graceful close says close_notify before the stream ends, within
// its deadline even when the peer never answers it, and even after an interruption allowed the
// connection a farewell; a plain close, or one that an interruption ends, says nothing.
TEST_F(TlsTransportTest, AGracefulCloseSaysCloseNotifyWithinItsDeadline) {
    enum class End { Close, Graceful, InterruptedThenGraceful, FarewellThenGraceful };
    struct Case {
        const char* name;
        End end;
        bool peer_stays;  // the peer keeps the connection open after the client's close_notify
        bool close_notify;
    } cases[] = {
        {"close", End::Close, false, false},
        {"graceful", End::Graceful, false, true},
        {"graceful, the peer silent", End::Graceful, true, true},
        {"interrupted, then graceful", End::InterruptedThenGraceful, false, false},
        {"interrupted, farewell allowed", End::FarewellThenGraceful, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ended{false}, notified{false};
        ScriptServer& server = serve(
            [&](Peer& p) {
                p.expect("ping");
                p.send("pong\r\n");
                ended = p.wait_closed(5s);
                notified = p.closed_with_close_notify();
                // Silent on the real clock the close's own deadline runs on.
                if (c.peer_stays) std::this_thread::sleep_for(3s);
            },
            ScriptServer::Mode::Tls);
        TlsTransport t;
        ASSERT_TRUE(t.connect("localhost", server.port(), soon()));
        ASSERT_TRUE(t.start_tls({"localhost", false}, soon()));
        ASSERT_TRUE(t.write_all("ping\r\n", soon()));
        EXPECT_EQ(read_line(t), "pong\r\n");
        const auto begun = Clock::now();
        switch (c.end) {
            case End::Close:
                t.close();
                break;
            case End::Graceful:
                t.close_gracefully(deadline_after(300ms));
                break;
            case End::InterruptedThenGraceful:
                t.interruptor()->interrupt();
                t.close_gracefully(deadline_after(300ms));
                break;
            case End::FarewellThenGraceful:
                t.interruptor()->interrupt();
                t.allow_farewell(deadline_after(300ms));
                t.close_gracefully(deadline_after(5s));
                break;
        }
        EXPECT_LT(Clock::now() - begun, 2500ms);
        server_.reset();  // waits for the script
        EXPECT_TRUE(ended);
        EXPECT_EQ(notified, c.close_notify);
    }
}

TEST_F(TlsTransportTest, TheEndOfTheStreamIsClosed) {
    for (auto mode : {ScriptServer::Mode::Plain, ScriptServer::Mode::Tls}) {
        const bool tls = mode == ScriptServer::Mode::Tls;
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ScriptServer& server = serve(
            [](Peer& p) {
                p.send("bye\r\n");
                p.close();  // over TLS without a closing exchange
            },
            mode);
        TlsTransport t;
        ASSERT_TRUE(t.connect("localhost", server.port(), soon()));
        if (tls) {
            ASSERT_TRUE(t.start_tls({"localhost", false}, soon()));
        }
        EXPECT_EQ(read_line(t), "bye\r\n");
        char buf[64];
        auto after = t.read_some(buf, sizeof buf, soon());
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().kind, Kind::Closed) << after.error().text;
        server_.reset();
    }

    ScriptServer& hangs_up = serve([](Peer& p) { p.close(); }, ScriptServer::Mode::Plain);
    TlsTransport t;
    ASSERT_TRUE(t.connect("localhost", hangs_up.port(), soon()));
    auto secured = t.start_tls({"localhost", false}, soon());
    ASSERT_FALSE(secured);
    EXPECT_EQ(secured.error().kind, Kind::Closed);
    EXPECT_EQ(secured.error().text, "connection closed during the TLS handshake");
}

TEST_F(TlsTransportTest, PiecesArriveInOrderAsOneStream) {
    // Thousands of pieces of every size, some empty: more than one system call takes, and more
    // than the socket holds at once, so sends are partial and resume mid-piece.
    std::string all;
    std::vector<std::string> owned;
    for (int i = 0; i < 3000; ++i) {
        std::string piece(static_cast<std::size_t>(i * 37 % 4001), '\0');
        for (std::size_t k = 0; k < piece.size(); ++k)
            piece[k] = static_cast<char>('a' + (i + k) % 26);
        all += piece;
        owned.push_back(std::move(piece));
    }
    const std::vector<std::string_view> pieces(owned.begin(), owned.end());
    for (auto mode : {ScriptServer::Mode::Plain, ScriptServer::Mode::Tls}) {
        const bool tls = mode == ScriptServer::Mode::Tls;
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::string got;
        serve(
            [&](Peer& p) {
                got = p.read_bytes(all.size());
                p.send("done\r\n");
                p.expect("after");
                p.wait_closed(5s);
            },
            mode);
        TlsTransport t;
        ASSERT_TRUE(t.connect("127.0.0.1", server_->port(), soon()));
        if (tls) {
            ASSERT_TRUE(t.start_tls({"127.0.0.1", false}, soon()));
        }
        auto written = t.write_all(pieces, deadline_after(20s));
        ASSERT_TRUE(written) << written.error().text;
        EXPECT_EQ(read_line(t), "done\r\n");
        ASSERT_TRUE(t.write_all("after\r\n", soon()));
        t.close();
        ASSERT_TRUE(eventually([&] { return server_->idle(); }, 5s));
        for (auto& f : server_->failures()) ADD_FAILURE() << "server: " << f;
        server_.reset();
        EXPECT_EQ(got.size(), all.size());
        EXPECT_TRUE(got == all);
    }
}

TEST_F(TlsTransportTest, AWriteToAPeerThatNeverReadsEndsAtItsDeadlineOrInterrupt) {
    // 64 MB in pieces of one buffer: far more than the socket buffers hold.
    const std::string block(1 << 20, 'x');
    const std::vector<std::string_view> pieces(64, block);
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "deadline");
        // The peer must not read at all (waiting for the close would read and drain the
        // socket, and a fast machine then takes the 64 MB within the deadline).
        std::promise<void> done;
        std::shared_future<void> finished = done.get_future().share();
        ScriptServer& server =
            serve([finished](Peer&) { finished.wait_for(10s); }, ScriptServer::Mode::Plain);
        TlsTransport t;
        ASSERT_TRUE(t.connect("127.0.0.1", server.port(), soon()));
        std::shared_ptr<Interruptor> interruptor = t.interruptor();
        std::thread stopper([&] {
            if (!interrupt) return;
            // Real time, which the write's deadline is on: the interrupt ends a write under way.
            std::this_thread::sleep_for(200ms);
            interruptor->interrupt();
        });
        const auto start = Clock::now();
        auto written = t.write_all(pieces, deadline_after(interrupt ? 10s : 300ms));
        const auto took = Clock::now() - start;
        stopper.join();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, interrupt ? Kind::Cancelled : Kind::TimedOut);
        EXPECT_GE(took, interrupt ? 190ms : 290ms);
        EXPECT_LT(took, 3s);
        t.close();
        done.set_value();
        server_.reset();
    }
}

TEST_F(TlsTransportTest, FailedConnectsSayWhy) {
    TlsTransport refused;
    auto r = refused.connect("127.0.0.1", 1, soon());  // nothing listens there
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Io);
    EXPECT_EQ(r.error().text, "Connection refused");

    TlsTransport unknown;
    auto u = unknown.connect("nonexistent.invalid", 993, deadline_after(10s));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind, Kind::Resolve) << u.error().text;
    EXPECT_NE(u.error().code, 0);
}

}  // namespace
}  // namespace wf::net

namespace wf::net {
namespace {

// A port chosen for the wrong kind of start: TLS at a server that greets in plain text is told
// by the first bytes that come back; a client waiting for a greeting from a server that expects
// TLS at once hears nothing, and a probe tells that port from a slow one.
TEST_F(TlsTransportTest, APortThatSpeaksTheOtherKindOfStartIsRecognised) {
    for (const char* greeting : {"* OK IMAP4rev1 ready\r\n", "220 smtp.example.org ESMTP\r\n"}) {
        SCOPED_TRACE(greeting);
        ScriptServer& plain = serve(
            [greeting](Peer& p) {
                p.send(greeting);
                p.wait_closed(5s);
            },
            ScriptServer::Mode::Plain);
        TlsTransport t;
        ASSERT_TRUE(t.connect("localhost", plain.port(), soon()));
        auto secured = t.start_tls({"localhost", false}, soon());
        ASSERT_FALSE(secured);
        EXPECT_EQ(secured.error().kind, Kind::Tls) << secured.error().text;
        EXPECT_EQ(secured.error().tls_fault, TransportError::TlsFault::NotTls);
        t.close();
        server_.reset();
    }

    struct Case {
        const char* what;
        ScriptServer::Mode mode;
        const char* cert;
        bool tls;
    } cases[] = {
        {"TLS at once", ScriptServer::Mode::Tls, "server", true},
        {"TLS at once, with a certificate for another name", ScriptServer::Mode::Tls, "other",
         true},
        {"a plain server that greets late", ScriptServer::Mode::Plain, "server", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer& server = serve(
            [](Peer& p) {
                // Late on the real clock, which the client's wait for the greeting runs on.
                std::this_thread::sleep_for(300ms);
                p.send("* OK late\r\n");
                p.wait_closed(5s);
            },
            c.mode, c.cert);
        const auto start = Clock::now();
        EXPECT_EQ(answers_tls_at_once("localhost", server.port(), {"localhost", false}, soon()),
                  c.tls);
        EXPECT_LT(Clock::now() - start, 3s);
        server_.reset();
    }
    // Nothing listening: no TLS, and the connect says it was refused.
    std::uint16_t closed_port = 0;
    {
        ScriptServer& gone = serve([](Peer&) {}, ScriptServer::Mode::Plain);
        closed_port = gone.port();
        server_.reset();
    }
    EXPECT_FALSE(answers_tls_at_once("127.0.0.1", closed_port, {"127.0.0.1", false}, soon()));
    TlsTransport t;
    auto refused = t.connect("127.0.0.1", closed_port, soon());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().refused()) << refused.error().text;
}

}  // namespace
}  // namespace wf::net
