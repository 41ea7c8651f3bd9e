// confined_open.cpp - opening files beneath a directory (see confined_open.h).
#include "confined_open.h"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace bfile {

namespace {

// Set once openat2 has answered ENOSYS, or EPERM for a directory itself (a filter forbids
// the call), so later opens go straight to openat.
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

// Tells whether an EPERM from openat2 on a file beneath dirfd means that openat2 itself is
// forbidden (a sandbox's filter), rather than that this one file may not be opened (a
// file system or security module refusing it): in the first case openat2 of the directory
// itself fails the same way.
bool openat2_forbidden(int dirfd) {
    int probe = retry_on_eintr(call_openat2, dirfd, ".", O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        errno = EPERM;
        return false;
    }
    bool forbidden = errno == EPERM || errno == ENOSYS;
    errno = EPERM;
    return forbidden;
}

// Opens name beneath the open directory dirfd with flags.
int open_beneath(int dirfd, const char *name, int flags) {
    if (!openat2_unavailable.load(std::memory_order_relaxed)) {
        int fd = retry_on_eintr(call_openat2, dirfd, name, flags);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return fd;
        }
        // One file refused must not switch the whole process to the unconfined openat.
        if (errno == EPERM && !openat2_forbidden(dirfd)) {
            return -1;
        }
        openat2_unavailable.store(true, std::memory_order_relaxed);
    }
    return retry_on_eintr(call_openat, dirfd, name, flags);
}

int open_directory(const std::string &dir) {
    return retry_on_eintr(call_openat, AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// After a failed open: makes errno ENOENT when the failure means that no file of that name
// is there for us (a component that is not a directory, a link that confinement refuses
// or a loop of links), so that callers tell "not there" from a real failure.
void report_absence_as_enoent() {
    if (errno == ENOTDIR || errno == EXDEV || errno == ELOOP) {
        errno = ENOENT;
    }
}

// Opens name beneath the open directory dirfd with flags and checks that it is a regular
// file. *not_found (if not null) tells whether the open failed because nothing has that
// name there.
UniqueFd open_checked_at(int dirfd, const std::string &name, int flags, struct stat *info,
                         bool *not_found) {
    UniqueFd fd(open_beneath(dirfd, name.c_str(), flags));
    if (!fd) {
        if (not_found != nullptr) {
            *not_found = errno == ENOENT || errno == ENOTDIR;
        }
        report_absence_as_enoent();
        return UniqueFd();
    }
    struct stat status;
    if (fstat(fd.get(), &status) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
        fd.reset();
        errno = ENOENT; // only a regular file counts
        return UniqueFd();
    }
    if (info != nullptr) {
        *info = status;
    }
    return fd;
}

// Opens dir/name with flags and checks that it is a regular file.
UniqueFd open_checked(const std::string &dir, const std::string &name, int flags,
                      struct stat *info) {
    UniqueFd dirfd(open_directory(dir));
    if (!dirfd) {
        report_absence_as_enoent();
        return UniqueFd();
    }
    return open_checked_at(dirfd.get(), name, flags, info, nullptr);
}

// The same beneath an opened directory; by its path when it has no descriptor or when
// nothing has the name beneath the descriptor.
UniqueFd open_checked(const Directory &dir, const std::string &name, int flags, struct stat *info) {
    if (dir.fd() >= 0) {
        bool not_found = false;
        UniqueFd fd = open_checked_at(dir.fd(), name, flags, info, &not_found);
        if (fd || !not_found) {
            return fd;
        }
    }
    return open_checked(dir.path(), name, flags, info);
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// O_PATH opens nothing for reading, so a FIFO or a device is never touched.
constexpr int kStatFlags = O_PATH | O_CLOEXEC;

} // namespace

Directory::Directory(std::string path) : path_(std::move(path)), fd_(open_directory(path_)) {}

UniqueFd open_regular_beneath(const Directory &dir, const std::string &name, struct stat *info) {
    return open_checked(dir, name, kReadFlags, info);
}

bool stat_regular_beneath(const Directory &dir, const std::string &name, struct stat *info) {
    return static_cast<bool>(open_checked(dir, name, kStatFlags, info));
}

UniqueFd open_regular_beneath(const std::string &dir, const std::string &name, struct stat *info) {
    return open_checked(dir, name, kReadFlags, info);
}

bool stat_regular_beneath(const std::string &dir, const std::string &name, struct stat *info) {
    return static_cast<bool>(open_checked(dir, name, kStatFlags, info));
}

UniqueFd open_directory_for_listing(int parent_fd, const std::string &name) {
    return UniqueFd(retry_on_eintr(call_openat, parent_fd, name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace bfile
