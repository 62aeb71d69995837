// The shared TLS transport as the IMAP protocol layer sees it: a byte source for the response
// reader, and every failure as a wire::Failure with the descriptions the client shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "imap/wire/failure.h"
#include "imap/wire/reader.h"
#include "net/tls_transport.h"
#include "util/result.h"

namespace wf::imap::detail {

class WireTransport final : public wire::ByteSource {
  public:
    WireTransport() = default;

    // Failure descriptions are the system's text alone (no "io: " prefix); a name that does not
    // resolve adds " (os error N)".
    Result<void, wire::Failure> connect(const std::string& host, std::uint16_t port,
                                        wire::Deadline deadline);
    // TLS handshake over the connected socket. Failure descriptions are the TLS client's text;
    // what the handshake learnt of the server is its tls_fault.
    Result<void, wire::Failure> handshake(const net::TlsOptions& options, wire::Deadline deadline);

    Result<std::size_t, wire::Failure> read_some(char* buffer, std::size_t size,
                                                 wire::Wait wait) override;
    Result<void, wire::Failure> write_all(std::string_view bytes, wire::Deadline deadline);
    // Closes the connection at once (no TLS closing exchange).
    void close() { net_.close(); }
    // The TLS closing exchange within `deadline`, then the close (net::TlsTransport).
    void close_gracefully(wire::Deadline deadline) { net_.close_gracefully(deadline); }
    // The last steps of a connection being ended run after an interruption, up to `deadline`.
    void allow_farewell(wire::Deadline deadline) { net_.allow_farewell(deadline); }
    bool secure() const { return net_.secure(); }
    bool interrupted() const { return net_.interruptor()->interrupted(); }

    std::shared_ptr<net::Interruptor> interruptor() const { return net_.interruptor(); }

  private:
    net::TlsTransport net_;
};

}  // namespace wf::imap::detail
