// The SMTP client and the connection test against a real server (aiosmtpd) with TLS from a test
// CA, and against scripted sockets for what a real server will not do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "smtp/smtp.h"
#include "smtp_server.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/script_server.h"
#include "support/temp_dir.h"

namespace wf::smtp {
namespace {

using testing::ScopedEnv;
using testing::SmtpServer;

TEST(DotStuff, LineEndsAndLeadingDots) {
    EXPECT_EQ(dot_stuff("a\r\n.b\r\n"), "a\r\n..b\r\n.\r\n");
    EXPECT_EQ(dot_stuff(".\n..x\nlast"), "..\r\n...x\r\nlast\r\n.\r\n");
    EXPECT_EQ(dot_stuff("bare\rcr\r\n"), "bare\r\ncr\r\n.\r\n");
    EXPECT_EQ(dot_stuff(""), ".\r\n");
    // Messages whose lines all end in CRLF take the copying path; the result is the same.
    EXPECT_EQ(dot_stuff(".x\r\n.\r\n..\r\nlast"), "..x\r\n..\r\n...\r\nlast\r\n.\r\n");
    EXPECT_EQ(dot_stuff("a\r\n\r\n.b\r\n"), "a\r\n\r\n..b\r\n.\r\n");
    EXPECT_EQ(dot_stuff("mid.dot\r\n"), "mid.dot\r\n.\r\n");
}

// What DATA must carry, byte by byte: the oracle the fast scan is checked against.
std::string reference_data(std::string_view m) {
    std::string out;
    bool line_start = true;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const char c = m[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < m.size() && m[i + 1] == '\n') ++i;
            out += "\r\n";
            line_start = true;
            continue;
        }
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = false;
    }
    if (!line_start) out += "\r\n";
    return out + ".\r\n";
}

// The size SIZE declares (RFC 1870): the bytes with CRLF line ends, no doubled dots, no end.
std::size_t reference_size(std::string_view m) {
    std::size_t size = 0;
    bool line_start = true;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] == '\r' || m[i] == '\n') {
            if (m[i] == '\r' && i + 1 < m.size() && m[i + 1] == '\n') ++i;
            size += 2;
            line_start = true;
            continue;
        }
        ++size;
        line_start = false;
    }
    return line_start ? size : size + 2;
}

std::string joined(const DataStream& data) {
    std::string out;
    for (auto piece : data.pieces()) out += piece;
    return out;
}

