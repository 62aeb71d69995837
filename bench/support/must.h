// A benchmark's step that must succeed: its value, or the run ended with the step and the
// failure's cause; and the time since a moment, in ms.
#pragma once

#include <chrono>
#include <string>

#include "core/core_error.h"
#include "imap/client.h"
#include "storage/storage_error.h"
#include "support/raw_imap.h"
#include "util/result.h"

namespace wf::bench {

inline double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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

}  // namespace wf::bench
