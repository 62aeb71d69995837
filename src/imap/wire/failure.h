// How a step of the protocol layer failed, with the description callers see.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

namespace wf::imap::wire {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// now + span, saturating: a span too large to represent means no deadline.
inline Deadline deadline_after(std::chrono::nanoseconds span) {
    Deadline now = Clock::now();
    if (span >= kNoDeadline - now) return kNoDeadline;
    return now + span;
}

// How long the reads of one exchange may wait: until a fixed time (a greeting, a login: short
// answers), or, given `quiet`, until the server has sent nothing for that long. Each read then
// waits anew, so an answer takes as long as it keeps arriving: a slow link that keeps sending is
// never cut off, one gone silent is after `quiet`.
struct Wait {
    Deadline until = kNoDeadline;
    Clock::duration quiet = Clock::duration::zero();

    Wait(Deadline deadline) : until(deadline) {}  // NOLINT: a fixed deadline is a wait
    static Wait silence(Clock::duration quiet) {
        Wait w(kNoDeadline);
        w.quiet = quiet;
        return w;
    }
    bool moving() const { return quiet > Clock::duration::zero(); }
    // The deadline of a read that starts now.
    Deadline next() const {
        if (!moving()) return until;
        return std::min(until, deadline_after(quiet));
    }
};

struct Failure {
    enum class Kind {
        Io,         // "io: " and the system's text
        Closed,     // "connection lost"
        Parse,      // "parse: " and the parser's text
        Limit,      // a line or literal over its size cap ("parse: ...")
        TimedOut,   // the step's deadline passed
        Cancelled,  // interrupted from another thread
        No,         // tagged NO: "no response: " and the server's text
        Bad,        // tagged BAD: "bad response: " and the server's text
        Validate,   // an argument refused before sending: "validate: ..."
    };
    Kind kind;
    std::string description;
    // The response code of a tagged NO or BAD ("UNAVAILABLE"), upper-cased; empty without one.
    std::string code;
    // A tagged NO/BAD that came where a continuation request was expected.
    bool before_continuation = false;
    // The command had been sent whole; the failure came while its answer was read.
    bool after_send = false;
    // Closed with part of a response (a line or a literal) already received: the answer was cut
    // off, which is a failed read rather than a server that ended the stream between responses.
    bool mid_response = false;
    // A connect that failed because the host name did not resolve.
    bool unresolved = false;
    // A connect that nothing listened for.
    bool refused = false;
    // What a failed TLS handshake learnt of the server.
    enum class TlsFault { None, CertificateName, CertificateUntrusted, NotTls };
    TlsFault tls_fault = TlsFault::None;

    // After these the connection is out of step or gone: it must not carry another command.
    bool breaks_session() const {
        return kind != Kind::No && kind != Kind::Bad && kind != Kind::Validate;
    }

    // The stream ended between two responses.
    bool closed_cleanly() const { return kind == Kind::Closed && !mid_response; }

    static Failure io(std::string system_text) { return {Kind::Io, "io: " + system_text}; }
    static Failure closed() { return {Kind::Closed, "connection lost"}; }
    static Failure timed_out() { return {Kind::TimedOut, "timed out"}; }
    static Failure cancelled() { return {Kind::Cancelled, "io: operation cancelled"}; }
};

}  // namespace wf::imap::wire
