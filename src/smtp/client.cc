#include "smtp/client.h"

#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <span>

#include "net/tls_transport.h"
#include "smtp/reply.h"
#include "util/base64.h"
#include "util/cpu_features.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::smtp {

using Clock = std::chrono::steady_clock;
using NetKind = net::TransportError::Kind;

namespace {

constexpr std::string_view kTarget = "wrenfold_smtp";
// How long the TLS closing exchange after QUIT may take.
constexpr std::chrono::milliseconds kQuitCloseLimit{2'000};

// The end of the stream as reads and writes report it: the peer closed, reset or went away.
bool is_end_of_stream(const net::TransportError& e) {
    return e.kind == NetKind::Closed || e.kind == NetKind::BrokenPipe;
}

std::string local_host_name() {
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// "12.5 MB (12500000 bytes)": megabytes as mail servers count their limits.
std::string size_text(std::uint64_t bytes) {
    const std::uint64_t tenths = (bytes + 50'000) / 100'000;
    if (tenths == 0) return fmt("{} bytes", bytes);
    return fmt("{}.{} MB ({} bytes)", tenths / 10, tenths % 10, bytes);
}

std::string limit_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt("{}s", d.count() / 1000);
    return fmt("{}ms", d.count());
}

SmtpClientError negative(const Reply& r) {
    if (r.code >= 400 && r.code < 500) return {SmtpClientError::Kind::Transient, r.text(), r.code};
    if (r.code >= 500 && r.code < 600) return {SmtpClientError::Kind::Permanent, r.text(), r.code};
    return {SmtpClientError::Kind::Response, fmt("unexpected reply code {}", r.code)};
}

// A negative answer to AUTH: a permanent one (535 credentials invalid, 534, 530) refuses the
// credentials; a transient one (454) may pass.
SmtpClientError refusal(const Reply& r) {
    SmtpClientError e = negative(r);
    if (r.code >= 500 && r.code < 600)
        return std::move(e).with_cause(SmtpClientError::Cause::CredentialsRefused);
    return e;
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
        case Kind::TooLarge:
            return "message too large: " + detail_;
    }
    return detail_;
}

namespace {

// One pass over a message for DATA: whether its lines all end in CRLF (no lone CR or LF), whether
// it holds 8-bit bytes, and where its lines start with a dot. It looks at each pair of adjacent
// bytes: a CR must be followed by LF and an LF must follow a CR, and a dot after an LF starts a
// line. Sixteen or thirty-two pairs at a time where the processor has the instructions.
struct DataShape {
    bool crlf_only = true;
    bool eight_bit = false;
    std::vector<std::size_t> leading_dots;  // offsets of the dots that start a line
};

void add_leading_dots(std::vector<std::size_t>& out, std::size_t at, unsigned dots) {
    for (; dots != 0; dots &= dots - 1)
        out.push_back(at + static_cast<std::size_t>(std::countr_zero(dots)));
}

// The pair checks over p[j..n) in vector steps; returns where they stopped. The flags are only
// ever set.
#if defined(__SSE2__)
std::size_t scan_pairs_sse2(const unsigned char* p, std::size_t n, std::size_t j, DataShape& shape,
                            bool& mismatch, unsigned& high) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), dot = _mm_set1_epi8('.');
    __m128i any_mismatch = _mm_setzero_si128(), any_high = _mm_setzero_si128();
    for (; j + 17 <= n; j += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 1));
        any_high = _mm_or_si128(any_high, first);
        any_mismatch = _mm_or_si128(
            any_mismatch, _mm_xor_si128(_mm_cmpeq_epi8(first, cr), _mm_cmpeq_epi8(second, lf)));
        const int dots = _mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(first, lf), _mm_cmpeq_epi8(second, dot)));
        if (dots != 0) add_leading_dots(shape.leading_dots, j + 1, static_cast<unsigned>(dots));
    }
    mismatch = mismatch || _mm_movemask_epi8(any_mismatch) != 0;
    if (_mm_movemask_epi8(any_high) != 0) high |= 0x80;
    return j;
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t scan_pairs_avx2(const unsigned char* p, std::size_t n,
                                                            std::size_t j, DataShape& shape,
                                                            bool& mismatch, unsigned& high) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'),
                  dot = _mm256_set1_epi8('.');
    __m256i any_mismatch = _mm256_setzero_si256(), any_high = _mm256_setzero_si256();
    for (; j + 33 <= n; j += 32) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j + 1));
        any_high = _mm256_or_si256(any_high, first);
        any_mismatch = _mm256_or_si256(
            any_mismatch,
            _mm256_xor_si256(_mm256_cmpeq_epi8(first, cr), _mm256_cmpeq_epi8(second, lf)));
        const int dots = _mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(first, lf), _mm256_cmpeq_epi8(second, dot)));
        if (dots != 0) add_leading_dots(shape.leading_dots, j + 1, static_cast<unsigned>(dots));
    }
    mismatch = mismatch || _mm256_movemask_epi8(any_mismatch) != 0;
    if (_mm256_movemask_epi8(any_high) != 0) high |= 0x80;
    return j;
}

