// locked_roots.h - the directories that a host locks every file access beneath, and the
// kernel-checked test of whether a directory lies beneath one of them.
//
// A root is opened when it is locked and kept open, so renaming its path or putting a
// symbolic link in its place later never moves it. A directory lies beneath a root when
// its path (made absolute against the current directory, "." components and repeated
// slashes dropped) starts with the root's path, as given or as the kernel resolved it when
// it was locked, and the rest of it opens beneath the root's descriptor with open_beneath
// (beneath.h): so "..", absolute symbolic links and links that lead elsewhere cannot leave
// the root, and a sibling whose name merely starts with the root's name is not beneath it.
// A root is beneath itself.
#ifndef BFILE_LOCKED_ROOTS_H
#define BFILE_LOCKED_ROOTS_H

#include "sys/unique_fd.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bfile {

// One locked root.
struct LockedRoot {
    std::string path;      // absolute, as locked
    std::string real_path; // as the kernel resolved it then ("" when it could not tell)
    UniqueFd fd;           // O_PATH | O_DIRECTORY
};

// A set of roots, fixed once made; shared by everything that checks against it.
using RootSet = std::vector<LockedRoot>;

// Where a directory lies with respect to a set of roots.
struct Placement {
    enum Kind {
        Inside,     // beneath a root; fd holds it open (O_PATH | O_DIRECTORY)
        Unopenable, // beneath a root by its path, but it cannot be opened, or a relative
                    // path where the current directory is unknown (error: errno)
        Outside,    // beneath no root
    } kind = Outside;
    UniqueFd fd;
    int error = 0;
};

// Places dir (as stored in BFILE_DIRECTORY: absolute, or relative to the current
// directory) with respect to roots. Reads only beneath the roots' descriptors.
Placement place_directory(const RootSet &roots, std::string_view dir);

// The roots of one scope (a connection, or the whole process), locked one way: the first
// lock sets them, later locks may only narrow them, nothing unlocks. Safe from any thread.
class RootLock {
  public:
    // The roots in force, or null when nothing is locked.
    std::shared_ptr<const RootSet> current() const;

    // Locks the roots to paths (at least one). Each must be an existing directory, and
    // when roots are locked already, lie beneath one of them. Gives true, or false with
    // *error set (e.g. "root '/x' is not an existing directory") and nothing changed.
    // Throws std::bad_alloc.
    bool lock(const std::vector<std::string_view> &paths, std::string *error);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const RootSet> roots_;
};

} // namespace bfile

#endif // BFILE_LOCKED_ROOTS_H
