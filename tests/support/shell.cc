#include "support/shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace wf::testing {

ShellRun run_shell(const std::string& command_line) {
    ShellRun r;
    std::FILE* p = ::popen(command_line.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace wf::testing
