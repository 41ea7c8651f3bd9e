// confined_open.cpp - opening files beneath a directory (see confined_open.h).
#include "confined_open.h"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace bfile {

namespace {

// Set once openat2 has answered ENOSYS or EPERM, so later opens go straight to openat.
std::atomic<bool> openat2_unavailable{false};

int retry_on_eintr(int (*call)(int, const char *, int), int dirfd, const char *name, int flags) {
    int fd;
    do {
        fd = call(dirfd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int call_openat2(int dirfd, const char *name, int flags) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = RESOLVE_BENEATH;
    return static_cast<int>(syscall(SYS_openat2, dirfd, name, &how, sizeof how));
}

int call_openat(int dirfd, const char *name, int flags) {
    return ::openat(dirfd, name, flags);
}

// Opens name beneath the open directory dirfd with flags.
int open_beneath(int dirfd, const char *name, int flags) {
    if (!openat2_unavailable.load(std::memory_order_relaxed)) {
        int fd = retry_on_eintr(call_openat2, dirfd, name, flags);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return fd;
        }
        openat2_unavailable.store(true, std::memory_order_relaxed);
    }
    return retry_on_eintr(call_openat, dirfd, name, flags);
}

// Opens dir/name with flags and checks that it is a regular file.
UniqueFd open_checked(const std::string &dir, const std::string &name, int flags,
                      struct stat *info) {
    UniqueFd dirfd(
        retry_on_eintr(call_openat, AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) {
        return UniqueFd();
    }
    UniqueFd fd(open_beneath(dirfd.get(), name.c_str(), flags));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return UniqueFd();
    }
    if (info != nullptr) {
        *info = status;
    }
    return fd;
}

} // namespace

UniqueFd open_regular_beneath(const std::string &dir, const std::string &name, struct stat *info) {
    return open_checked(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, info);
}

bool stat_regular_beneath(const std::string &dir, const std::string &name, struct stat *info) {
    // O_PATH opens nothing for reading, so a FIFO or a device is never touched.
    return static_cast<bool>(open_checked(dir, name, O_PATH | O_CLOEXEC, info));
}

} // namespace bfile