bool has_avx2() {
    return cpu::has_avx2();
}
#endif

DataShape data_shape(std::string_view m) {
    DataShape shape;
    const auto* p = reinterpret_cast<const unsigned char*>(m.data());
    const std::size_t n = m.size();
    if (n == 0) return shape;
    // The ends: the first byte follows nothing and the last is followed by nothing.
    bool mismatch = p[0] == '\n' || p[n - 1] == '\r';
    if (p[0] == '.') shape.leading_dots.push_back(0);
    unsigned high = p[n - 1];
    std::size_t j = 0;  // the pairs (p[j], p[j + 1]) before j are done
#if defined(__x86_64__)
    if (has_avx2()) j = scan_pairs_avx2(p, n, j, shape, mismatch, high);
#endif
#if defined(__SSE2__)
    j = scan_pairs_sse2(p, n, j, shape, mismatch, high);
#endif
    for (; j + 1 < n; ++j) {
        high |= p[j];
        mismatch = mismatch || (p[j] == '\r') != (p[j + 1] == '\n');
        if (p[j] == '\n' && p[j + 1] == '.') shape.leading_dots.push_back(j + 1);
    }
    shape.crlf_only = !mismatch;
    shape.eight_bit = (high & 0x80) != 0;
    return shape;
}

bool ends_with_crlf(std::string_view m) {
    return m.size() >= 2 && m[m.size() - 2] == '\r' && m[m.size() - 1] == '\n';
}

// DATA of a CRLF-only message as pieces pointing into it: the runs between leading dots, a "."
// before each, then the end marker. Nothing is copied.
std::vector<std::string_view> data_pieces(std::string_view m, const DataShape& shape) {
    static constexpr std::string_view kDot = ".", kEnd = ".\r\n", kLineAndEnd = "\r\n.\r\n";
    std::vector<std::string_view> pieces;
    pieces.reserve(2 * shape.leading_dots.size() + 2);
    std::size_t from = 0;
    for (std::size_t dot : shape.leading_dots) {
        if (dot > from) pieces.push_back(m.substr(from, dot - from));
        pieces.push_back(kDot);
        from = dot;  // the dot itself starts the next run
    }
    if (m.size() > from) pieces.push_back(m.substr(from));
    pieces.push_back(m.empty() || ends_with_crlf(m) ? kEnd : kLineAndEnd);
    return pieces;
}

// The general form: every line end rewritten as CRLF; `stuffed` counts the dots it doubled.
std::string rewrite_and_stuff(std::string_view message, std::size_t& stuffed) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    const std::size_t n = message.size();
    bool line_start = true;
    std::size_t i = 0;
    while (i < n) {
        if (line_start && message[i] == '.') {
            out += '.';
            ++stuffed;
        }
        // The line's text is copied as one run; only its end is rewritten.
        std::size_t j = i;
        while (j < n && message[j] != '\r' && message[j] != '\n') ++j;
        out.append(message.data() + i, j - i);
        if (j == n) {
            line_start = false;
            break;
        }
        j += (message[j] == '\r' && j + 1 < n && message[j + 1] == '\n') ? 2 : 1;
        out += "\r\n";
        line_start = true;
        i = j;
    }
    if (!line_start) out += "\r\n";
    out += ".\r\n";
    return out;
}

}  // namespace

