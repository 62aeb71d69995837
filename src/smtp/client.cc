#include "smtp/client.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <optional>

#include "util/log.h"
#include "util/strings.h"

namespace wf::smtp {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "wrenfold_smtp";
constexpr std::size_t kMaxLine = 8192;
constexpr std::size_t kMaxReplyLines = 200;

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_ip_literal(const std::string& host) {
    std::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

bool is_end_of_stream(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
           ec == asio::error::broken_pipe;
}

std::string local_host_name() {
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::string limit_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt("{}s", d.count() / 1000);
    return fmt("{}ms", d.count());
}

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // texts after the code and separator
    std::string text() const {
        std::string out;
        for (const auto& l : lines) {
            if (!out.empty()) out += '\n';
            out += l;
        }
        return out;
    }
    bool positive() const { return code >= 200 && code < 400; }
};

SmtpClientError negative(const Reply& r) {
    if (r.code >= 400 && r.code < 500) return {SmtpClientError::Kind::Transient, r.text(), r.code};
    if (r.code >= 500 && r.code < 600) return {SmtpClientError::Kind::Permanent, r.text(), r.code};
    return {SmtpClientError::Kind::Response, fmt("unexpected reply code {}", r.code)};
}

}  // namespace

std::string SmtpClientError::display() const {
    switch (kind_) {
        case Kind::Transient:
            return fmt("transient error ({}): {}", code_, detail_);
        case Kind::Permanent:
            return fmt("permanent error ({}): {}", code_, detail_);
        case Kind::Response:
            return "response error: " + detail_;
        case Kind::Client:
            return "internal client error: " + detail_;
        case Kind::Connection:
            return "Connection error: " + detail_;
        case Kind::Network:
            return "network error: " + detail_;
        case Kind::Tls:
            return "tls error: " + detail_;
        case Kind::Shutdown:
            return "transport has been shut down";
    }
    return detail_;
}

std::string dot_stuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 50 + 8);
    bool line_start = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            out += "\r\n";
            line_start = true;
            continue;
        }
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = false;
    }
    if (!line_start) out += "\r\n";
    out += ".\r\n";
    return out;
}

struct SmtpTransport::Impl {
    TransportSettings settings;
    asio::io_context io{1};
    tcp::socket socket{io};
    tcp::resolver resolver{io};
    std::optional<asio::ssl::context> tls_context;
    std::optional<asio::ssl::stream<tcp::socket&>> tls;
    std::string inbuf;
    std::set<std::string> extensions;
    std::vector<std::string> auth_mechanisms;  // as announced, upper-cased
    bool broken = false;

    // Runs the loop until `done`, or cancels everything at the deadline. True on time-out.
    template <class Initiate>
    bool run(Initiate&& initiate, bool& done, Clock::time_point deadline) {
        io.restart();
        initiate();
        while (!done) {
            if (io.run_one_until(deadline) == 0 && !done) {
                if (Clock::now() < deadline) {
                    io.restart();
                    continue;
                }
                // Closing (not just cancelling) also ends a composed operation, such as the
                // TLS handshake, that was between two steps: its next step fails at once.
                std::error_code ignored;
                socket.close(ignored);
                resolver.cancel();
                io.restart();
                while (!done && io.run_one() > 0) {
                }
                return true;
            }
        }
        return false;
    }

    SmtpClientError fail(SmtpClientError e) {
        broken = true;  // never reused after a time-out or a protocol failure
        std::error_code ignored;
        socket.close(ignored);
        return e;
    }

    SmtpResult<void> connect(Clock::time_point deadline) {
        bool done = false;
        std::error_code result;
        const bool timed_out = run(
            [&] {
                resolver.async_resolve(
                    settings.host, std::to_string(settings.port),
                    [&](const std::error_code& ec, tcp::resolver::results_type endpoints) {
                        if (ec || endpoints.empty()) {
                            result = ec ? ec : asio::error::host_not_found;
                            done = true;
                            return;
                        }
                        asio::async_connect(socket, endpoints,
                                            [&](const std::error_code& e2, const tcp::endpoint&) {
                                                result = e2;
                                                done = true;
                                            });
                    });
            },
            done, deadline);
        if (timed_out)
            return Err{fail({SmtpClientError::Kind::Connection,
                             fmt("connection to {}:{} timed out after {}", settings.host,
                                 settings.port, limit_text(settings.timeout))})};
        if (result)
            return Err{fail({SmtpClientError::Kind::Connection,
                             fmt("{}:{}: {}", settings.host, settings.port, result.message())})};
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        return {};
    }

