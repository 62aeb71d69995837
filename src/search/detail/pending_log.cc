#include "search/detail/pending_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace wf::search::detail {
namespace {

std::error_code os_error(int err) {
    return {err, std::system_category()};
}

// The file open and locked for as long as this lives.
class LockedFile {
  public:
    LockedFile(const std::filesystem::path& file, bool create) {
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
        fd_ = ::open(file.c_str(), flags, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }

    Result<std::string, std::error_code> read_all() const {
        std::string out;
        char buf[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Err{os_error(errno)};
            if (n == 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }
    Result<void, std::error_code> write_at(std::string_view text, off_t at) const {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done,
                                       at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Err{os_error(errno)};
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

  private:
    int fd_ = -1;
    int error_ = 0;
};

void parse_lines(std::string_view text, std::vector<PendingChange>& out) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        PendingChange c;
        if (line.starts_with("email ")) {
            c.kind = PendingChange::Kind::Email;
            line.remove_prefix(6);
        } else if (line.starts_with("account ")) {
            c.kind = PendingChange::Kind::Account;
            line.remove_prefix(8);
        } else {
            continue;
        }
        auto id = Uuid::parse(line);
        if (!id) continue;
        c.id = *id;
        out.push_back(c);
    }
}

}  // namespace

Result<void, std::error_code> append_pending(const std::filesystem::path& file,
                                             std::span<const PendingChange> changes) {
    if (changes.empty()) return {};
    std::string text;
    text.reserve(changes.size() * 45);
    for (const PendingChange& c : changes) {
        text += c.kind == PendingChange::Kind::Email ? "email " : "account ";
        text += c.id.to_string();
        text += '\n';
    }
    LockedFile f(file, true);
    if (f.fd() < 0) return Err{os_error(f.error())};
    struct stat st {};
    if (::fstat(f.fd(), &st) != 0) return Err{os_error(errno)};
    // A line cut short by a crash must not swallow the first one written now.
    char last = '\n';
    if (st.st_size > 0 && ::pread(f.fd(), &last, 1, st.st_size - 1) == 1 && last != '\n')
        text.insert(text.begin(), '\n');
    WF_TRY_VOID(f.write_at(text, st.st_size));
    if (::fsync(f.fd()) != 0) return Err{os_error(errno)};
    return {};
}

Result<PendingRead, std::error_code> read_pending(const std::filesystem::path& file) {
    PendingRead out;
    LockedFile f(file, false);
    if (f.fd() < 0) {
        if (f.error() == ENOENT) return out;
        return Err{os_error(f.error())};
    }
    WF_TRY(std::string text, f.read_all());
    // Only whole lines: one being written is left for the next read.
    const std::size_t end = text.rfind('\n');
    if (end == std::string::npos) return out;
    out.bytes = end + 1;
    parse_lines(std::string_view(text).substr(0, out.bytes), out.changes);
    return out;
}

Result<void, std::error_code> drop_pending(const std::filesystem::path& file, std::uint64_t bytes) {
    LockedFile f(file, false);
    if (f.fd() < 0) {
        if (f.error() == ENOENT) return {};
        return Err{os_error(f.error())};
    }
    WF_TRY(std::string text, f.read_all());
    // The file is never removed: a writer waiting for the lock still holds it open.
    const std::string rest = bytes < text.size() ? text.substr(bytes) : std::string();
    // Over bytes the file already has: a full disk cannot fail it halfway with the lines gone.
    WF_TRY_VOID(f.write_at(rest, 0));
    if (::ftruncate(f.fd(), static_cast<off_t>(rest.size())) != 0) return Err{os_error(errno)};
    if (::fsync(f.fd()) != 0) return Err{os_error(errno)};
    return {};
}

bool has_pending(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace wf::search::detail
