/*
 * Writes and lists the files of the key stores and checks the names they get, handing failures
 * back as CryptoError values built from errno or an error_code. write_private_file keeps a fixed
 * order: create, write, fsync, close, rename, fsync the directory. Once created, the temporary
 * file is unlinked on each failure up to and including the rename.
 */
#include "crypto/detail/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace wf::crypto::detail {
namespace fs = std::filesystem;

Result<void, CryptoError> write_private_file(const fs::path& path, std::string_view content) {
    std::random_device rd;
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(rd());
    // O_EXCL makes a name already taken an error instead of a file to overwrite; the random suffix
    // makes that unlikely.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Err{CryptoError::io_errno(errno)};
    auto fail = [&](int e) -> Result<void, CryptoError> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Err{CryptoError::io_errno(e)};
    };
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    // fail is not used from here on: it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err{CryptoError::io_errno(e)};
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err{CryptoError::io_errno(e)};
    }
    int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so trouble syncing the directory does not turn into a
    // failure.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<void, CryptoError> ensure_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err{CryptoError::io_code(ec)};
    return {};
}

bool is_hex_fingerprint(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

Result<std::vector<fs::path>, CryptoError> files_with_extension(const fs::path& dir,
                                                                std::string_view ext) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Err{CryptoError::io_code(ec)};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return Err{CryptoError::io_code(ec)};
        const fs::path& p = it->path();
        if (p.extension() == ext) out.push_back(p);
    }
    // A failed increment turns the iterator into the end one, which leaves the loop before its own
    // check; the error is caught here.
    if (ec) return Err{CryptoError::io_code(ec)};
    return out;
}

}  // namespace wf::crypto::detail