    SmtpResult<void> handshake(Clock::time_point deadline) {
        if (settings.accept_invalid_certs)
            log::warn(kTarget, fmt("SMTP TLS to {} accepts invalid certificates (account setting)",
                                   settings.host));
        tls_context.emplace(asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tls_context->native_handle(), TLS1_2_VERSION);
        std::error_code ec;
        tls_context->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
        tls_context->set_verify_mode(settings.accept_invalid_certs ? asio::ssl::verify_none
                                                                   : asio::ssl::verify_peer);
        tls.emplace(socket, *tls_context);
        SSL* ssl = tls->native_handle();
        const bool ip = is_ip_literal(settings.host);
        if (!ip) SSL_set_tlsext_host_name(ssl, settings.host.c_str());
        if (!settings.accept_invalid_certs) {
            int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), settings.host.c_str())
                        : SSL_set1_host(ssl, settings.host.c_str());
            if (ok != 1)
                return Err{fail({SmtpClientError::Kind::Tls,
                                 fmt("cannot check certificates for host {}", settings.host)})};
        }
        bool done = false;
        std::error_code result;
        const bool timed_out = run(
            [&] {
                tls->async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& e) {
                    result = e;
                    done = true;
                });
            },
            done, deadline);
        if (timed_out)
            return Err{fail(
                {SmtpClientError::Kind::Tls, fmt("TLS handshake with {} timed out after {}",
                                                 settings.host, limit_text(settings.timeout))})};
        if (result) {
            std::string text = result.message();
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) text += fmt(": {}", X509_verify_cert_error_string(verify));
            if (is_end_of_stream(result)) text = "connection closed during the TLS handshake";
            tls.reset();
            return Err{fail({SmtpClientError::Kind::Tls, text})};
        }
        return {};
    }

    SmtpResult<void> write(std::string_view bytes, Clock::time_point deadline) {
        bool done = false;
        std::error_code result;
        auto handler = [&](const std::error_code& e, std::size_t) {
            result = e;
            done = true;
        };
        const bool timed_out = run(
            [&] {
                if (tls)
                    asio::async_write(*tls, asio::buffer(bytes.data(), bytes.size()), handler);
                else
                    asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), handler);
            },
            done, deadline);
        if (timed_out)
            return Err{fail(
                {SmtpClientError::Kind::Network,
                 fmt("timed out after {} sending to the server", limit_text(settings.timeout))})};
        if (result)
            return Err{
                fail({SmtpClientError::Kind::Network,
                      is_end_of_stream(result) ? std::string("connection closed by the server")
                                               : result.message()})};
        return {};
    }

    SmtpResult<std::string> read_line(Clock::time_point deadline) {
        while (true) {
            auto lf = inbuf.find('\n');
            if (lf != std::string::npos) {
                std::string line = inbuf.substr(0, lf);
                inbuf.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (inbuf.size() > kMaxLine)
                return Err{fail({SmtpClientError::Kind::Response, "reply line too long"})};
            char buf[4096];
            bool done = false;
            std::error_code result;
            std::size_t got = 0;
            auto handler = [&](const std::error_code& e, std::size_t n) {
                result = e;
                got = n;
                done = true;
            };
            const bool timed_out = run(
                [&] {
                    if (tls)
                        tls->async_read_some(asio::buffer(buf), handler);
                    else
                        socket.async_read_some(asio::buffer(buf), handler);
                },
                done, deadline);
            inbuf.append(buf, got);
            if (got > 0) continue;
            if (timed_out)
                return Err{fail({SmtpClientError::Kind::Network,
                                 fmt("timed out after {} waiting for the server's reply",
                                     limit_text(settings.timeout))})};
            return Err{fail({SmtpClientError::Kind::Network,
                             result && !is_end_of_stream(result)
                                 ? result.message()
                                 : std::string("connection closed by the server")})};
        }
    }

    SmtpResult<Reply> read_reply(Clock::time_point deadline) {
        Reply reply;
        for (std::size_t n = 0; n < kMaxReplyLines; ++n) {
            WF_TRY(std::string line, read_line(deadline));
            if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
                !std::isdigit(static_cast<unsigned char>(line[1])) ||
                !std::isdigit(static_cast<unsigned char>(line[2])) ||
                (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                return Err{fail({SmtpClientError::Kind::Response,
                                 fmt("malformed reply line: {}", line.substr(0, 80))})};
            const int code = std::stoi(line.substr(0, 3));
            if (n > 0 && code != reply.code)
                return Err{
                    fail({SmtpClientError::Kind::Response, "reply lines with differing codes"})};
            reply.code = code;
            reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
            if (line.size() == 3 || line[3] == ' ') return reply;
        }
        return Err{fail({SmtpClientError::Kind::Response, "reply too long"})};
    }

    // One command and its reply within the command time limit. `shown` is what the debug log
    // shows of the command (secrets are never logged).
    SmtpResult<Reply> command(std::string_view line, std::string_view shown) {
        if (broken) return Err{SmtpClientError{SmtpClientError::Kind::Shutdown, {}}};
        const auto deadline = Clock::now() + settings.timeout;
        log::debug(kTarget, fmt("SMTP >> {}", shown));
        WF_TRY_VOID(write(std::string(line) + "\r\n", deadline));
        WF_TRY(Reply reply, read_reply(deadline));
        log::debug(kTarget,
                   fmt("SMTP << {} {}", reply.code, reply.lines.empty() ? "" : reply.lines[0]));
        return reply;
    }

    SmtpResult<Reply> expect(std::string_view line, std::string_view shown) {
        WF_TRY(Reply reply, command(line, shown));
        if (!reply.positive()) return Err{negative(reply)};
        return reply;
    }

    SmtpResult<void> ehlo() {
        std::string name = settings.ehlo_name.empty() ? local_host_name() : settings.ehlo_name;
        WF_TRY(Reply reply, expect("EHLO " + name, "EHLO " + name));
        extensions.clear();
        auth_mechanisms.clear();
        for (std::size_t i = 1; i < reply.lines.size(); ++i) {
            const std::string l = upper(reply.lines[i]);
            std::string keyword = l.substr(0, l.find_first_of(" ="));
            extensions.insert(keyword);
            if (keyword == "AUTH") {
                std::string rest = l.size() > 5 ? l.substr(5) : std::string();
                std::size_t p = 0;
                while (p < rest.size()) {
                    auto e = rest.find(' ', p);
                    std::string m =
                        rest.substr(p, e == std::string::npos ? std::string::npos : e - p);
                    if (!m.empty()) auth_mechanisms.push_back(m);
                    if (e == std::string::npos) break;
                    p = e + 1;
                }
            }
        }
        return {};
    }

    bool announces(std::string_view mechanism) const {
        for (const auto& m : auth_mechanisms)
            if (m == mechanism) return true;
        return false;
    }

    SmtpResult<void> authenticate(const Authentication& auth) {
        for (Mechanism m : auth.mechanisms) {
            const char* name = m == Mechanism::Plain   ? "PLAIN"
                               : m == Mechanism::Login ? "LOGIN"
                                                       : "XOAUTH2";
            if (!announces(name)) continue;
            if (m == Mechanism::XOAuth2 && !tls)
                return Err{SmtpClientError{SmtpClientError::Kind::Client,
                                           "an OAuth access token is never sent over an "
                                           "unencrypted connection"}};
            log::debug(kTarget, fmt("SMTP authenticating via {} as {}", name, auth.username));
            Result<Reply, SmtpClientError> done =
                Err{SmtpClientError{SmtpClientError::Kind::Client, {}}};
            if (m == Mechanism::Plain) {
                std::string creds = std::string(1, '\0') + auth.username + '\0' + auth.secret;
                done = command("AUTH PLAIN " + base64(creds), "AUTH PLAIN <credentials>");
            } else if (m == Mechanism::Login) {
                WF_TRY(Reply r1, command("AUTH LOGIN", "AUTH LOGIN"));
                if (r1.code != 334) return Err{negative(r1)};
                WF_TRY(Reply r2, command(base64(auth.username), "<user name>"));
                if (r2.code != 334) return Err{negative(r2)};
                done = command(base64(auth.secret), "<password>");
            } else {
                std::string xoauth2 =
                    "user=" + auth.username + "\x01" + "auth=Bearer " + auth.secret + "\x01\x01";
                done = command("AUTH XOAUTH2 " + base64(xoauth2), "AUTH XOAUTH2 <token>");
                // A refused token is answered with 334 and an error document; an empty line
                // ends the exchange and brings the final reply.
                if (done && done->code == 334) done = command("", "<end of XOAUTH2 exchange>");
            }
            if (!done) return Err{std::move(done).error()};
            if (done->code != 235) return Err{negative(*done)};
            return {};
        }
        return Err{SmtpClientError{SmtpClientError::Kind::Client,
                                   "No compatible authentication mechanism was found"}};
    }
};

SmtpTransport::SmtpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SmtpTransport::SmtpTransport(SmtpTransport&&) noexcept = default;
SmtpTransport& SmtpTransport::operator=(SmtpTransport&&) noexcept = default;
SmtpTransport::~SmtpTransport() = default;

const std::set<std::string>& SmtpTransport::extensions() const {
    return impl_->extensions;
}
bool SmtpTransport::is_encrypted() const {
    return impl_->tls.has_value();
}
bool SmtpTransport::usable() const {
    return !impl_->broken;
}

SmtpResult<SmtpTransport> SmtpTransport::open(const TransportSettings& settings) {
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    Impl& im = *impl;
    if (settings.auth) {
        for (Mechanism m : settings.auth->mechanisms)
            if (m == Mechanism::XOAuth2 && settings.tls == TlsMode::None)
                return Err{SmtpClientError{SmtpClientError::Kind::Client,
                                           "an OAuth access token is never sent over an "
                                           "unencrypted connection"}};
    }
    WF_TRY_VOID(im.connect(Clock::now() + settings.timeout));
    if (settings.tls == TlsMode::Implicit)
        WF_TRY_VOID(im.handshake(Clock::now() + settings.timeout));

    const auto greeting_deadline = Clock::now() + settings.timeout;
    WF_TRY(Reply greeting, im.read_reply(greeting_deadline));
    if (greeting.code != 220) return Err{im.fail(negative(greeting))};
    WF_TRY_VOID(im.ehlo());

    if (settings.tls == TlsMode::StartTlsRequired) {
        if (!im.extensions.count("STARTTLS"))
            return Err{
                im.fail({SmtpClientError::Kind::Client,
                         "the server does not offer STARTTLS, which this account requires"})};
        WF_TRY(Reply ready, im.expect("STARTTLS", "STARTTLS"));
        if (ready.code != 220) return Err{im.fail(negative(ready))};
        if (!im.inbuf.empty())  // bytes sent before the handshake could be injected by anyone
            return Err{im.fail({SmtpClientError::Kind::Response, "data after the STARTTLS reply"})};
        WF_TRY_VOID(im.handshake(Clock::now() + settings.timeout));
        WF_TRY_VOID(im.ehlo());  // what was announced before TLS no longer counts
    }
    if (settings.auth) WF_TRY_VOID(im.authenticate(*settings.auth));
    return SmtpTransport(std::move(impl));
}

SmtpResult<void> SmtpTransport::noop() {
    WF_TRY(Reply r, impl_->command("NOOP", "NOOP"));
    if (r.code != 250) return Err{negative(r)};
    return {};
}

namespace {
bool acceptable_address(std::string_view a) {
    return a.find_first_of("\r\n<>") == std::string_view::npos;
}
bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

SmtpResult<void> SmtpTransport::send(const Envelope& envelope, std::string_view message) {
    Impl& im = *impl_;
    if (im.broken) return Err{SmtpClientError{SmtpClientError::Kind::Shutdown, {}}};
    if (envelope.to.empty())
        return Err{SmtpClientError{SmtpClientError::Kind::Client, "missing destination address"}};
    bool ascii = is_ascii(envelope.from);
    for (const auto& a : envelope.to) {
        if (!acceptable_address(a) || a.empty())
            return Err{
                SmtpClientError{SmtpClientError::Kind::Client, fmt("invalid address: {}", a)}};
        ascii = ascii && is_ascii(a);
    }
    if (!acceptable_address(envelope.from))
        return Err{SmtpClientError{SmtpClientError::Kind::Client,
                                   fmt("invalid address: {}", envelope.from)}};
    std::string mail = "MAIL FROM:<" + envelope.from + ">";
    if (!is_ascii(message) && im.extensions.count("8BITMIME")) mail += " BODY=8BITMIME";
    if (!ascii) {
        if (!im.extensions.count("SMTPUTF8"))
            return Err{
                SmtpClientError{SmtpClientError::Kind::Client,
                                "the server does not accept non-ASCII addresses (SMTPUTF8)"}};
        mail += " SMTPUTF8";
    }
    WF_TRY(Reply from, im.expect(mail, mail));
    (void)from;
    for (const auto& a : envelope.to) {
        WF_TRY(Reply rcpt, im.expect("RCPT TO:<" + a + ">", "RCPT TO:<" + a + ">"));
        (void)rcpt;
    }
    WF_TRY(Reply data, im.command("DATA", "DATA"));
    if (data.code != 354) return Err{negative(data)};
    const auto deadline = Clock::now() + im.settings.timeout;
    WF_TRY_VOID(im.write(dot_stuff(message), deadline));
    WF_TRY(Reply done, im.read_reply(deadline));
    if (!done.positive()) return Err{negative(done)};
    log::debug(kTarget, fmt("SMTP << {} {}", done.code, done.lines.empty() ? "" : done.lines[0]));
    return {};
}

void SmtpTransport::quit() {
    if (!impl_->broken) (void)impl_->command("QUIT", "QUIT");
    impl_->broken = true;
    std::error_code ignored;
    impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
}

}  // namespace wf::smtp
