// What account verification returns.
#pragma once

#include <optional>
#include <string>

namespace wf {

// The outcome of checking an account against its servers; no capability information.
struct ConnectionCheck {
    bool imap_ok = false;
    bool smtp_ok = false;
    std::optional<std::string> imap_error;
    std::optional<std::string> smtp_error;
    friend bool operator==(const ConnectionCheck&, const ConnectionCheck&) = default;
};

}  // namespace wf
