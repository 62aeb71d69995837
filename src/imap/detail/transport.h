// One TCP connection, optionally secured with TLS, with a deadline on every step. Blocking:
// each call runs the connection's own event loop on the calling thread until the step ends.
// Asio and OpenSSL stay inside transport.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "imap/wire/failure.h"
#include "imap/wire/reader.h"
#include "util/result.h"

namespace wf::imap::detail {

struct TlsSettings {
    std::string host;  // server name for SNI and for the certificate check
    bool accept_invalid_certs = false;
};

// Ends the current and every later wait of one transport with Failure::Kind::Cancelled.
// Safe to call from any thread, also after the transport is gone.
class Interruptor {
  public:
    virtual ~Interruptor() = default;
    virtual void interrupt() = 0;
    virtual bool interrupted() const = 0;
};

class Transport final : public wire::ByteSource {
  public:
    Transport();
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Resolves host and tries its addresses in turn. Failure descriptions are the system's
    // text alone (no "io: " prefix).
    Result<void, wire::Failure> connect(const std::string& host, std::uint16_t port,
                                        wire::Deadline deadline);
    // TLS handshake over the connected socket. Failure descriptions are the TLS client's text.
    Result<void, wire::Failure> handshake(const TlsSettings& settings, wire::Deadline deadline);
    bool secure() const;

    Result<std::size_t, wire::Failure> read_some(char* buffer, std::size_t size,
                                                 wire::Deadline deadline) override;
    Result<void, wire::Failure> write_all(std::string_view bytes, wire::Deadline deadline);
    // Closes the connection at once (no TLS closing exchange).
    void close();

    std::shared_ptr<Interruptor> interruptor() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wf::imap::detail
