#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>

namespace wf::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
    ProcessResult result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    pollfd fds[3];
    bool out_open = true, err_open = true;
    while (out_open || err_open || in[1] >= 0) {
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) {
            fds[n] = {out[0], POLLIN, 0};
            out_i = n++;
        }
        if (err_open) {
            fds[n] = {err[0], POLLIN, 0};
            err_i = n++;
        }
        if (in[1] >= 0) {
            fds[n] = {in[1], POLLOUT, 0};
            in_i = n++;
        }
        if (poll(fds, n, 60'000) <= 0) break;  // nothing for a minute: give up
        char buf[65536];
        auto drain = [&](int idx, int fd, std::string& to, bool& open) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                to.append(buf, static_cast<std::size_t>(got));
            else
                open = false;
        };
        drain(out_i, out[0], result.out, out_open);
        drain(err_i, err[0], result.err, err_open);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if (w <= 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string tests_source_dir() {
    return WF_TESTS_SOURCE_DIR;
}

namespace {

// The whole of /proc/PID/stat; empty when the process is gone. A process may end between the
// open and the read, which then fails with ESRCH: that is "gone" too (a stream would throw it).
std::string read_stat(int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[1024];
    for (int reads = 0; reads < 64; ++reads) {  // the file is a few hundred bytes
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) text.clear();
        if (got <= 0) break;
        text.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The fields of /proc/PID/stat after the command name (the first is the state, field 3), and the
// command name itself.
std::vector<std::string> stat_fields(int pid, std::string* name = nullptr) {
    const std::string text = read_stat(pid);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

}  // namespace

double process_cpu_ms(int pid) {
    const auto f = stat_fields(pid);
    if (f.size() < 13) return 0;  // utime and stime are fields 14 and 15
    return (std::stod(f[11]) + std::stod(f[12])) * 1000.0 /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<int> descendant_pids(int ancestor, const std::string& name) {
    std::map<int, int> parent_of;
    std::vector<int> named;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string dir = entry.path().filename().string();
        if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm;
        const auto f = stat_fields(std::stoi(dir), &comm);
        if (f.size() < 2) continue;
        parent_of[std::stoi(dir)] = std::stoi(f[1]);
        if (comm == name) named.push_back(std::stoi(dir));
    }
    std::vector<int> out;
    for (int pid : named) {
        int up = pid;
        for (int depth = 0; depth < 64 && up > 1 && up != ancestor; ++depth) {
            const auto it = parent_of.find(up);
            up = it == parent_of.end() ? 0 : it->second;
        }
        if (up == ancestor && pid != ancestor) out.push_back(pid);
    }
    return out;
}

}  // namespace wf::testing
