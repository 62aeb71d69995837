// A program run by a benchmark as a child (a peer such as mbsync, or the benchmark itself in a
// measuring mode), with a time limit: its standard output and error, its wall time and its peak
// resident memory. A child still running at the limit is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace wf::bench {

struct ChildRun {
    int status = -1;  // exit status; -1 when it could not start, was killed or timed out
    bool timed_out = false;
    std::string output;   // standard output and error, interleaved
    double ms = 0;        // from fork to exit
    long max_rss_kb = 0;  // the kernel's peak resident set of the child (ru_maxrss)
};

inline ChildRun run_child(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    ChildRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = start + limit;
    char buf[16384];
    // Each turn reads what arrived or waits at most until the deadline; it ends at end of file.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int wstatus = 0;
    rusage usage{};
    if (::wait4(pid, &wstatus, 0, &usage) == pid) {
        run.max_rss_kb = usage.ru_maxrss;
        if (!run.timed_out && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    }
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return run;
}

// The value in kB of a "Name:  1234 kB" line of /proc/self/status (VmHWM, VmRSS); 0 when absent.
inline long own_status_kb(const std::string& name) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    const std::string prefix = name + ":";
    while (std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(prefix, 0) == 0) {
            value = std::atol(line + prefix.size());
            break;
        }
    std::fclose(f);
    return value;
}

}  // namespace wf::bench
