#include "imap/detail/wire_transport.h"

#include <optional>

#include "util/strings.h"

namespace wf::imap::detail {

using wire::Failure;
using Kind = net::TransportError::Kind;

namespace {

// Time-outs and interruptions read the same on every step.
std::optional<Failure> common_failure(const net::TransportError& e) {
    if (e.kind == Kind::TimedOut) return Failure::timed_out();
    if (e.kind == Kind::Cancelled) return Failure::cancelled();
    return std::nullopt;
}

}  // namespace

Result<void, Failure> WireTransport::connect(const std::string& host, std::uint16_t port,
                                             wire::Deadline deadline) {
    auto r = net_.connect(host, port, deadline);
    if (r) return {};
    const net::TransportError& e = r.error();
    if (auto f = common_failure(e)) return Err{std::move(*f)};
    std::string text = e.text;
    if (e.kind == Kind::Resolve) text += wf::fmt(" (os error {})", e.code);
    Failure f{Failure::Kind::Io, std::move(text)};
    f.unresolved = e.kind == Kind::Resolve;
    f.refused = e.refused();
    return Err{std::move(f)};
}

Result<void, Failure> WireTransport::handshake(const net::TlsOptions& options,
                                               wire::Deadline deadline) {
    auto r = net_.start_tls(options, deadline);
    if (r) return {};
    if (auto f = common_failure(r.error())) return Err{std::move(*f)};
    Failure f{Failure::Kind::Io, r.error().text};
    using Fault = net::TransportError::TlsFault;
    switch (r.error().tls_fault) {
        case Fault::None:
            break;
        case Fault::CertificateName:
            f.tls_fault = Failure::TlsFault::CertificateName;
            break;
        case Fault::CertificateUntrusted:
            f.tls_fault = Failure::TlsFault::CertificateUntrusted;
            break;
        case Fault::NotTls:
            f.tls_fault = Failure::TlsFault::NotTls;
            break;
    }
    return Err{std::move(f)};
}

Result<std::size_t, Failure> WireTransport::read_some(char* buffer, std::size_t size,
                                                      wire::Wait wait) {
    auto r = net_.read_some(buffer, size, wait.until, wait.quiet);
    if (r) return *r;
    const net::TransportError& e = r.error();
    if (auto f = common_failure(e)) return Err{std::move(*f)};
    if (e.kind == Kind::Closed) return Err{Failure::closed()};
    return Err{Failure::io(e.text)};
}

Result<void, Failure> WireTransport::write_all(std::string_view bytes, wire::Deadline deadline) {
    auto r = net_.write_all(bytes, deadline);
    if (r) return {};
    const net::TransportError& e = r.error();
    if (auto f = common_failure(e)) return Err{std::move(*f)};
    if (e.kind == Kind::Closed || e.kind == Kind::BrokenPipe) return Err{Failure::closed()};
    return Err{Failure::io(e.text)};
}

}  // namespace wf::imap::detail
