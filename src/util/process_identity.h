// Naming a running process so that another process on the same machine can later tell whether
// it still runs: a claim that several programs share (a row of the store being worked on) is
// marked with its owner's identity, and a claim whose owner has ended can be taken over at once
// instead of after a time-out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wf {

// This process: the machine's boot, its PID namespace, its PID and its start time, as text.
// The same for the whole life of the process. When /proc cannot tell these, a random text that
// process_life reads as Unknown.
std::string this_process_identity();
// The identity of the running process `pid` as this_process_identity gives it there; none when
// no such process runs (or has ended and waits to be reaped) or /proc cannot tell.
std::optional<std::string> process_identity(long pid);

enum class ProcessLife {
    Running,  // that very process still runs
    Ended,    // it has ended (or the machine restarted since)
    Unknown,  // this process cannot see it (another PID namespace, an unreadable /proc, a text
              // that is no identity): only time can tell
};
ProcessLife process_life(std::string_view identity);

}  // namespace wf
