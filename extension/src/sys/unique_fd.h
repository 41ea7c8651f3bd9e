// unique_fd.h - owns one file descriptor and closes it when it goes.
#ifndef BFILE_UNIQUE_FD_H
#define BFILE_UNIQUE_FD_H

#include "sys/system_calls.h"
#include <unistd.h>

#include <utility>

namespace bfile {

class UniqueFd {
  public:
    UniqueFd() = default;
    // Takes ownership of fd (-1 for none).
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership: the caller closes the descriptor.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor, if any. A failed close is ignored: the file is read-only.
    // errno stays as it was, so a descriptor released on a failure path never hides why
    // the failure happened.
    void reset() {
        if (fd_ >= 0) {
            const int error = errno;
            sys::close(fd_);
            errno = error;
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

} // namespace bfile

#endif // BFILE_UNIQUE_FD_H
