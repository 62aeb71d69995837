// What the client's operations share: the way into an ImapClient's session slot, the guard that
// drops a session an operation broke, running one command, and the texts of failed commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "imap/client.h"
#include "imap/detail/session.h"
#include "imap/detail/wire_transport.h"
#include "imap/wire/command.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::imap::detail {

inline constexpr const char* kTarget = "wrenfold_imap::client";

// Interrupts the transport when its stop token is requested, for as long as it lives.
struct StopLink {
    struct Interrupt {
        std::shared_ptr<net::Interruptor> target;
        void operator()() const { target->interrupt(); }
    };
    StopLink(std::stop_token stop, std::shared_ptr<net::Interruptor> target)
        : callback(std::move(stop), Interrupt{std::move(target)}) {}
    std::stop_callback<Interrupt> callback;
};

struct ClientAccess {
    static ImapClient make(std::unique_ptr<Session> session, std::unique_ptr<StopLink> link) {
        ImapClient client;
        client.interruptor_ = session->transport().interruptor();
        client.session_ = std::move(session);
        client.stop_link_ = std::move(link);
        return client;
    }
    static std::unique_ptr<Session>& slot(ImapClient& c) { return c.session_; }
    static void set_target(ImapClient::Interrupter& i, std::shared_ptr<net::Interruptor> t) {
        i.target_ = std::move(t);
    }
    static const std::shared_ptr<net::Interruptor>& target(const ImapClient::Interrupter& i) {
        return i.target_;
    }
};

inline bool debug_on() {
    return log::enabled(log::Level::Debug, kTarget);
}

inline ImapError session_unavailable() {
    return ImapError::protocol(kSessionUnavailable);
}

// Drops the session from the client when the operation left it broken.
class SessionUse {
  public:
    explicit SessionUse(ImapClient& client,
                        std::optional<std::chrono::milliseconds> limit = std::nullopt)
        : slot_(ClientAccess::slot(client)), limit_(limit) {}
    ~SessionUse() {
        if (slot_ && slot_->broken()) slot_.reset();
    }
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;

    bool available() const { return slot_ && !slot_->broken(); }
    Session& session() { return *slot_; }
    // The operation's own limit when it has one, else the session's command limit: how long the
    // server may stay silent while the command is answered (an answer may take as long as it
    // keeps arriving).
    std::chrono::milliseconds limit() const { return limit_.value_or(slot_->timeouts().command); }
    wire::Wait command_wait() const { return wire::Wait::silence(limit()); }
    std::string timed_out_text(std::string_view op) const {
        return wf::fmt("{} timed out after {}", op, format_limit(limit()));
    }

  private:
    std::unique_ptr<Session>& slot_;
    std::optional<std::chrono::milliseconds> limit_;
};

// Where a failure of the protocol layer came from.
inline ImapError::Cause cause_of(const wire::Failure& f) {
    using K = wire::Failure::Kind;
    using C = ImapError::Cause;
    switch (f.kind) {
        case K::TimedOut:
            return C::TimedOut;
        case K::Cancelled:
            return C::Cancelled;
        case K::No:
        case K::Bad:
            // The response codes by which a server says the refusal passes by itself: down for
            // now, or the mailbox busy elsewhere (RFC 5530).
            if (f.code == "UNAVAILABLE" || f.code == "INUSE") return C::Unavailable;
            return C::Refused;
        case K::Io:
        case K::Closed:
            if (f.refused) return C::PortClosed;
            return f.unresolved ? C::Resolve : C::Network;
        case K::Parse:
        case K::Limit:
        case K::Validate:
            return C::Unknown;
    }
    return C::Unknown;
}

// Maps a failure of one command: its own time-out text, or the description behind a prefix.
inline ImapError protocol_error(const SessionUse& use, const wire::Failure& f, std::string_view op,
                                std::string_view prefix = {}) {
    if (f.kind == wire::Failure::Kind::TimedOut)
        return ImapError::protocol(use.timed_out_text(op))
            .with_cause(ImapError::Cause::TimedOut)
            .with_limit(use.limit());
    return ImapError::protocol(std::string(prefix) + f.description)
        .with_cause(cause_of(f))
        .with_response_code(f.code);
}

// Runs one command and passes every untagged response to `on_untagged`; `once_sent` as
// Session::execute runs it.
template <class Handler>
Result<wire::StatusResponse, wire::Failure> run(SessionUse& use,
                                                Result<wire::Command, wire::Failure> command,
                                                Handler&& on_untagged,
                                                const std::function<void()>& once_sent = {}) {
    if (!command) return Err{std::move(command).error()};
    Session::Handler handler = [&](wire::Response&& r) { on_untagged(std::move(r)); };
    return use.session().execute(*command, use.command_wait(), handler, once_sent);
}

inline Result<wire::StatusResponse, wire::Failure> run(
    SessionUse& use, Result<wire::Command, wire::Failure> command) {
    return run(use, std::move(command), [](wire::Response&&) {});
}

inline std::string trim_ws(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace wf::imap::detail
