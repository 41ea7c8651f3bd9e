// beneath.cpp - confined opens beneath a directory (see beneath.h).
#include "confine/beneath.h"
#include "sys/system_calls.h"

#include "sys/unique_fd.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace bfile {

namespace {

enum class Known { Unknown, Openat2, Walk };

// What the kernel has told so far. It only ever moves to Walk: a filter installed later
// (or a kernel that answers ENOSYS at last) switches the process over for good.
std::atomic<Known> known_mechanism{Known::Unknown};

// How often a lookup that the kernel found racing with a rename or mount (EAGAIN) is tried
// again before the error is given.
constexpr int kRaceRetries = 8;

int call_openat2(int dirfd, const char *path, int flags) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    int races = 0;
    do {
        fd = sys::openat2(dirfd, path, &how);
    } while (fd < 0 && errno == EAGAIN && ++races < kRaceRetries);
    return fd;
}

// Tells whether openat2 itself is refused (by a sandbox's filter) rather than this one
// lookup (by a file system or security module): then openat2 of the directory itself is
// refused the same way.
bool openat2_refused(int dirfd) {
    int probe = call_openat2(dirfd, ".", O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        sys::close(probe);
        return false;
    }
    return errno == EPERM || errno == ENOSYS;
}

// Opens one component beneath dirfd without following a symbolic link: -1 with ELOOP for
// a link, EXDEV for "..".
int open_component(int dirfd, std::string_view component, int flags) {
    if (component == "..") {
        errno = EXDEV;
        return -1;
    }
    const std::string name(component);
    if ((flags & O_PATH) == 0) {
        return sys::openat(dirfd, name.c_str(), flags | O_NOFOLLOW);
    }
    // O_PATH | O_NOFOLLOW opens a link itself instead of refusing it.
    UniqueFd fd(sys::openat(dirfd, name.c_str(), (flags & ~O_DIRECTORY) | O_NOFOLLOW));
    struct stat info;
    if (!fd || sys::fstat(fd.get(), &info) != 0) {
        return -1;
    }
    if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    int result = fd.get();
    fd.release();
    return result;
}

// The walk: every component but the last opened as a directory, none followed if a link.
// A name that goes on past its last component ("c.txt/", "c.txt/.") names a directory, as
// the kernel resolves it: a file there is ENOTDIR.
int walk_beneath(int dirfd, std::string_view relative, int flags) {
    UniqueFd current; // the directory reached so far, once below dirfd
    std::string_view last = ".";
    bool directory_named = false; // an empty or "." component came after last
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        std::string_view component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            directory_named = true;
            continue;
        }
        if (last != ".") {
            const int at = current ? current.get() : dirfd;
            UniqueFd next(open_component(at, last, O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!next) {
                return -1;
            }
            current = std::move(next);
        }
        last = component;
        directory_named = false;
    }
    return open_component(current ? current.get() : dirfd, last,
                          directory_named ? flags | O_DIRECTORY : flags);
}

} // namespace

Confinement confinement_in_use() {
    Known known = known_mechanism.load(std::memory_order_relaxed);
    if (known == Known::Unknown) {
        known = openat2_refused(AT_FDCWD) ? Known::Walk : Known::Openat2;
        Known expected = Known::Unknown;
        if (!known_mechanism.compare_exchange_strong(expected, known)) {
            known = expected;
        }
    }
    return known == Known::Walk ? Confinement::Walk : Confinement::Openat2;
}

#ifdef BFILE_FAULT_INJECTION
void forget_confinement() {
    known_mechanism.store(Known::Unknown, std::memory_order_relaxed);
}
#endif

const char *confinement_name(Confinement mechanism) {
    return mechanism == Confinement::Walk ? "walk" : "openat2";
}

int open_beneath(int dirfd, std::string_view relative, int flags) {
    if (known_mechanism.load(std::memory_order_relaxed) != Known::Walk) {
        const std::string path = relative.empty() ? std::string(".") : std::string(relative);
        int fd = call_openat2(dirfd, path.c_str(), flags);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return fd;
        }
        if (errno == EPERM && !openat2_refused(dirfd)) {
            errno = EPERM;
            return -1;
        }
        known_mechanism.store(Known::Walk, std::memory_order_relaxed);
    }
    return walk_beneath(dirfd, relative, flags);
}

} // namespace bfile
