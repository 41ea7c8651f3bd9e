// confined_open.cpp - opening regular files beneath a directory (see confined_open.h).
#include "confine/confined_open.h"
#include "sys/system_calls.h"

#include "base/names.h"

#include "confine/beneath.h"
#include "confine/proc_reopen.h"
#include "confine/pseudo_fs.h"
#include "confine/subdirectory_cache.h"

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

// Where the last component of a name lies, when a directory open here holds it: that
// directory (the one the name is looked up beneath, or a cached subdirectory of it) and the
// component, which plain fstatat and openat with O_NOFOLLOW resolve within it. Without a
// holder, the name is resolved whole, as open_beneath resolves it.
struct Spot {
    const OpenedDirectory *holder = nullptr;
    const char *leaf = nullptr; // within the name, so ending where it ends
};

// Where a lookup found a regular file.
struct Found {
    struct stat info;
    UniqueFd path; // an O_PATH descriptor of it, when the lookup opened one
    // The spot's holder when its last component is no link, so that plain openat with
    // O_NOFOLLOW finds it there; else null.
    const OpenedDirectory *direct;
};

// Tells whether a file found beneath dir, whose status is info, lies on a pseudo file
// system; lookup is an O_PATH descriptor of it, or -1 when the name has to be opened.
// *known is false (errno set) when that cannot be told.
bool on_pseudo(const OpenedDirectory &dir, std::string_view name, const struct stat &info,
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

// Takes the status of the file that an O_PATH open gave; false (errno set) when the open
// failed or fstat does.
bool status_of_opened(const UniqueFd &fd, struct stat *info) {
    if (!fd) {
        classify_failure();
        return false;
    }
    return sys::fstat(fd.get(), info) == 0;
}

// Looks up name, a single component, which the kernel resolves within dir by itself
// (a link itself, not followed): into an O_PATH descriptor with hold, else by fstatat.
bool look_up_component(const OpenedDirectory &dir, const char *name, bool hold, Found *found) {
    if (hold) {
        found->path = UniqueFd(sys::openat(dir.fd.get(), name, kLookupFlags | O_NOFOLLOW));
        return status_of_opened(found->path, &found->info);
    }
    if (sys::fstatat(dir.fd.get(), name, &found->info, AT_SYMLINK_NOFOLLOW) != 0) {
        classify_failure();
        return false;
    }
    return true;
}

// Tells whether name has no empty and no "." component (names.h rules out ".."), so that
// its directories are named one way only, as the subdirectory cache keys them.
bool plain_components(std::string_view name) {
    return !any_component(
        name, [](std::string_view component) { return component.empty() || component == "."; });
}

// Finds the spot of name beneath dir: dir itself for a single component; with subdirs, for
// a name of plain components, its subdirectory from the cache (opened now when not there
// yet); else none. Gives false (errno set) when that subdirectory does not open.
bool locate(const OpenedDirectory &dir, const std::string &name, SubdirectoryCache *subdirs,
            Spot *spot) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        *spot = Spot{&dir, name.c_str()};
        return true;
    }
    if (subdirs == nullptr || !plain_components(name)) {
        *spot = Spot();
        return true;
    }
    const OpenedDirectory *holder = subdirs->reach(dir, std::string_view(name).substr(0, slash));
    *spot = Spot{holder, name.c_str() + slash + 1};
    return holder != nullptr;
}

