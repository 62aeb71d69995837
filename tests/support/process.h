// Runs a helper program (a test server script, doveadm) without a shell.
#pragma once

#include <string>
#include <vector>

namespace wf::testing {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it could not run or was killed
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv[0] (looked up in PATH) with the arguments, feeding `input` on standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

// The source directory of the tests (tests/ of the checkout).
std::string tests_source_dir();

// The processor time (user and system) a running process has used so far, in ms; 0 when it is
// gone.
double process_cpu_ms(int pid);

// The running processes below `ancestor` with that command name (the kernel keeps its first
// 15 characters: "WebKitWebProces"), however deep: the web process runs under bubblewrap, two
// levels down.
std::vector<int> descendant_pids(int ancestor, const std::string& name);

}  // namespace wf::testing
