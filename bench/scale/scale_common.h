// What the scale benchmark and its engine child share: the account on the private Dovecot and
// the helpers that end the run with the cause of a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/core_error.h"
#include "imap/client.h"
#include "model/account.h"
#include "storage/storage_error.h"
#include "support/raw_imap.h"
#include "util/result.h"

namespace wf::bench::scale {

using namespace std::chrono;

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "alice-password";
inline constexpr const char* kFolder = "INBOX";

inline double ms_since(steady_clock::time_point t0) {
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

inline std::string describe(const wf::core::CoreError& e) {
    return e.display();
}
inline std::string describe(wf::storage::StorageError e) {
    return wf::core::CoreError::from(std::move(e)).display();
}
inline std::string describe(wf::imap::ImapError e) {
    return wf::core::CoreError::from(std::move(e)).display();
}

template <class T, class E>
T must(wf::Result<T, E> r, const std::string& what) {
    if (!r) die(what + ": " + describe(std::move(r).error()));
    return std::move(r).value();
}
template <class E>
void must(wf::Result<void, E> r, const std::string& what) {
    if (!r) die(what + ": " + describe(std::move(r).error()));
}

inline wf::ImapConfig imap_config(std::uint16_t port) {
    return wf::ImapConfig{"localhost", port, wf::Security::Tls, kUser, false};
}

}  // namespace wf::bench::scale
