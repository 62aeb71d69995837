// Runs a command line through the shell, as a user types it.
#pragma once

#include <string>

namespace wf::testing {

struct ShellRun {
    int status = -1;  // exit status, or -1 when it could not run or was killed
    std::string out;  // standard output
};

ShellRun run_shell(const std::string& command_line);

}  // namespace wf::testing
