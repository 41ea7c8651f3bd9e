// confined_open.cpp - opening regular files beneath a directory (see confined_open.h).
#include "confine/confined_open.h"
#include "sys/system_calls.h"

#include "confine/beneath.h"
#include "confine/pseudo_fs.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace bfile {

namespace {

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kLookupFlags = O_PATH | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Says in errno why a lookup failed: ENOENT for every way of not being there.
void classify_failure() {
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:
    case ELOOP:
    case ENAMETOOLONG:
        errno = ENOENT;
        break;
    default:
        break;
    }
}

// Gives fd with what is known of its file system; no descriptor (errno set) when that
// cannot be told.
OpenedDirectory describe(UniqueFd fd) {
    OpenedDirectory dir;
    struct stat info;
    bool known = false;
    if (fd && sys::fstat(fd.get(), &info) == 0) {
        dir.device = info.st_dev;
        dir.pseudo = on_pseudo_file_system(fd.get(), &known);
        if (known) {
            dir.fd = std::move(fd);
        }
    }
    return dir;
}

// Where a lookup found a regular file.
struct Found {
    struct stat info;
    bool direct; // a single component that is no link: plain openat with O_NOFOLLOW opens it
};

// Tells whether a file found beneath dir, whose status is info, lies on a pseudo file
// system; lookup is an O_PATH descriptor of it, or -1 when the name has to be opened.
// *known is false (errno set) when that cannot be told.
bool on_pseudo(const OpenedDirectory &dir, const std::string &name, const struct stat &info,
               int lookup, bool *known) {
    *known = true;
    if (info.st_dev == dir.device) {
        return dir.pseudo;
    }
    if (lookup >= 0) {
        return on_pseudo_file_system(lookup, known);
    }
    UniqueFd opened(open_beneath(dir.fd.get(), name, kLookupFlags));
    if (!opened) {
        classify_failure();
        *known = false;
        return false;
    }
    return on_pseudo_file_system(opened.get(), known);
}

// Looks name up beneath dir without opening it for reading.
bool look_up_regular(const OpenedDirectory &dir, const std::string &name, Found *found) {
    found->direct = false;
    if (is_single_component(name)) {
        if (sys::fstatat(dir.fd.get(), name.c_str(), &found->info, AT_SYMLINK_NOFOLLOW) != 0) {
            classify_failure();
            return false;
        }
        found->direct = !S_ISLNK(found->info.st_mode);
    }
    bool pseudo;
    bool known = true;
    if (found->direct) {
        pseudo = on_pseudo(dir, name, found->info, -1, &known);
    } else {
        UniqueFd lookup(open_beneath(dir.fd.get(), name, kLookupFlags));
        if (!lookup) {
            classify_failure();
            return false;
        }
        if (sys::fstat(lookup.get(), &found->info) != 0) {
            return false;
        }
        pseudo =
            S_ISREG(found->info.st_mode) && on_pseudo(dir, name, found->info, lookup.get(), &known);
    }
    if (!known) {
        return false;
    }
    if (!S_ISREG(found->info.st_mode) || pseudo) {
        errno = ENOENT;
        return false;
    }
    return true;
}

UniqueFd open_regular_at(const OpenedDirectory &dir, const std::string &name, struct stat *info) {
    Found found;
    if (!look_up_regular(dir, name, &found)) {
        return UniqueFd();
    }
    UniqueFd fd;
    if (found.direct) {
        fd = UniqueFd(sys::openat(dir.fd.get(), name.c_str(), kReadFlags | O_NOFOLLOW));
    } else {
        fd = UniqueFd(open_beneath(dir.fd.get(), name, kReadFlags));
    }
    if (!fd) {
        classify_failure();
        return fd;
    }
    struct stat opened;
    if (sys::fstat(fd.get(), &opened) != 0) {
        return UniqueFd();
    }
    if (opened.st_dev != found.info.st_dev || opened.st_ino != found.info.st_ino) {
        errno = ENOENT; // replaced between the lookup and the open
        return UniqueFd();
    }
    if (info != nullptr) {
        *info = opened;
    }
    return fd;
}

bool stat_regular_at(const OpenedDirectory &dir, const std::string &name, struct stat *info) {
    Found found;
    if (!look_up_regular(dir, name, &found)) {
        return false;
    }
    *info = found.info;
    return true;
}

// Runs attempt beneath the directory held open and, when the file is not there, once more
// beneath the directory opened afresh.
template <typename Result, typename Attempt>
Result beneath_directory(const Directory &dir, Attempt attempt) {
    if (dir.refused()) {
        errno = ENOENT;
        return Result();
    }
    if (dir.fd() >= 0) {
        Result result = attempt(dir.opened());
        if (result || errno != ENOENT) {
            return result;
        }
    }
    OpenedDirectory fresh = dir.reopen();
    if (!fresh.fd) {
        classify_failure(); // a directory that is not there holds no file
        return Result();
    }
    return attempt(fresh);
}

} // namespace

Directory::Directory(std::string path, RootBounds bounds, DirectoryHold hold)
    : path_(std::move(path)), bounds_(std::move(bounds)) {
    if (hold == DirectoryHold::Open) {
        opened_ = open_within_bounds(&refused_);
    } else if (!bounds_.empty()) {
        open_within_bounds(&refused_); // only to tell whether it is refused
    }
}

OpenedDirectory Directory::open_within_bounds(bool *refused) const {
    *refused = false;
    if (bounds_.empty()) {
        return describe(UniqueFd(sys::open(path_.c_str(), kDirectoryFlags)));
    }
    // Beneath a root of every set; the descriptor comes from the last. Outside any set is
    // refused even where another set could not open the directory.
    UniqueFd fd;
    int unopenable = 0;
    for (const auto &roots : bounds_) {
        Placement placed = place_directory(*roots, path_);
        if (placed.kind == Placement::Outside) {
            *refused = true;
            errno = ENOENT;
            return OpenedDirectory();
        }
        if (placed.kind == Placement::Unopenable) {
            unopenable = placed.error;
        }
        fd = std::move(placed.fd);
    }
    if (unopenable != 0) {
        errno = unopenable;
        return OpenedDirectory();
    }
    return describe(std::move(fd));
}

OpenedDirectory Directory::reopen() const {
    bool refused = false;
    return open_within_bounds(&refused);
}

UniqueFd open_regular_beneath(const Directory &dir, const std::string &name, struct stat *info) {
    return beneath_directory<UniqueFd>(
        dir, [&](const OpenedDirectory &at) { return open_regular_at(at, name, info); });
}

bool stat_regular_beneath(const Directory &dir, const std::string &name, struct stat *info) {
    return beneath_directory<bool>(
        dir, [&](const OpenedDirectory &at) { return stat_regular_at(at, name, info); });
}

int directory_unreachable(const Directory &dir) {
    OpenedDirectory fresh = dir.reopen(); // beneath the locked roots, as dir was
    if (!fresh.fd) {
        return errno;
    }
    struct stat info;
    return sys::fstatat(fresh.fd.get(), ".", &info, 0) == 0 ? 0 : errno;
}

UniqueFd open_directory_for_listing(int parent_fd, const std::string &name) {
    return UniqueFd(
        sys::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace bfile
