// One connection's IMAP state: transport, response reader, tag counter. Runs one command at a
// time: sends it (waiting for continuation requests before literals) and reads until its
// tagged completion, handing every other response to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imap/detail/wire_transport.h"
#include "imap/timeouts.h"
#include "imap/wire/command.h"
#include "imap/wire/reader.h"
#include "imap/wire/response.h"

namespace wf::imap::detail {

class Session {
  public:
    Session(std::unique_ptr<WireTransport> transport, ImapTimeouts timeouts);
    ~Session();

    WireTransport& transport() { return *transport_; }
    wire::ResponseReader& reader() { return reader_; }
    const ImapTimeouts& timeouts() const { return timeouts_; }

    using Handler = std::function<void(wire::Response&&)>;

    // Sends `command` and reads to its tagged completion. Returns the completion when it is OK;
    // NO and BAD become failures with the server's text. `on_untagged` receives every other
    // response (untagged data, continuation requests after the last literal, completions of
    // other tags). `once_sent`, given, runs once the whole command is written, before the first
    // read of its answer, and a fixed deadline moves on by the time it took (a moving wait starts
    // with each read anyway); it does not run when the command could not be sent.
    Result<wire::StatusResponse, wire::Failure> execute(
        const wire::Command& command, wire::Wait wait, const Handler& on_untagged,
        const std::function<void()>& once_sent = {});

    // Reads and parses one response. A time-out or an interruption breaks the session unless
    // `waiting` (IDLE waits by time, and a stop ends the wait with DONE; the unread rest of a
    // line stays buffered).
    Result<wire::Response, wire::Failure> read(wire::Wait wait, bool waiting = false);
    // A moving wait gives the whole write its quiet limit from now.
    Result<void, wire::Failure> write(std::string_view bytes, wire::Wait wait);
    std::string next_tag();

    // Set after a failure that leaves the connection out of step; such a session is dropped.
    bool broken() const { return broken_; }
    void mark_broken();

    // Ends the connection: LOGOUT and its completion, then the TLS closing exchange, all within
    // `deadline`; after an interruption (a stop request) too, then within half a second at most,
    // and a further interruption ends it at once. A broken session is closed at once. The
    // LOGOUT's failure, or none when it completed.
    Result<void, wire::Failure> log_out(wire::Deadline deadline);

    // Capability names the server announced last (untagged CAPABILITY or a CAPABILITY code),
    // absent until it announced any.
    const std::optional<std::vector<std::string>>& announced_capabilities() const {
        return capabilities_;
    }
    void note_capabilities(const wire::Response& response);
    void forget_capabilities() { capabilities_.reset(); }

  private:
    // Tracks failures that break the session.
    template <class T>
    Result<T, wire::Failure> checked(Result<T, wire::Failure> r) {
        if (!r && r.error().breaks_session()) mark_broken();
        return r;
    }

    std::unique_ptr<WireTransport> transport_;
    wire::ResponseReader reader_;
    ImapTimeouts timeouts_;
    std::uint32_t tag_counter_ = 0;
    bool broken_ = false;
    std::optional<std::vector<std::string>> capabilities_;
};

// "no response: TEXT" / "bad response: TEXT" failures for a tagged completion.
wire::Failure completion_failure(const wire::StatusResponse& completion);

}  // namespace wf::imap::detail
