// The name the system shows for one of the program's threads (/proc/PID/task/TID/comm, top -H,
// gdb), so which of them wakes or spends the processor is seen without a debugger.
#pragma once

#include <cstddef>
#include <string_view>

namespace wf {

// The system keeps 15 bytes of a thread's name: a longer one is cut there.
inline constexpr std::size_t kThreadNameBytes = 15;

// Names the calling thread. A name the system refuses is logged and the thread runs on unnamed.
void name_this_thread(std::string_view name);

}  // namespace wf
