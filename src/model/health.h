// The last known connection state of an account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "util/time.h"
#include "util/uuid.h"

namespace wf {

// The kind of failure behind a degraded or suspended account. Only Unknown carries a text.
struct FailureKind {
    enum class Kind { TcpDrop, DnsFailure, Timeout, AuthFailure, TlsFailure, Unknown };
    Kind kind = Kind::Unknown;
    std::string unknown_text;  // empty unless kind is Unknown

    static FailureKind of(Kind k) { return {k, {}}; }
    static FailureKind unknown(std::string text) { return {Kind::Unknown, std::move(text)}; }
    friend bool operator==(const FailureKind&, const FailureKind&) = default;
};

struct ConnectionState {
    struct Connected {
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    struct Reconnecting {
        std::uint32_t attempt = 0;
        Instant next_retry_at;
        friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    };
    struct Degraded {
        Instant since;
        std::uint32_t attempts = 0;
        FailureKind last_error;
        friend bool operator==(const Degraded&, const Degraded&) = default;
    };
    struct Suspended {
        Instant since;
        FailureKind reason;
        friend bool operator==(const Suspended&, const Suspended&) = default;
    };
    std::variant<Connected, Reconnecting, Degraded, Suspended> value;
    friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

struct AccountHealth {
    Uuid account_id;
    ConnectionState state;
    // When the account's last pass ended with everything done; none before its first.
    std::optional<Instant> last_successful_sync;
    friend bool operator==(const AccountHealth&, const AccountHealth&) = default;
};

}  // namespace wf
