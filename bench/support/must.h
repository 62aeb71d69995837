// What every benchmark does with a step that must not fail: the run ends, saying which step and
// why, for a figure measured past a failed step would be no figure at all. And the time since a
// mark, the unit each figure is printed in.
#pragma once

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::bench {

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

// The display text of any error a step may end with.
template <class E>
std::string describe(const E& error) {
    if constexpr (std::is_same_v<E, storage::StorageError>)
        return storage::format_storage_error(error);
    else if constexpr (requires { error.display(); })
        return error.display();
    else
        return error.message;
}

// The step's value; the end of the run when it failed.
template <class T, class E>
T must(Result<T, E> r, std::string_view what) {
    if (!r) die(std::string(what) + ": " + describe(r.error()));
    if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace wf::bench