TEST(DataStream, CrlfMessagesGoOutFromTheirOwnBytes) {
    struct Case {
        std::string message, wire;
        bool copied, eight_bit;
    };
    const Case cases[] = {
        {"", ".\r\n", false, false},
        {".", "..\r\n.\r\n", false, false},
        {"a\r\n.", "a\r\n..\r\n.\r\n", false, false},
        {".x\r\n.\r\n..\r\nlast", "..x\r\n..\r\n...\r\nlast\r\n.\r\n", false, false},
        {"mid.dot\r\n", "mid.dot\r\n.\r\n", false, false},
        {"caf\xc3\xa9\r\n", "caf\xc3\xa9\r\n.\r\n", false, true},
        // A lone CR or LF anywhere sends the rewritten copy, never the message as it is: a bare
        // "\n.\r\n" must not reach a server that would take it for the end of the data.
        {"a\n.\r\nMAIL FROM:<x>\r\n", "a\r\n..\r\nMAIL FROM:<x>\r\n.\r\n", true, false},
        {"end\r", "end\r\n.\r\n", true, false},
        {"\nstart", "\r\nstart\r\n.\r\n", true, false},
        {"a\r\r\n", "a\r\n\r\n.\r\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.message));
        const DataStream data(c.message);
        EXPECT_EQ(joined(data), c.wire);
        EXPECT_EQ(data.copied(), c.copied);
        EXPECT_EQ(data.eight_bit(), c.eight_bit);
        EXPECT_EQ(dot_stuff(c.message), c.wire);
        if (c.copied) continue;
        // Every byte of the message goes out from the message itself, once; what else is sent
        // are the stream's dots and end marker.
        std::size_t own = 0;
        for (auto piece : data.pieces()) {
            const std::less_equal<const char*> before;  // ordered across objects, unlike <=
            const bool inside =
                before(c.message.data(), piece.data()) &&
                before(piece.data() + piece.size(), c.message.data() + c.message.size());
            if (inside)
                own += piece.size();
            else
                EXPECT_TRUE(piece == "." || piece == ".\r\n" || piece == "\r\n.\r\n") << piece;
        }
        EXPECT_EQ(own, c.message.size());
    }
}

// Each feature the scan looks for, at every position of messages around the sizes it reads at
// once, so no block edge hides one.
TEST(DataStream, FindsLeadingDotsLoneLineEndsAndHighBytesAtEveryPosition) {
    int checked = 0;
    for (std::size_t size = 1; size <= 70; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (int feature = 0; feature < 4; ++feature) {
                std::string m(size, 'a');
                if (size >= 2) m.replace(size - 2, 2, "\r\n");
                switch (feature) {
                    case 0:  // a line starting with a dot right after a CRLF
                        if (at + 3 > size) continue;
                        m.replace(at, 3, "\r\n.");
                        break;
                    case 1:
                        m[at] = '\n';
                        break;
                    case 2:
                        m[at] = '\r';
                        break;
                    case 3:
                        m[at] = '\xe9';
                        break;
                }
                bool lone = false, high = false;
                for (std::size_t i = 0; i < size; ++i) {
                    lone = lone || (m[i] == '\n' && (i == 0 || m[i - 1] != '\r')) ||
                           (m[i] == '\r' && (i + 1 == size || m[i + 1] != '\n'));
                    high = high || static_cast<unsigned char>(m[i]) >= 0x80;
                }
                SCOPED_TRACE(::testing::PrintToString(m));
                const DataStream data(m);
                ASSERT_EQ(joined(data), reference_data(m));
                ASSERT_EQ(data.message_size(), reference_size(m));
                ASSERT_EQ(data.copied(), lone);
                ASSERT_EQ(data.eight_bit(), high);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 7000);
}

TEST(SmtpError, Texts) {
    EXPECT_EQ(SmtpError::connection("x").display(), "connection failed: x");
    EXPECT_EQ(SmtpError::send("x").display(), "failed to send: x");
    EXPECT_EQ(SmtpError::build("x").display(), "failed to build message: x");
    EXPECT_EQ(SmtpClientError(SmtpClientError::Kind::Permanent, "5.7.8 no", 535).display(),
              "permanent error (535): 5.7.8 no");
    EXPECT_EQ(SmtpClientError(SmtpClientError::Kind::Transient, "try later", 421).display(),
              "transient error (421): try later");
    EXPECT_EQ(SmtpClientError(SmtpClientError::Kind::Shutdown, "").display(),
              "transport has been shut down");
}

TEST(SmtpTlsMode, FromSecurityAlone) {
    SmtpConfig c{"mail.example.org", 465, Security::None, "u", false};
    EXPECT_EQ(smtp_tls_mode(c).value(), TlsMode::None);
    c.security = Security::Tls;
    c.port = 587;
    EXPECT_EQ(smtp_tls_mode(c).value(), TlsMode::Implicit);
    c.security = Security::StartTls;
    c.port = 465;
    EXPECT_EQ(smtp_tls_mode(c).value(), TlsMode::StartTlsRequired);
    c.host = "";
    EXPECT_EQ(smtp_tls_mode(c).error().display(), "connection failed: invalid DNS name: ");
}

class SmtpAgainstServer : public ::testing::Test {
  protected:
    void SetUp() override { WF_NEEDS(SmtpServer::missing()); }
    static SmtpConfig config(std::uint16_t port, Security s, const char* user = "bob") {
        return SmtpConfig{"127.0.0.1", port, s, user, false};
    }
    // Bob's password over STARTTLS to `server`, as the sending tests use it.
    static auto bob_over_starttls(const SmtpServer& server) {
        return transport_settings(config(server.starttls_port(), Security::StartTls),
                                  SmtpCredential::password("bob-password"));
    }
};

TEST_F(SmtpAgainstServer, ImplicitTlsAndStartTlsWithPlainThenLogin) {
    SmtpServer server;
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    testing::LogCapture logs;
    auto pw = SmtpCredential::password("bob-password");
    auto tls = test_smtp_connection(config(server.smtps_port(), Security::Tls), pw);
    ASSERT_TRUE(tls) << tls.error().display();
    auto starttls = test_smtp_connection(config(server.starttls_port(), Security::StartTls), pw);
    ASSERT_TRUE(starttls) << starttls.error().display();
    EXPECT_EQ(server.auth_attempts(),
              (std::vector<std::string>{"PLAIN bob OK TLS", "PLAIN bob OK TLS"}));
    const std::string text = logs.text();
    EXPECT_NE(text.find("SMTP testing connection to 127.0.0.1:" +
                        std::to_string(server.smtps_port()) + " (user: bob)"),
              std::string::npos);
    EXPECT_NE(text.find("SMTP connection test OK for 127.0.0.1:" +
                        std::to_string(server.starttls_port())),
              std::string::npos);
    EXPECT_EQ(text.find("bob-password"), std::string::npos);
}

TEST_F(SmtpAgainstServer, LoginWhenPlainIsNotOffered) {
    SmtpServer::Options o;
    o.exclude = {"PLAIN"};
    SmtpServer server(o);
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    auto r = test_smtp_connection(config(server.smtps_port(), Security::Tls),
                                  SmtpCredential::password("bob-password"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(server.auth_attempts(), (std::vector<std::string>{"LOGIN bob OK TLS"}));
}

TEST_F(SmtpAgainstServer, RefusalsAreFailures) {
    SmtpServer::Options o;
    o.noop_reply = "554 5.7.0 not for you";
    SmtpServer refusing_noop(o);
    SmtpServer server;
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    auto wrong = test_smtp_connection(config(server.smtps_port(), Security::Tls),
                                      SmtpCredential::password("nope"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().display().starts_with("connection failed: permanent error (535): "))
        << wrong.error().display();

    ScopedEnv ca2("SSL_CERT_FILE", refusing_noop.ca_file().c_str());
    auto noop = test_smtp_connection(config(refusing_noop.smtps_port(), Security::Tls),
                                     SmtpCredential::password("bob-password"));
    ASSERT_FALSE(noop);
    EXPECT_EQ(noop.error().display(),
              "connection failed: permanent error (554): 5.7.0 not for you");
}

TEST_F(SmtpAgainstServer, TlsModeComesFromSecurityNotThePort) {
    SmtpServer::Options o;
    o.no_starttls = true;
    SmtpServer no_starttls(o);
    SmtpServer server;
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    auto pw = SmtpCredential::password("bob-password");
    // Tls against a port that speaks plain SMTP first: the handshake fails.
    auto implicit = test_smtp_connection(config(server.starttls_port(), Security::Tls), pw,
                                         std::chrono::milliseconds(3000));
    ASSERT_FALSE(implicit);
    EXPECT_TRUE(implicit.error().display().starts_with("connection failed: tls error: "))
        << implicit.error().display();
    // StartTls against a server that does not offer it.
    auto required =
        test_smtp_connection(config(no_starttls.starttls_port(), Security::StartTls), pw);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().display(),
              "connection failed: internal client error: the server does not offer STARTTLS, "
              "which this account requires");
    // None never sends STARTTLS: the STARTTLS-only port then offers no AUTH at all.
    auto plain = test_smtp_connection(config(server.starttls_port(), Security::None), pw);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().display(),
              "connection failed: internal client error: No compatible authentication mechanism "
              "was found");
    EXPECT_TRUE(server.auth_attempts().empty());
}

TEST_F(SmtpAgainstServer, PasswordOverPlainTextOnlyWhenTheUserChoseNone) {
    SmtpServer server;
    auto r = test_smtp_connection(config(server.plain_port(), Security::None),
                                  SmtpCredential::password("bob-password"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(server.auth_attempts(), (std::vector<std::string>{"PLAIN bob OK PLAIN"}));
}

TEST_F(SmtpAgainstServer, AccessTokensUseXoauth2AloneAndNeverPlainText) {
    SmtpServer::Options o;
    o.tokens = {{"bob", "ya29.token"}};
    SmtpServer server(o);
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    testing::LogCapture logs;
    auto ok = test_smtp_connection(config(server.smtps_port(), Security::Tls),
                                   SmtpCredential::oauth2("ya29.token"));
    ASSERT_TRUE(ok) << ok.error().display();
    auto bad = test_smtp_connection(config(server.starttls_port(), Security::StartTls),
                                    SmtpCredential::oauth2("expired"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("connection failed: permanent error (535)"))
        << bad.error().display();
    EXPECT_EQ(server.auth_attempts(),
              (std::vector<std::string>{"XOAUTH2 bob OK TLS", "XOAUTH2 bob FAIL TLS"}));
    auto plain = test_smtp_connection(config(server.plain_port(), Security::None),
                                      SmtpCredential::oauth2("ya29.token"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().display(),
              "connection failed: internal client error: an OAuth access token is never sent "
              "over an unencrypted connection");
    EXPECT_EQ(server.auth_attempts().size(), 2u);  // nothing reached the server
    EXPECT_EQ(logs.text().find("ya29.token"), std::string::npos);
}

TEST_F(SmtpAgainstServer, CertificatesAreChecked) {
    SmtpServer::Options o;
    o.cert = "other";  // issued by the test CA for wrong.invalid
    SmtpServer server(o);
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    auto cfg = config(server.smtps_port(), Security::Tls);
    auto refused = test_smtp_connection(cfg, SmtpCredential::password("bob-password"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("connection failed: tls error: "))
        << refused.error().display();
    cfg.accept_invalid_certs = true;
    auto accepted = test_smtp_connection(cfg, SmtpCredential::password("bob-password"));
    EXPECT_TRUE(accepted) << accepted.error().display();
}

TEST_F(SmtpAgainstServer, SendDotStuffsAndReachesTheServer) {
    SmtpServer server;
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    auto settings = bob_over_starttls(server);
    ASSERT_TRUE(settings);
    auto t = SmtpTransport::open(*settings);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_TRUE(t->is_encrypted());
    const std::string message = "Subject: dots\r\n\r\n.leading dot\n..two\r\nend";
    ASSERT_TRUE(t->send({"bob@example.org", {"a@example.org", "b@example.org"}}, message));
    Envelope bad{"bob@example.org", {"x@example.org>\r\nRCPT TO:<evil@example.org"}};
    EXPECT_EQ(t->send(bad, message).error().kind(), SmtpClientError::Kind::Client);
    t->quit();
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mail_from, "bob@example.org");
    EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{"a@example.org", "b@example.org"}));
    EXPECT_EQ(got[0].data, "Subject: dots\r\n\r\n.leading dot\r\n..two\r\nend\r\n");
    EXPECT_EQ(got[0].login, "bob");
    EXPECT_TRUE(got[0].tls);
}

// A server that offers SIZE is told each message's size on MAIL FROM; one over the limit it
// announced is refused before anything of it is sent, with both sizes named, and the connection
// stays usable for the next message.
TEST_F(SmtpAgainstServer, TheServersSizeLimitIsToldAndKeptBeforeAnythingIsSent) {
    SmtpServer::Options o;
    o.size_limit = 1'500'000;
    SmtpServer server(o);
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    auto settings = bob_over_starttls(server);
    ASSERT_TRUE(settings);
    auto t = SmtpTransport::open(*settings);
    ASSERT_TRUE(t) << t.error().display();
    const Envelope to{"bob@example.org", {"a@example.org"}};
    // A lone LF is sent as CRLF and a leading dot doubled: SIZE counts neither doubling.
    const std::string small = "Subject: small\r\n\r\n.dot\nend\r\n";
    ASSERT_TRUE(t->send(to, small));

    const std::string large = "Subject: large\r\n\r\n" + std::string(2'000'000, 'x') + "\r\n";
    auto refused = t->send(to, large);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), SmtpClientError::Kind::TooLarge);
    EXPECT_EQ(refused.error().display(),
              "message too large: the message is 2.0 MB (2000020 bytes), more than the 1.5 MB "
              "(1500000 bytes) that 127.0.0.1 accepts");
    ASSERT_TRUE(t->usable());
    ASSERT_TRUE(t->send(to, small));
    t->quit();

    auto got = server.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, "Subject: small\r\n\r\n.dot\r\nend\r\n");
    EXPECT_EQ(got[0].mail_options,
              std::vector<std::string>{"SIZE=" + std::to_string(got[0].data.size())});
    // The large message's MAIL FROM never went out.
    EXPECT_EQ(server.mail_commands().size(), 2u);
}

// How a SIZE announcement is read: a number is the limit; a bare SIZE, a 0 or words name none,
// and the message's size still goes on MAIL FROM; without SIZE nothing is added.
TEST(SmtpSize, TheAnnouncementDecidesTheMailParameterAndTheLimit) {
    struct Case {
        const char* announced;  // the EHLO line after "250-mail.test"
        const char* mail;       // the MAIL command sent; empty: none (refused before)
    } cases[] = {
        {"250 SIZE 1000", "MAIL FROM:<bob@example.org> SIZE=22"},
        {"250 SIZE 20", ""},
        {"250 SIZE", "MAIL FROM:<bob@example.org> SIZE=22"},
        {"250 SIZE 0", "MAIL FROM:<bob@example.org> SIZE=22"},
        {"250 SIZE lots", "MAIL FROM:<bob@example.org> SIZE=22"},
        {"250 8BITMIME", "MAIL FROM:<bob@example.org>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        std::string mail;
        {
            testing::ScriptServer server(testing::ScriptServer::Mode::Plain, [&](testing::Peer& p) {
                p.send("220 ready\r\n");
                p.read_line();
                p.send(std::string("250-mail.test\r\n") + c.announced + "\r\n");
                const std::string line = p.read_line(std::chrono::seconds(5));
                if (!line.starts_with("MAIL")) {
                    p.wait_closed(std::chrono::seconds(5));
                    return;
                }
                mail = line;
                p.send("250 ok\r\n");
                p.expect("RCPT TO:<a@example.org>");
                p.send("250 ok\r\n");
                p.expect("DATA");
                p.send("354 go\r\n");
                while (!p.closed() && p.read_line(std::chrono::seconds(5)) != ".") {
                }
                p.send("250 queued\r\n");
                p.wait_closed(std::chrono::seconds(5));
            });
            TransportSettings settings;
            settings.host = "127.0.0.1";
            settings.port = server.port();
            settings.tls = TlsMode::None;
            settings.timeout = std::chrono::seconds(5);
            auto t = SmtpTransport::open(settings);
            ASSERT_TRUE(t) << t.error().display();
            auto sent =
                t->send({"bob@example.org", {"a@example.org"}}, "Subject: s\r\n\r\nHello.\r\n");
            if (std::string(c.mail).empty()) {
                ASSERT_FALSE(sent);
                EXPECT_EQ(sent.error().kind(), SmtpClientError::Kind::TooLarge);
            } else {
                EXPECT_TRUE(sent) << sent.error().display();
            }
            t->quit();
        }  // the server's script has ended
        EXPECT_EQ(mail, c.mail);
    }
}

// The caller's last word comes with the whole message written but not its end, whatever form
// the stream takes; refusing leaves the server with nothing.
TEST_F(SmtpAgainstServer, TheMessageEndsOnlyWhenTheCallerAgrees) {
    SmtpServer server;
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    auto settings = bob_over_starttls(server);
    ASSERT_TRUE(settings);
    struct Case {
        const char* what;
        std::string message, stored;
    };
    const Case cases[] = {
        {"ends in CRLF", "Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n"},
        {"no last line end", "Subject: b\r\n\r\n.dot\r\nend", "Subject: b\r\n\r\n.dot\r\nend\r\n"},
        {"bare LF, rewritten", "Subject: c\n\n.dot\nend\n", "Subject: c\r\n\r\n.dot\r\nend\r\n"},
    };
    std::size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool agree : {false, true}) {
            auto t = SmtpTransport::open(*settings);
            ASSERT_TRUE(t) << t.error().display();
            int asked = 0;
            auto sent = t->send({"bob@example.org", {"a@example.org"}}, c.message, [&] {
                ++asked;
                // Time for the server to finish a message whose end went out too early.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_EQ(server.messages().size(), stored) << "the server had it before its end";
                return agree;
            });
            EXPECT_EQ(asked, 1);
            if (agree) {
                ASSERT_TRUE(sent) << sent.error().display();
                t->quit();
                ++stored;
                ASSERT_EQ(server.messages().size(), stored);
                EXPECT_EQ(server.messages().back().data, c.stored);
            } else {
                ASSERT_FALSE(sent);
                EXPECT_EQ(
                    sent.error().display(),
                    "internal client error: the send was abandoned before the end of the message");
                EXPECT_FALSE(t->usable());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_EQ(server.messages().size(), stored) << "an abandoned send was kept";
            }
        }
    }
}

// Three megabytes of 76-character lines, every 40th starting with a dot: DATA is hundreds of
// pieces and many system calls.
std::string large_message() {
    std::string m = "Subject: large\r\n\r\n";
    for (int i = 0; m.size() < 3'000'000; ++i) {
        std::string line(76, static_cast<char>('A' + i % 26));
        if (i % 40 == 0) line[0] = '.';
        m += line + "\r\n";
    }
    return m;
}

TEST_F(SmtpAgainstServer, LargeMessagesArriveWholeWithAndWithoutTls) {
    SmtpServer server;
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    const std::string large = large_message();
    const std::string lone_line_feeds = "Subject: lf\n\n.one\ntwo\r\n..three";
    const std::pair<Security, std::uint16_t> modes[] = {
        {Security::None, server.plain_port()},
        {Security::StartTls, server.starttls_port()},
        {Security::Tls, server.smtps_port()}};
    for (const auto& [security, port] : modes) {
        auto settings =
            transport_settings(config(port, security), SmtpCredential::password("bob-password"));
        ASSERT_TRUE(settings);
        auto t = SmtpTransport::open(*settings);
        ASSERT_TRUE(t) << t.error().display();
        EXPECT_EQ(t->is_encrypted(), security != Security::None);
        auto sent = t->send({"bob@example.org", {"a@example.org"}}, large);
        ASSERT_TRUE(sent) << sent.error().display();
        sent = t->send({"bob@example.org", {"a@example.org"}}, lone_line_feeds);
        ASSERT_TRUE(sent) << sent.error().display();
        t->quit();
    }
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < got.size(); i += 2) {
        EXPECT_EQ(got[i].data.size(), large.size());
        EXPECT_TRUE(got[i].data == large) << "message " << i << " differs";
        EXPECT_EQ(got[i + 1].data, "Subject: lf\r\n\r\n.one\r\ntwo\r\n..three\r\n");
    }
}