// Looks name up beneath dir, at spot, without opening it for reading. With hold,
// found->path keeps an O_PATH descriptor of the file (O_PATH runs no FIFO's or device's
// open), for open_regular_at to reopen; without, a name at a holder is looked up by fstatat
// alone. A link there is resolved from dir with the whole name, as any other name is, so
// a link may lead out of its subdirectory as far as dir's confinement lets it.
bool look_up_regular(const OpenedDirectory &dir, const std::string &name, const Spot &spot,
                     bool hold, Found *found) {
    found->direct = nullptr;
    if (spot.holder != nullptr) {
        if (!look_up_component(*spot.holder, spot.leaf, hold, found)) {
            return false;
        }
        if (!S_ISLNK(found->info.st_mode)) {
            found->direct = spot.holder;
        }
    }
    if (found->direct == nullptr) {
        // Several components, or a link: resolved as open_beneath resolves them.
        found->path = UniqueFd(open_beneath(dir.fd.get(), name, kLookupFlags));
        if (!status_of_opened(found->path, &found->info)) {
            return false;
        }
    }
    bool known = true;
    const bool pseudo =
        S_ISREG(found->info.st_mode) &&
        (found->direct != nullptr
             ? on_pseudo(*found->direct, spot.leaf, found->info, found->path.get(), &known)
             : on_pseudo(dir, name, found->info, found->path.get(), &known));
    if (!known) {
        return false;
    }
    if (!S_ISREG(found->info.st_mode) || pseudo) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// Opens for reading the file that a lookup with hold found: the very file, reopened from
// its O_PATH descriptor through proc (proc_directory); where there is no /proc (proc -1),
// by its name again, which the caller then holds to the file looked up.
UniqueFd open_found(const OpenedDirectory &dir, const std::string &name, const Spot &spot,
                    const Found &found, int proc) {
    if (proc >= 0) {
        return UniqueFd(reopen_through_proc(proc, found.path.get(), kReadFlags));
    }
    if (found.direct != nullptr) {
        return UniqueFd(sys::openat(found.direct->fd.get(), spot.leaf, kReadFlags | O_NOFOLLOW));
    }
    return UniqueFd(open_beneath(dir.fd.get(), name, kReadFlags));
}

// Tells whether fd, opened by name, is the file looked up, whose status is *looked_up, and
// then gives its status now in *looked_up. A file swapped in under the name between the
// lookup and the open is not, and counts as missing (errno ENOENT); false with fstat's
// errno when its status cannot be taken.
bool is_file_looked_up(int fd, struct stat *looked_up) {
    struct stat opened;
    if (sys::fstat(fd, &opened) != 0) {
        return false;
    }
    if (opened.st_dev != looked_up->st_dev || opened.st_ino != looked_up->st_ino) {
        errno = ENOENT;
        return false;
    }
    *looked_up = opened;
    return true;
}

UniqueFd open_regular_at(const OpenedDirectory &dir, const std::string &name, const Spot &spot,
                         struct stat *info) {
    Found found;
    if (!look_up_regular(dir, name, spot, true, &found)) {
        return UniqueFd();
    }
    const int proc = proc_directory();
    UniqueFd fd = open_found(dir, name, spot, found, proc);
    if (!fd) {
        classify_failure();
        return fd;
    }
    // Through /proc the file opened is the very file that the O_PATH descriptor holds, so
    // the status taken of that descriptor is its own.
    if (proc < 0 && !is_file_looked_up(fd.get(), &found.info)) {
        return UniqueFd();
    }
    if (info != nullptr) {
        *info = found.info;
    }
    return fd;
}

bool stat_regular_at(const OpenedDirectory &dir, const std::string &name, const Spot &spot,
                     struct stat *info) {
    Found found;
    if (!look_up_regular(dir, name, spot, false, &found)) {
        return false;
    }
    *info = found.info;
    return true;
}

// Runs attempt for name beneath the directory held open (through subdirs, when not null)
// and, when the file is not there, once more beneath the directory opened afresh, past any
// subdirectory cached: so a directory or subdirectory removed and made again since is seen
// at once.
template <typename Result, typename Attempt>
Result beneath_directory(const Directory &dir, const std::string &name, SubdirectoryCache *subdirs,
                         Attempt attempt) {
    if (dir.refused()) {
        errno = ENOENT;
        return Result();
    }
    Spot spot;
    if (dir.fd() >= 0) {
        if (locate(dir.opened(), name, subdirs, &spot)) {
            Result result = attempt(dir.opened(), spot);
            if (result || errno != ENOENT) {
                return result;
            }
        } else {
            classify_failure();
            if (errno != ENOENT) {
                return Result();
            }
        }
    }
    OpenedDirectory fresh = dir.reopen();
    if (!fresh.fd) {
        classify_failure(); // a directory that is not there holds no file
        return Result();
    }
    locate(fresh, name, nullptr, &spot);
    return attempt(fresh, spot);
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
    // Beneath a root of every set, reached by each set's descriptors alike; outside any set
    // is refused even where another set could not open the directory.
    Placement placed = place_within_bounds(bounds_, path_);
    if (placed.kind == Placement::Outside) {
        *refused = true;
        errno = ENOENT;
        return OpenedDirectory();
    }
    if (placed.kind == Placement::Unopenable) {
        errno = placed.error;
        return OpenedDirectory();
    }
    return describe(std::move(placed.fd));
}

OpenedDirectory Directory::reopen() const {
    bool refused = false;
    return open_within_bounds(&refused);
}

UniqueFd open_regular_beneath(const Directory &dir, const std::string &name, struct stat *info,
                              SubdirectoryCache *subdirs) {
    return beneath_directory<UniqueFd>(dir, name, subdirs,
                                       [&](const OpenedDirectory &at, const Spot &spot) {
                                           return open_regular_at(at, name, spot, info);
                                       });
}

bool stat_regular_beneath(const Directory &dir, const std::string &name, struct stat *info,
                          SubdirectoryCache *subdirs) {
    return beneath_directory<bool>(dir, name, subdirs,
                                   [&](const OpenedDirectory &at, const Spot &spot) {
                                       return stat_regular_at(at, name, spot, info);
                                   });
}

OpenedDirectory open_subdirectory(const OpenedDirectory &parent, const std::string &path) {
    return describe(UniqueFd(open_beneath(parent.fd.get(), path, kDirectoryFlags)));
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
