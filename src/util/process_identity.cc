#include "util/process_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include "util/unique_fd.h"
#include "util/uuid.h"

namespace wf {
namespace {

// The identity's fields, joined by '/': boot id, PID namespace, PID, start time.
struct Identity {
    std::string boot;
    std::string pid_namespace;
    long pid = 0;
    std::string start;
};

enum class ReadFailure { Gone, Other };

// A small /proc file read with read(2): a process that ends while it is read reads as gone
// (ESRCH) rather than as a failed stream.
std::optional<std::string> read_proc(const std::string& path, ReadFailure* failure = nullptr) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto failed = [&](int err) -> std::optional<std::string> {
        if (failure)
            *failure = err == ENOENT || err == ESRCH ? ReadFailure::Gone : ReadFailure::Other;
        return std::nullopt;
    };
    if (fd.get() < 0) return failed(errno);
    std::string text;
    char buffer[1024];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The state letter and the start time (in clock ticks after boot) of /proc/<pid>/stat. The
// command name in parentheses may hold anything, so the fields are counted after its last ')'.
struct Stat {
    char state = '?';
    std::string start;
};
std::optional<Stat> parse_stat(std::string_view text) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty() && fields.size() < 20) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const std::size_t end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // Field 3 of the file is the state, field 22 the start time.
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    return Stat{fields[0][0], trimmed(std::string(fields[19]))};
}

std::optional<std::string> pid_namespace_of(const std::string& pid) {
    char target[128];
    const std::string link = "/proc/" + pid + "/ns/pid";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

std::optional<Identity> read_identity(long pid) {
    const std::string dir = std::to_string(pid);
    auto boot = read_proc("/proc/sys/kernel/random/boot_id");
    auto space = pid_namespace_of(dir);
    auto stat = read_proc("/proc/" + dir + "/stat");
    if (!boot || !space || !stat) return std::nullopt;
    auto parsed = parse_stat(*stat);
    if (!parsed || parsed->state == 'Z' || parsed->state == 'X') return std::nullopt;
    return Identity{trimmed(*boot), *space, pid, parsed->start};
}

std::string text_of(const Identity& id) {
    return id.boot + "/" + id.pid_namespace + "/" + std::to_string(id.pid) + "/" + id.start;
}

std::optional<Identity> parse_identity(std::string_view text) {
    Identity id;
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; parts.size() < 5;) {
        const std::size_t slash = text.find('/', at);
        parts.push_back(text.substr(at, slash == std::string_view::npos ? slash : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    if (parts.size() != 4) return std::nullopt;
    for (auto p : parts)
        if (p.empty()) return std::nullopt;
    const auto [end, error] =
        std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), id.pid);
    if (error != std::errc() || end != parts[2].data() + parts[2].size() || id.pid <= 0)
        return std::nullopt;
    id.boot = parts[0];
    id.pid_namespace = parts[1];
    id.start = parts[3];
    return id;
}

// This process, read once; a child forked from it reads its own again.
struct Own {
    long pid = 0;
    std::optional<Identity> identity;
    std::string text;
};
Own own_now() {
    static std::mutex mutex;  // guards own
    static Own own;
    const long pid = static_cast<long>(::getpid());
    std::lock_guard lock(mutex);
    if (own.pid != pid) {
        own.pid = pid;
        own.identity = read_identity(pid);
        own.text =
            own.identity ? text_of(*own.identity) : "unchecked-" + Uuid::random_v4().to_string();
    }
    return own;
}

}  // namespace

std::string this_process_identity() {
    return own_now().text;
}

std::optional<std::string> process_identity(long pid) {
    if (pid <= 0) return std::nullopt;
    auto id = read_identity(pid);
    if (!id) return std::nullopt;
    return text_of(*id);
}

ProcessLife process_life(std::string_view identity) {
    auto id = parse_identity(identity);
    if (!id) return ProcessLife::Unknown;
    const std::optional<Identity> own = own_now().identity;
    if (!own) return ProcessLife::Unknown;
    if (id->boot != own->boot) return ProcessLife::Ended;
    if (id->pid_namespace != own->pid_namespace) return ProcessLife::Unknown;
    ReadFailure failure = ReadFailure::Other;
    auto stat = read_proc("/proc/" + std::to_string(id->pid) + "/stat", &failure);
    if (!stat) return failure == ReadFailure::Gone ? ProcessLife::Ended : ProcessLife::Unknown;
    auto parsed = parse_stat(*stat);
    if (!parsed) return ProcessLife::Unknown;
    // A zombie has ended: only its exit status waits to be collected.
    if (parsed->state == 'Z' || parsed->state == 'X') return ProcessLife::Ended;
    // The PID was given to another process since.
    if (parsed->start != id->start) return ProcessLife::Ended;
    return ProcessLife::Running;
}

}  // namespace wf