// The exact bytes after DATA, read by a scripted server, and the MAIL FROM line: BODY=8BITMIME
// only for a message with 8-bit bytes.
TEST(SmtpData, TheWireCarriesTheStuffedBytesAndDeclaresEightBitOnlyWhenNeeded) {
    struct Case {
        const char* what;
        std::string message;
        bool eight_bit;
    };
    const Case cases[] = {
        {"large, CRLF, many leading dots", large_message(), false},
        {"8-bit text", "Subject: x\r\n\r\ncaf\xc3\xa9\r\n.\r\n", true},
        {"lone line feeds", "Subject: x\n\n.a\n\xe9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wire = reference_data(c.message);
        std::string mail_line, data;
        auto server = std::make_unique<testing::ScriptServer>(
            testing::ScriptServer::Mode::Plain, [&](testing::Peer& p) {
                p.send("220 ready\r\n");
                if (!p.read_line().starts_with("EHLO ")) return;
                p.send("250-mail.test\r\n250 8BITMIME\r\n");
                mail_line = p.read_line();
                p.send("250 ok\r\n");
                p.expect("RCPT TO:<a@example.org>");
                p.send("250 ok\r\n");
                p.expect("DATA");
                p.send("354 go on\r\n");
                data = p.read_bytes(wire.size());
                p.send("250 accepted\r\n");
                p.expect("QUIT");
                p.send("221 bye\r\n");
                p.wait_closed(std::chrono::seconds(5));
            });
        TransportSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server->port();
        settings.tls = TlsMode::None;
        auto t = SmtpTransport::open(settings);
        ASSERT_TRUE(t) << t.error().display();
        auto sent = t->send({"bob@example.org", {"a@example.org"}}, c.message);
        EXPECT_TRUE(sent) << sent.error().display();
        t->quit();
        const auto failures = server->failures();
        server.reset();  // the script has ended: what it read is complete
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_EQ(mail_line, c.eight_bit ? "MAIL FROM:<bob@example.org> BODY=8BITMIME"
                                         : "MAIL FROM:<bob@example.org>");
        EXPECT_EQ(data.size(), wire.size());
        EXPECT_TRUE(data == wire);
    }
}

// A listener that accepts and then sends `greeting` (or nothing) and holds the connection.
class SilentServer {
  public:
    explicit SilentServer(std::string greeting = {}) : greeting_(std::move(greeting)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            if (!greeting_.empty()) (void)::write(c, greeting_.data(), greeting_.size());
            char buf[256];
            while (::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        });
    }
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    std::string greeting_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(SmtpTimeouts, ASilentServerTimesOutEachStep) {
    const auto limit = std::chrono::milliseconds(400);
    {
        SilentServer quiet;  // never greets
        auto r = test_smtp_connection({"127.0.0.1", quiet.port(), Security::None, "u", false},
                                      SmtpCredential::password("p"), limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "connection failed: network error: timed out after 400ms waiting for the "
                  "server's reply");
    }
    {
        SilentServer no_handshake;  // accepts TCP, never answers the TLS hello
        auto r = test_smtp_connection({"127.0.0.1", no_handshake.port(), Security::Tls, "u", false},
                                      SmtpCredential::password("p"), limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(
            r.error().display(),
            "connection failed: tls error: TLS handshake with 127.0.0.1 timed out after 400ms");
    }
    {
        SilentServer greets_then_stalls("220 hello\r\n");
        auto r = test_smtp_connection(
            {"127.0.0.1", greets_then_stalls.port(), Security::None, "u", false},
            SmtpCredential::password("p"), limit);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().display().find("timed out after 400ms") != std::string::npos);
    }
}

// What a failed connection test says it came from, for the advice shown with it; a port that
// expects TLS at once is known within a second or two, not after the greeting's time limit.
TEST_F(SmtpAgainstServer, AFailedTestNamesItsCause) {
    using C = SmtpClientError::Cause;
    SmtpServer server;
    SmtpServer::Options o;
    o.cert = "other";
    o.ca_dir = std::filesystem::path(server.ca_file()).parent_path();  // one CA for both
    SmtpServer misnamed(o);
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
    std::uint16_t closed = 0;
    {
        SilentServer gone;
        closed = gone.port();
    }
    struct Case {
        const char* what;
        SmtpConfig config;
        const char* password;
        C cause;
    } cases[] = {
        {"STARTTLS on the TLS port", config(server.smtps_port(), Security::StartTls),
         "bob-password", C::ExpectsTls},
        {"no encryption on the TLS port", config(server.smtps_port(), Security::None),
         "bob-password", C::ExpectsTls},
        {"TLS on the STARTTLS port", config(server.starttls_port(), Security::Tls), "bob-password",
         C::ExpectsPlainText},
        {"a wrong password", config(server.smtps_port(), Security::Tls), "nope",
         C::CredentialsRefused},
        {"a certificate for another name", config(misnamed.smtps_port(), Security::Tls),
         "bob-password", C::CertificateName},
        {"nothing listening", config(closed, Security::Tls), "bob-password", C::PortClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto begun = std::chrono::steady_clock::now();
        auto r = test_smtp_connection(c.config, SmtpCredential::password(c.password));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().cause(), c.cause) << r.error().display();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
    }
}

TEST(SmtpTimeouts, NothingListening) {
    SmtpConfig c{"127.0.0.1", 1, Security::Tls, "u", false};
    auto r = test_smtp_connection(c, SmtpCredential::password("p"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().display().starts_with("connection failed: Connection error: 127.0.0.1:1: "))
        << r.error().display();
}

// A server that answers each command from a list: the client's line must start with the step's
// command, then the reply is sent as written (several lines, or two replies in one write).
struct Step {
    std::string command;
    std::string reply;
};

TEST(SmtpReplies, EveryNegativeOrMalformedAnswerFailsTheTest) {
    struct Case {
        const char* what;
        std::string greeting;
        std::vector<Step> steps;
        Security security;
        std::string expected;  // empty: the test passes
    };
    const std::string ehlo_ok = "250-mail.test\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n";
    const Case cases[] = {
        {"multi-line replies and PLAIN first",
         "220-mail.test ESMTP\r\n220 ready\r\n",
         {{"EHLO ", ehlo_ok},
          {"AUTH PLAIN ", "235 2.7.0 ok\r\n"},
          {"NOOP", "250 2.0.0 ok\r\n"},
          {"QUIT", "221 bye\r\n"}},
         Security::None,
         ""},
        {"refusing greeting",
         "554 5.3.2 not now\r\n",
         {},
         Security::None,
         "connection failed: permanent error (554): 5.3.2 not now"},
        {"busy greeting",
         "421 4.3.2 busy\r\n",
         {},
         Security::None,
         "connection failed: transient error (421): 4.3.2 busy"},
        {"EHLO refused",
         "220 ready\r\n",
         {{"EHLO ", "502 5.5.1 no EHLO\r\n"}},
         Security::None,
         "connection failed: permanent error (502): 5.5.1 no EHLO"},
        {"STARTTLS refused",
         "220 ready\r\n",
         {{"EHLO ", ehlo_ok}, {"STARTTLS", "454 4.7.0 TLS not available\r\n"}},
         Security::StartTls,
         "connection failed: transient error (454): 4.7.0 TLS not available"},
        {"a reply injected behind the STARTTLS answer",
         "220 ready\r\n",
         {{"EHLO ", ehlo_ok}, {"STARTTLS", "220 go ahead\r\n250 injected\r\n"}},
         Security::StartTls,
         "connection failed: response error: data after the STARTTLS reply"},
        {"LOGIN refused at the password",
         "220 ready\r\n",
         {{"EHLO ", "250-mail.test\r\n250 AUTH LOGIN\r\n"},
          {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
          {"", "334 UGFzc3dvcmQ6\r\n"},
          {"", "535 5.7.8 bad credentials\r\n"}},
         Security::None,
         "connection failed: permanent error (535): 5.7.8 bad credentials"},
        {"AUTH answered positively but not with 235",
         "220 ready\r\n",
         {{"EHLO ", ehlo_ok}, {"AUTH PLAIN ", "250 sure\r\n"}},
         Security::None,
         "connection failed: response error: unexpected reply code 250"},
        {"NOOP answered 421",
         "220 ready\r\n",
         {{"EHLO ", ehlo_ok}, {"AUTH PLAIN ", "235 ok\r\n"}, {"NOOP", "421 4.4.2 closing\r\n"}},
         Security::None,
         "connection failed: transient error (421): 4.4.2 closing"},
        {"a reply without a code",
         "hello there\r\n",
         {},
         Security::None,
         "connection failed: response error: malformed reply line: hello there"},
        {"the server goes away after EHLO",
         "220 ready\r\n",
         {{"EHLO ", ehlo_ok}, {"AUTH PLAIN ", ""}},
         Security::None,
         "connection failed: network error: connection closed by the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir logs;
        log::SinkOptions o;
        o.filter = log::Filter::parse("debug").value();
        o.log_dir = logs.path();
        ASSERT_TRUE(log::install(std::move(o)));
        testing::ScriptServer server(testing::ScriptServer::Mode::Plain, [&](testing::Peer& p) {
            p.send(c.greeting);
            for (const auto& step : c.steps) {
                const std::string line = p.read_line(std::chrono::seconds(5));
                if (!line.starts_with(step.command)) return;
                if (step.reply.empty()) return p.close();
                p.send(step.reply);
            }
            p.wait_closed(std::chrono::seconds(5));
        });
        auto r = test_smtp_connection({"127.0.0.1", server.port(), c.security, "bob", false},
                                      SmtpCredential::password("s3cret-pw"),
                                      std::chrono::milliseconds(3000));
        if (c.expected.empty()) {
            EXPECT_TRUE(r) << r.error().display();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.expected);
        }
        EXPECT_TRUE(server.failures().empty());
        log::flush();
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(logs.path()))
            text += testing::read_file(e.path());
        log::shutdown();
        if (!c.steps.empty()) {  // debug lines were on
            EXPECT_NE(text.find("SMTP >> EHLO"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
        EXPECT_EQ(text.find("czNjcmV0LXB3"), std::string::npos);         // nor its LOGIN form
        EXPECT_EQ(text.find("AGJvYgBzM2NyZXQtcHc"), std::string::npos);  // nor its PLAIN form
        if (!c.expected.empty()) {
            EXPECT_NE(text.find("SMTP connection test failed for 127.0.0.1:" +
                                std::to_string(server.port()) + ": " +
                                c.expected.substr(std::string("connection failed: ").size())),
                      std::string::npos)
                << text;
        }
    }
}

}  // namespace
}  // namespace wf::smtp
