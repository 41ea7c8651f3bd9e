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
//
// Roots of two scopes (the process's and a connection's) hold together: a directory lies
// beneath them when it lies beneath a root of every set and each set's descriptors reach
// the very same directory (device and inode), so that a root of one set whose directory
// was moved out of the other's, after its lock, reaches nothing. A root locked while
// other sets are in force is opened beneath their descriptors, never by its path, so a
// symbolic link in its place at the lock cannot take it elsewhere either.
#ifndef BFILE_LOCKED_ROOTS_H
#define BFILE_LOCKED_ROOTS_H

#include "sys/unique_fd.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bfile {

// A root of a store kind other than the local one: made by its kind from the root's text,
// which alone knows what lies beneath it; it need not exist. Fixed once made.
class KindRoot {
  public:
    virtual ~KindRoot() = default;

    // The root's canonical text, as BFILE_POLICY shows it.
    virtual const std::string &text() const = 0;

    // Tells whether location (a directory of any kind, valid or not) lies beneath the root;
    // a root lies beneath itself.
    virtual bool holds(std::string_view location) const = 0;
};

// What makes the roots of the store kinds that are not local; never destroyed through
// this interface.
class KindRootMaker {
  public:
    // Gives false when text is a local directory. Else true, with *root the root it makes
    // or *problem the rule of its kind that text breaks (a static text). Throws
    // std::bad_alloc.
    virtual bool make(std::string_view text, std::shared_ptr<const KindRoot> *root,
                      const char **problem) const = 0;

  protected:
    ~KindRootMaker() = default;
};

// One locked root: a local directory, or a root of another kind (kind_root). A local root
// never holds another kind's location, nor another kind's root a local directory.
struct LockedRoot {
    std::string path;      // absolute, as locked; another kind's root's canonical text
    std::string real_path; // as the kernel resolved it then ("" when it could not tell)
    UniqueFd fd;           // O_PATH | O_DIRECTORY; none for a root that lay beneath no
                           // root of the sets in force when it was locked: nothing lies
                           // beneath it
    std::shared_ptr<const KindRoot> kind_root; // null for a local root
    bool kind_holds = false; // another kind's root that lay within the sets in force when
                             // it was locked
};

// A set of roots, fixed once made; shared by everything that checks against it.
using RootSet = std::vector<LockedRoot>;

// The root sets in force together (the process's, then a connection's). Empty: no roots.
using RootBounds = std::vector<std::shared_ptr<const RootSet>>;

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

// Places dir with respect to every set of bounds, and to more when it is not null (the
// roots of a scope that are not among bounds); at least one set in all. Outside when dir
// lies outside one of them, or when two sets reach different directories by it; else
// Unopenable when one set cannot open it; else Inside, with the directory that every set
// reached.
Placement place_within_bounds(const RootBounds &bounds, std::string_view dir,
                              const RootSet *more = nullptr);

// Tells whether location (a directory of a kind that is not local) lies beneath a root of
// another kind that holds, in every set of bounds (no bounds: true), as the roots' kinds
// tell (KindRoot::holds).
bool kind_within_bounds(const RootBounds &bounds, std::string_view location);

// The roots of one scope (a connection, or the whole process), locked one way: the first
// lock sets them, later locks may only narrow them, nothing unlocks. Safe from any thread.
class RootLock {
  public:
    // The roots in force, or null when nothing is locked.
    std::shared_ptr<const RootSet> current() const;

    // Locks the roots to paths (at least one) within the sets of enclosing (those of a
    // wider scope, in force together with these). Each must be an existing directory or,
    // where kinds (null: none) makes it, a location of another store kind that follows
    // its rules, and when roots are locked already, lie beneath one of them. Each is
    // opened beneath enclosing and the current roots (place_within_bounds); one that lies outside
    // enclosing alone is locked without a descriptor, and so holds nothing. Gives true,
    // or false with *error set (e.g. "root '/x' is not an existing directory") and
    // nothing changed. Throws std::bad_alloc.
    bool lock(const std::vector<std::string_view> &paths, const RootBounds &enclosing,
              std::string *error, const KindRootMaker *kinds = nullptr);

    // As lock, for local directories only, each of which must lie beneath enclosing too:
    // one outside it is refused ("root '/x' is not beneath the locked roots"), one outside
    // the roots it narrows too, naming them as own_roots says ("the writable roots").
    // Throws std::bad_alloc.
    bool lock_within(const std::vector<std::string_view> &paths, const RootBounds &enclosing,
                     const char *own_roots, std::string *error);

    // How a lock takes its roots: which kinds make roots (null: local directories only),
    // whether a root outside the enclosing sets is refused, and what the roots it narrows
    // are called in an error.
    struct LockRules {
        const KindRootMaker *kinds;
        bool within_enclosing;
        const char *own_roots;
    };

  private:
    bool lock_roots(const std::vector<std::string_view> &paths, const RootBounds &enclosing,
                    const LockRules &rules, std::string *error);

    mutable std::mutex mutex_;
    std::shared_ptr<const RootSet> roots_;
};

} // namespace bfile

#endif // BFILE_LOCKED_ROOTS_H
