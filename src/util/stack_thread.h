// Running one piece of work on a thread with a stack of a given size, and waiting for it: for
// work whose frames are too large for the calling thread's stack.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "util/result.h"

namespace wf {

inline constexpr std::size_t kEightMiB = 8u * 1024 * 1024;

// No thread could be made (the work has not run): the system's error number and its text.
struct ThreadStartError {
    enum class Kind {
        NoResources,  // EAGAIN, ENOMEM: too many threads, or no memory for the stack
        BadStack,     // EINVAL: a stack size the system refuses
        Other,
    };
    Kind kind = Kind::Other;
    int code = 0;
    std::string text;
};

// Runs `work` on a new thread with `stack_bytes` of stack and returns once it has ended.
Result<void, ThreadStartError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                        std::function<void()> work);

}  // namespace wf