DataStream::DataStream(std::string_view message) {
    DataShape shape = data_shape(message);
    eight_bit_ = shape.eight_bit;
    static constexpr std::size_t kEndMarker = 3;  // ".\r\n"
    if (shape.crlf_only) {
        pieces_ = data_pieces(message, shape);
        message_size_ = message.size() + (message.empty() || ends_with_crlf(message) ? 0 : 2);
    } else {
        std::size_t stuffed = 0;
        rewritten_ = rewrite_and_stuff(message, stuffed);
        pieces_ = {rewritten_};
        message_size_ = rewritten_.size() - kEndMarker - stuffed;
    }
}

std::string dot_stuff(std::string_view message) {
    const DataStream data(message);
    std::string out;
    std::size_t size = 0;
    for (auto piece : data.pieces()) size += piece.size();
    out.reserve(size);
    for (auto piece : data.pieces()) out += piece;
    return out;
}

struct SmtpTransport::Impl {
    TransportSettings settings;
    net::TlsTransport net;
    std::string inbuf;
    std::set<std::string> extensions;
    std::vector<std::string> auth_mechanisms;  // as announced, upper-cased
    std::optional<std::uint64_t> size_limit;   // SIZE as announced (0: no fixed limit)
    bool broken = false;

    SmtpClientError fail(SmtpClientError e) {
        broken = true;  // never reused after a time-out or a protocol failure
        net.close();
        return e;
    }

    SmtpResult<void> connect(Clock::time_point deadline) {
        using C = SmtpClientError::Cause;
        auto r = net.connect(settings.host, settings.port, deadline);
        if (r) return {};
        if (r.error().kind == NetKind::TimedOut)
            return Err{
                fail(SmtpClientError{SmtpClientError::Kind::Connection,
                                     fmt("connection to {}:{} timed out after {}", settings.host,
                                         settings.port, limit_text(settings.timeout))}
                         .with_cause(C::TimedOut))};
        const C cause = r.error().kind == NetKind::Resolve ? C::Resolve
                        : r.error().refused()              ? C::PortClosed
                                                           : C::Unknown;
        return Err{
            fail(SmtpClientError{SmtpClientError::Kind::Connection,
                                 fmt("{}:{}: {}", settings.host, settings.port, r.error().text)}
                     .with_cause(cause))};
    }

    // A plain-text start that has heard nothing for a while: a port that expects TLS from the
    // first byte waits for the client's hello in silence, where a greeting would have come.
    SmtpResult<void> check_silent_port(Clock::time_point greeting_deadline) {
        char buf[4096];
        auto got = net.read_some(
            buf, sizeof buf, std::min(Clock::now() + settings.silent_greeting, greeting_deadline));
        if (got) {
            inbuf.append(buf, *got);
            return {};
        }
        if (got.error().kind != NetKind::TimedOut) return {};  // the reading reports it
        if (!net::answers_tls_at_once(settings.host, settings.port,
                                      {settings.host, settings.accept_invalid_certs},
                                      greeting_deadline))
            return {};
        return Err{fail(SmtpClientError{SmtpClientError::Kind::Tls,
                                        fmt("the server on port {} began with TLS and sent no "
                                            "greeting",
                                            settings.port)}
                            .with_cause(SmtpClientError::Cause::ExpectsTls))};
    }

