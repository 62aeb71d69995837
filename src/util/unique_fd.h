// An owned file descriptor: closed on destruction, or earlier by close_now when the caller
// must learn whether the close failed (NFS and some file systems report delayed write errors
// only there).
#pragma once

#include <unistd.h>

#include <cerrno>

namespace wf {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now: 0, or the errno of the close.
    int close_now() {
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

}  // namespace wf
