// proc_reopen.cpp - reopening an O_PATH descriptor through /proc (see proc_reopen.h).
#include "confine/proc_reopen.h"
#include "sys/system_calls.h"

#include "sys/unique_fd.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace bfile {

namespace {

constexpr int kUnknown = -2; // not told yet
constexpr int kNone = -1;    // no procfs at /proc

// The descriptor of /proc, kNone, or kUnknown. Once told it is kept for the process.
std::atomic<int> known_proc{kUnknown};

// Opens /proc and tells whether it is procfs: its descriptor, kNone when it is missing,
// forbidden or not procfs, or kUnknown when that cannot be told now (no descriptor or
// memory left, an I/O error).
UniqueFd open_proc(int *told) {
    UniqueFd fd(sys::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
    *told = kUnknown;
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM) {
            *told = kNone;
        }
        return fd;
    }
    struct statfs info;
    if (sys::fstatfs(fd.get(), &info) != 0) {
        return UniqueFd();
    }
    if (info.f_type != PROC_SUPER_MAGIC) {
        *told = kNone;
        return UniqueFd();
    }
    *told = fd.get();
    return fd;
}

} // namespace

int proc_directory() {
    const int known = known_proc.load(std::memory_order_acquire);
    if (known != kUnknown) {
        return known;
    }
    int told = kUnknown;
    UniqueFd fd = open_proc(&told);
    if (told == kUnknown) {
        return kNone; // for now: the caller opens by name this time
    }
    int expected = kUnknown;
    if (!known_proc.compare_exchange_strong(expected, told, std::memory_order_acq_rel)) {
        return expected; // another thread told first; this descriptor closes
    }
    fd.release(); // kept for the process
    return told;
}

int reopen_through_proc(int proc_fd, int path_fd, int flags) {
    char link[32];
    std::snprintf(link, sizeof link, "thread-self/fd/%d", path_fd);
    return sys::openat(proc_fd, link, flags);
}

#ifdef BFILE_FAULT_INJECTION
void forget_proc_directory() {
    const int fd = known_proc.exchange(kUnknown, std::memory_order_acq_rel);
    if (fd >= 0) {
        sys::close(fd);
    }
}
#endif

} // namespace bfile