    SmtpResult<void> handshake(Clock::time_point deadline) {
        if (settings.accept_invalid_certs)
            log::warn(kTarget, fmt("SMTP TLS to {} accepts invalid certificates (account setting)",
                                   settings.host));
        auto r = net.start_tls({settings.host, settings.accept_invalid_certs}, deadline);
        if (r) return {};
        const net::TransportError& e = r.error();
        using Fault = net::TransportError::TlsFault;
        using C = SmtpClientError::Cause;
        switch (e.kind) {
            case NetKind::TimedOut:
                return Err{fail(SmtpClientError{SmtpClientError::Kind::Tls,
                                                fmt("TLS handshake with {} timed out after {}",
                                                    settings.host, limit_text(settings.timeout))}
                                    .with_cause(C::TimedOut))};
            case NetKind::Tls: {
                const C cause = e.tls_fault == Fault::CertificateName ? C::CertificateName
                                : e.tls_fault == Fault::CertificateUntrusted
                                    ? C::CertificateUntrusted
                                : e.tls_fault == Fault::NotTls ? C::ExpectsPlainText
                                                               : C::Unknown;
                return Err{
                    fail(SmtpClientError{SmtpClientError::Kind::Tls, e.text}.with_cause(cause))};
            }
            case NetKind::Unverifiable:
                return Err{fail({SmtpClientError::Kind::Tls,
                                 fmt("cannot check certificates for host {}", settings.host)})};
            case NetKind::BrokenPipe:
                return Err{fail(
                    {SmtpClientError::Kind::Tls, "connection closed during the TLS handshake"})};
            default:
                return Err{fail({SmtpClientError::Kind::Tls, e.text})};
        }
    }

    SmtpResult<void> write(std::string_view bytes, Clock::time_point deadline) {
        return write(std::span<const std::string_view>(&bytes, 1), deadline);
    }

    SmtpResult<void> write(std::span<const std::string_view> pieces, Clock::time_point deadline) {
        auto r = net.write_all(pieces, deadline);
        if (r) return {};
        if (r.error().kind == NetKind::TimedOut)
            return Err{fail(
                {SmtpClientError::Kind::Network,
                 fmt("timed out after {} sending to the server", limit_text(settings.timeout))})};
        return Err{
            fail({SmtpClientError::Kind::Network,
                  is_end_of_stream(r.error()) ? std::string("connection closed by the server")
                                              : r.error().text})};
    }

    SmtpResult<std::string> read_line(Clock::time_point deadline) {
        while (true) {
            if (auto line = take_reply_line(inbuf)) return std::move(*line);
            if (inbuf.size() > kMaxReplyLine)
                return Err{fail({SmtpClientError::Kind::Response, "reply line too long"})};
            char buf[4096];
            auto got = net.read_some(buf, sizeof buf, deadline);
            if (got) {
                inbuf.append(buf, *got);
                continue;
            }
            if (got.error().kind == NetKind::TimedOut)
                return Err{fail({SmtpClientError::Kind::Network,
                                 fmt("timed out after {} waiting for the server's reply",
                                     limit_text(settings.timeout))})};
            return Err{
                fail({SmtpClientError::Kind::Network,
                      is_end_of_stream(got.error()) ? std::string("connection closed by the server")
                                                    : got.error().text})};
        }
    }

