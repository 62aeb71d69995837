// Running one piece of work on a thread with a stack of a given size, and waiting for it: for
// work whose frames are too large for the calling thread's stack.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "util/result.h"

namespace wf {

inline constexpr std::size_t kEightMiB = 8u * 1024 * 1024;

// Runs `work` on a new thread with `stack_bytes` of stack and returns once it has ended. The
// error is the system's reason when no such thread can be made (the work has not run).
Result<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                   std::function<void()> work);

}  // namespace wf
