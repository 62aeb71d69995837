// The time limits of the IMAP client. Fixed constants in the program; tests shorten them.
#pragma once

#include <chrono>
#include <string>

namespace wf::imap {

struct ImapTimeouts {
    std::chrono::milliseconds connect{30'000};    // TCP connect, name resolution included
    std::chrono::milliseconds handshake{30'000};  // TLS handshake
    std::chrono::milliseconds greeting{30'000};   // the whole greeting line
    std::chrono::milliseconds login{30'000};      // LOGIN / AUTHENTICATE (and STARTTLS)
    // A plain-text start (STARTTLS or none) that hears nothing this long asks whether the port
    // expects TLS at once, which a slow server's greeting does not wait for.
    std::chrono::milliseconds silent_greeting{1'000};
    std::chrono::milliseconds command{120'000};  // every other command, sent and answered
    // LOGOUT and the TLS closing exchange after it, together: a courtesy that never holds up
    // the end of a pass or of the program for long.
    std::chrono::milliseconds logout{2'000};
};

// "120s", or "250ms" for limits that are not whole seconds.
std::string format_limit(std::chrono::milliseconds limit);

}  // namespace wf::imap