    SmtpResult<Reply> read_reply(Clock::time_point deadline) {
        ReplyAssembler assembler;
        while (true) {
            WF_TRY(std::string line, read_line(deadline));
            ReplyAssembler::Step step = assembler.add(line);
            if (!step.error.empty())
                return Err{fail({SmtpClientError::Kind::Response, std::move(step.error)})};
            if (step.complete) return assembler.take();
        }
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
        EhloExtensions announced = read_ehlo_extensions(reply);
        extensions = std::move(announced.keywords);
        auth_mechanisms = std::move(announced.auth_mechanisms);
        size_limit = announced.size_limit;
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
            if (m == Mechanism::XOAuth2 && !net.secure())
                return Err{SmtpClientError{SmtpClientError::Kind::Client,
                                           "an OAuth access token is never sent over an "
                                           "unencrypted connection"}};
            log::debug(kTarget, fmt("SMTP authenticating via {} as {}", name, auth.username));
            Result<Reply, SmtpClientError> done =
                Err{SmtpClientError{SmtpClientError::Kind::Client, {}}};
            if (m == Mechanism::Plain) {
                std::string creds = std::string(1, '\0') + auth.username + '\0' + auth.secret;
                done =
                    command("AUTH PLAIN " + wf::base64_encode(creds), "AUTH PLAIN <credentials>");
            } else if (m == Mechanism::Login) {
                WF_TRY(Reply r1, command("AUTH LOGIN", "AUTH LOGIN"));
                if (r1.code != 334) return Err{refusal(r1)};
                WF_TRY(Reply r2, command(wf::base64_encode(auth.username), "<user name>"));
                if (r2.code != 334) return Err{refusal(r2)};
                done = command(wf::base64_encode(auth.secret), "<password>");
            } else {
                std::string xoauth2 =
                    "user=" + auth.username + "\x01" + "auth=Bearer " + auth.secret + "\x01\x01";
                done =
                    command("AUTH XOAUTH2 " + wf::base64_encode(xoauth2), "AUTH XOAUTH2 <token>");
                // A refused token is answered with 334 and an error document; an empty line
                // ends the exchange and brings the final reply.
                if (done && done->code == 334) done = command("", "<end of XOAUTH2 exchange>");
            }
            if (!done) return Err{std::move(done).error()};
            if (done->code != 235) return Err{refusal(*done)};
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
    return impl_->net.secure();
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
    if (settings.tls != TlsMode::Implicit) WF_TRY_VOID(im.check_silent_port(greeting_deadline));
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

SmtpResult<void> SmtpTransport::send(const Envelope& envelope, std::string_view message,
                                     const std::function<bool()>& before_end) {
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
    const DataStream data(message);
    std::string mail = "MAIL FROM:<" + envelope.from + ">";
    if (data.eight_bit() && im.extensions.count("8BITMIME")) mail += " BODY=8BITMIME";
    if (im.size_limit) {
        // A server would take the whole message before refusing it at its end (or not at all).
        const std::uint64_t size = data.message_size();
        if (*im.size_limit > 0 && size > *im.size_limit)
            return Err{
                SmtpClientError{SmtpClientError::Kind::TooLarge,
                                fmt("the message is {}, more than the {} that {} accepts",
                                    size_text(size), size_text(*im.size_limit), im.settings.host)}};
        mail += fmt(" SIZE={}", size);
    }
    if (!ascii) {
        if (!im.extensions.count("SMTPUTF8"))
            return Err{
                SmtpClientError{SmtpClientError::Kind::Client,
                                "the server does not accept non-ASCII addresses (SMTPUTF8)"}};
        mail += " SMTPUTF8";
    }
    WF_TRY_VOID(im.expect(mail, mail));
    for (const auto& a : envelope.to) {
        WF_TRY_VOID(im.expect("RCPT TO:<" + a + ">", "RCPT TO:<" + a + ">"));
    }
    WF_TRY(Reply go_on, im.command("DATA", "DATA"));
    if (go_on.code != 354) return Err{negative(go_on)};
    // One time limit for the whole of DATA and its reply; the message goes out from its own bytes
    // when its lines all end in CRLF.
    const auto deadline = Clock::now() + im.settings.timeout;
    if (before_end) {
        // Every form of the stream ends in ".\r\n" after a line end: written apart, the server
        // has all but the end of the message until the caller agrees.
        static constexpr std::string_view kEnd = ".\r\n";
        std::vector<std::string_view> body = data.pieces();
        std::string_view& last = body.back();
        last.remove_suffix(kEnd.size());
        if (last.empty()) body.pop_back();
        WF_TRY_VOID(im.write(body, deadline));
        if (!before_end())
            return Err{im.fail({SmtpClientError::Kind::Client,
                                "the send was abandoned before the end of the message"})};
        WF_TRY_VOID(im.write(kEnd, deadline));
    } else {
        WF_TRY_VOID(im.write(data.pieces(), deadline));
    }
    WF_TRY(Reply done, im.read_reply(deadline));
    if (!done.positive()) return Err{negative(done)};
    log::debug(kTarget, fmt("SMTP << {} {}", done.code, done.lines.empty() ? "" : done.lines[0]));
    return {};
}

void SmtpTransport::quit() {
    Impl& im = *impl_;
    // The server's answer to QUIT changes nothing; a connection it left usable still ends with
    // the TLS closing exchange, which servers expect to see.
    if (!im.broken && im.command("QUIT", "QUIT") && !im.broken)
        im.net.close_gracefully(Clock::now() + std::min(im.settings.timeout, kQuitCloseLimit));
    im.broken = true;
    im.net.close();
}

}  // namespace wf::smtp
