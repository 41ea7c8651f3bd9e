// system_calls.h - every system call that the extension makes, in one place: each retried
// when a signal interrupts it (close excepted: Linux has closed the descriptor by then),
// and each a seam through which tests make it fail.
//
// In the normal build every call here is an inline call of the system's own, so the seam
// costs nothing. The fault-injection build of the core (BFILE_FAULT_INJECTION, used only
// by tests) first asks injected_failure, which the test defines, whether the call is to
// fail now, and with which errno.
#ifndef BFILE_SYSTEM_CALLS_H
#define BFILE_SYSTEM_CALLS_H

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace bfile::sys {

// The system calls, as a test names them.
enum class Call {
    Openat2,
    Openat,
    Open,
    Fstat,
    Fstatat,
    Fstatfs,
    Pread,
    Close,
    Getcwd,
    Getdents,
    Lseek,
    Realpath,
};

#ifdef BFILE_FAULT_INJECTION
constexpr bool kFaultInjection = true;
#else
constexpr bool kFaultInjection = false;
#endif

// Defined by a test that links the fault-injection build: gives 0 to let call run, or the
// errno it is to fail with.
int injected_failure(Call call);

// Runs attempt (a call giving a negative result on failure) until no signal interrupts it,
// failing first when a test says so.
template <typename Attempt> auto retried(Call call, Attempt attempt) -> decltype(attempt()) {
    decltype(attempt()) result;
    do {
        if constexpr (kFaultInjection) {
            if (int error = injected_failure(call)) {
                errno = error;
                result = -1;
                continue;
            }
        }
        result = attempt();
    } while (result < 0 && errno == EINTR);
    return result;
}

inline int openat2(int dirfd, const char *path, const struct open_how *how) {
    return retried(Call::Openat2, [&] {
        return static_cast<int>(::syscall(SYS_openat2, dirfd, path, how, sizeof *how));
    });
}

inline int openat(int dirfd, const char *path, int flags) {
    return retried(Call::Openat, [&] { return ::openat(dirfd, path, flags); });
}

inline int open(const char *path, int flags) {
    return retried(Call::Open, [&] { return ::open(path, flags); });
}

inline int fstat(int fd, struct stat *info) {
    return retried(Call::Fstat, [&] { return ::fstat(fd, info); });
}

inline int fstatat(int dirfd, const char *path, struct stat *info, int flags) {
    return retried(Call::Fstatat, [&] { return ::fstatat(dirfd, path, info, flags); });
}

inline int fstatfs(int fd, struct statfs *info) {
    return retried(Call::Fstatfs, [&] { return ::fstatfs(fd, info); });
}

inline ssize_t pread(int fd, void *buf, std::size_t count, off_t offset) {
    return retried(Call::Pread, [&] { return ::pread(fd, buf, count, offset); });
}

inline off_t lseek(int fd, off_t offset, int whence) {
    return retried(Call::Lseek, [&] { return ::lseek(fd, offset, whence); });
}

inline long getdents(int fd, void *buf, std::size_t count) {
    return retried(Call::Getdents, [&] { return ::syscall(SYS_getdents64, fd, buf, count); });
}

// Gives the current directory into buf, or null with errno set.
inline char *getcwd(char *buf, std::size_t size) {
    const int rc = retried(Call::Getcwd, [&] { return ::getcwd(buf, size) != nullptr ? 0 : -1; });
    return rc == 0 ? buf : nullptr;
}

// Gives the path that the kernel resolves path to, allocated with malloc (the caller frees
// it), or null with errno set.
inline char *realpath(const char *path) {
    char *resolved = nullptr;
    retried(Call::Realpath, [&] {
        resolved = ::realpath(path, nullptr);
        return resolved != nullptr ? 0 : -1;
    });
    return resolved;
}

// Closes fd once: after EINTR the descriptor is gone on Linux, so it is never retried.
inline int close(int fd) {
    if constexpr (kFaultInjection) {
        if (int error = injected_failure(Call::Close)) {
            ::close(fd); // the descriptor is released all the same, as the kernel does
            errno = error;
            return -1;
        }
    }
    return ::close(fd);
}

} // namespace bfile::sys

#endif // BFILE_SYSTEM_CALLS_H
