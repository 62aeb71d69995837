/*
 * Reads and writes whole files by system calls, turning the errno of a failed one into a kind for
 * the program and a text for people. The text read is the byte read plus a UTF-8 check.
 */
#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/strings.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace wf {

std::string os_error_text(int errnum) {
    const char* text = ::strerrordesc_np(errnum);  // English, whatever the locale
    return fmt("{} (os error {})", text ? text : fmt("Unknown error {}", errnum), errnum);
}

std::string os_error_text(const std::error_code& ec) {
    // Only the values of these two categories are errno numbers; any other category has to explain
    // its own.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

FileError file_error_of(int errnum) {
    FileError::Kind kind = FileError::Kind::Io;
    if (errnum == ENOENT || errnum == ENOTDIR) kind = FileError::Kind::NotFound;
    if (errnum == EACCES || errnum == EPERM) kind = FileError::Kind::AccessDenied;
    return {kind, os_error_text(errnum)};
}

Result<std::string, FileError> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Err{file_error_of(errno)};
    std::string out;
    struct stat st {};
    // The size is only a hint that saves regrowing the string. The loop reads to the end of the
    // file, whatever size was reported.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR) continue;
            return Err{file_error_of(errno)};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<std::string, FileError> read_whole_text_file(const std::filesystem::path& path) {
    WF_TRY(std::string bytes, read_whole_file(path));
    if (!is_valid_utf8(bytes))
        return Err{FileError{FileError::Kind::NotUtf8, std::string(kNotUtf8Text)}};
    return bytes;
}

Result<void, FileError> write_whole_file(const std::filesystem::path& path,
                                         std::string_view content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return Err{file_error_of(errno)};
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{file_error_of(errno)};
        }
        // A write may take fewer bytes than offered: with 6 of 10 taken, the next round offers the
        // last 4.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the file is closed here, where the
    // error can still be returned.
    if (int e = fd.close_now(); e != 0) return Err{file_error_of(e)};
    return {};
}

}  // namespace wf
