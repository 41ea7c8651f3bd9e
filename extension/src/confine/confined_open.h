// confined_open.h - the directory of an alias, and the regular files beneath it, opened
// read-only and never outside it.
//
// Every name is resolved beneath the directory's descriptor with open_beneath (beneath.h):
// neither a ".." nor a symbolic link leads outside, whatever the kernel offers. With
// openat2, a link that stays inside is followed; in the walk that replaces it where it is
// missing or forbidden, every link counts as missing.
//
// Only regular files count, and a file is never opened for reading before it is known to
// be one. To open it, the name is opened O_PATH (which runs no FIFO's or device's open),
// its status checked, and that very file reopened O_RDONLY | O_CLOEXEC | O_NONBLOCK |
// O_NOCTTY through /proc/thread-self/fd (proc_reopen.h). So a FIFO, a device or a socket
// is never opened, not even for a moment, whatever is swapped in under the name meanwhile.
// Where /proc is missing or not procfs, the name is opened again instead, and the opened
// file must be the one looked up (device and inode): a file swapped in between counts as
// missing, but a FIFO or device swapped in for that moment has been opened. A status
// alone (stat_regular_beneath) looks a single component up by fstatat, and more by an
// O_PATH open. A file on a pseudo file system (pseudo_fs.h) counts as missing too.
//
// Given a SubdirectoryCache (subdirectory_cache.h), a name of several components is looked
// up by its last one beneath its subdirectory as the cache holds it, as a single component
// is beneath the directory; a last component that is a link is still resolved from the
// directory with the whole name.
//
// After a failure errno tells why: ENOENT when the file is not there (no such file, a
// component that is not a directory, a way out refused, not a regular file), anything else
// (EACCES, EMFILE, EIO, ...) when it is there but could not be reached.
#ifndef BFILE_CONFINED_OPEN_H
#define BFILE_CONFINED_OPEN_H

#include "confine/policy.h"
#include "sys/unique_fd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace bfile {

class SubdirectoryCache;

// An open directory and what is known of its file system.
struct OpenedDirectory {
    UniqueFd fd;         // O_PATH | O_DIRECTORY, or none
    dev_t device = 0;    // the device it lies on
    bool pseudo = false; // on a pseudo file system: nothing in it counts
};

// A directory that files are opened beneath: its path as given and, when it could be
// opened, a descriptor of it (O_PATH, which reads nothing), so that each file beneath it
// opens without opening the directory again. Under locked roots it is reached beneath a
// root's descriptor of every set in force, each set reaching the same directory
// (place_within_bounds, locked_roots.h). Nothing in it changes after it is made, so
// handles on several threads may share one.
//
// A file that is not found beneath the descriptor is looked for once more in the directory
// opened afresh, the same way, so a directory removed and made again since is seen at
// once; a directory moved away and replaced by another of the same name is seen when the
// holder of the Directory makes a new one (the alias cache does so at least once a second).
// Whether a Directory keeps the descriptor it opened.
enum class DirectoryHold {
    Open,  // kept, so files beneath it open without opening the directory again
    Never, // given up at once: the directory is opened afresh for each file
};

class Directory {
  public:
    // Opens path (relative to the current directory when relative) beneath every root set
    // of bounds (none: as given), and keeps it open as hold says. When that fails, the
    // directory is opened afresh for each file. refused() tells whether path lies outside
    // a set of bounds.
    explicit Directory(std::string path, RootBounds bounds = {},
                       DirectoryHold hold = DirectoryHold::Open);

    // The descriptor, or -1.
    int fd() const { return opened_.fd.get(); }
    // True when the directory lies outside the locked roots: nothing beneath it opens.
    bool refused() const { return refused_; }

    // Opens the directory afresh, as the constructor did (no descriptor when it cannot).
    OpenedDirectory reopen() const;

    // The directory opened when this was made.
    const OpenedDirectory &opened() const { return opened_; }

  private:
    // Opens path_ within bounds_; *refused tells whether it lies outside them.
    OpenedDirectory open_within_bounds(bool *refused) const;

    std::string path_;
    RootBounds bounds_;
    bool refused_ = false;
    OpenedDirectory opened_;
};

// Opens name (checked by names.h) beneath dir for reading. Gives the descriptor, or an
// empty one with errno set (see above); *info (if not null) receives the opened file's
// status on success. With subdirs (the cache of dir's subdirectories, used with dir alone),
// a name in a subdirectory is reached through it (see above). Throws std::bad_alloc.
UniqueFd open_regular_beneath(const Directory &dir, const std::string &name,
                              struct stat *info = nullptr, SubdirectoryCache *subdirs = nullptr);

// Gives the status of name beneath dir without opening it for reading: true for a
// regular file, else false with errno set (see above); subdirs as for
// open_regular_beneath. Throws std::bad_alloc.
bool stat_regular_beneath(const Directory &dir, const std::string &name, struct stat *info,
                          SubdirectoryCache *subdirs = nullptr);

// Opens path (several components, checked by names.h) beneath parent as a directory
// (O_PATH, confined by open_beneath) and tells its file system, as Directory does: no
// descriptor, with errno set, when it does not open or that cannot be told.
OpenedDirectory open_subdirectory(const OpenedDirectory &parent, const std::string &path);

// Tells whether files beneath dir can be looked up at all: its path opens as a directory
// now (so a directory removed or unmounted since dir was made is seen) and it may be
// searched (a lookup of "." needs the same permission as any name beneath it). Gives 0
// when so, else the errno value of the failure.
int directory_unreachable(const Directory &dir);

// Opens the directory name beneath the open directory parent_fd for reading its entries
// (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC). name is a single component as a
// directory listing gives it, never "..", or "." for parent_fd itself; a symbolic link is
// never followed. Gives the descriptor, or an empty one with errno set (ENOTDIR when name
// is a link or not a directory).
UniqueFd open_directory_for_listing(int parent_fd, const std::string &name);

} // namespace bfile

#endif // BFILE_CONFINED_OPEN_H
