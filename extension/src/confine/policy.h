// policy.h - what a host has locked: the roots that every file access lies beneath and
// whether aliases may still be mapped, for one connection and for the whole process.
//
// Both locks go one way. The process-wide policy holds for every connection, present and
// future, together with the connection's own: a directory must then lie beneath a root
// of each set that is locked, the same directory by each set's descriptors
// (place_within_bounds), and mapping is refused when either scope locked it. A
// connection's roots are opened beneath the process's roots in force when it locks them.
#ifndef BFILE_POLICY_H
#define BFILE_POLICY_H

#include "confine/locked_roots.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bfile {

class Policy {
  public:
    // Whose policy it is: the process's holds around every connection's.
    enum class Scope { Process, Connection };
    explicit Policy(Scope scope = Scope::Connection) : scope_(scope) {}

    const RootLock &roots() const { return roots_; }
    // Locks or narrows the roots (RootLock::lock; a connection's within the process's),
    // the roots of other store kinds made by kinds (null: every root is a local directory),
    // and, when that succeeds, moves policy_generation(). Throws std::bad_alloc.
    bool lock_roots(const std::vector<std::string_view> &paths, std::string *error,
                    const KindRootMaker *kinds = nullptr);

    bool mappings_locked() const { return mappings_locked_.load(std::memory_order_acquire); }
    void lock_mappings() { mappings_locked_.store(true, std::memory_order_release); }

    // The roots beneath which files may be written, as RootLock's current() (null: none
    // given), and whether writing was turned off for good.
    const RootLock &writable_roots() const { return writable_; }
    bool writing_off() const { return writing_off_.load(std::memory_order_acquire); }

    // Turns writing on beneath paths, existing local directories beneath the locked roots
    // in force (and, for a connection, beneath the process's writable roots), or narrows
    // the writable roots: every path must then lie beneath one of them (RootLock::lock).
    // No path turns writing off for good. Gives true, or false with *error set and nothing
    // changed; once writing is off here or in the process, every call is refused ("writing
    // was turned off for good"). Throws std::bad_alloc.
    bool set_writable_roots(const std::vector<std::string_view> &paths, std::string *error);

  private:
    Scope scope_;
    RootLock roots_;
    std::atomic<bool> mappings_locked_{false};
    RootLock writable_;
    std::atomic<bool> writing_off_{false};
};

// A number that moves whenever any roots are locked or narrowed, anywhere in the process,
// so that what was resolved under the old roots can be dropped.
unsigned policy_generation();

// The policy of the whole process. Never destroyed: connections may close while the
// process exits.
Policy &process_policy();

// The root sets in force for a connection whose own policy is connection (null when it
// has none): the process's, then the connection's, each when locked. Empty: no roots.
RootBounds current_bounds(const Policy *connection);

// Tells whether mapping aliases is locked for a connection with policy connection (null
// when it has none).
bool mappings_locked(const Policy *connection);

// The policy in force as JSON text, its keys always in this order:
//   {"roots":["/srv/photos"],"process_roots":null,"confinement":"openat2","mappings":"open"}
// "roots" lists the connection's own roots when it locked any, else the process's, and
// is null when neither did; "process_roots" lists the process's roots, null when it
// locked none, so that neither set hides the other. more (members that layers above add,
// each led by a ',') follows them. Throws std::bad_alloc.
std::string describe_policy(const Policy *connection, std::string_view more = {});

// The writable roots in force as the member that BFILE_POLICY adds after its others:
// ',"writable_roots":[...]', the connection's own when it gave any, else the process's,
// null when neither did, [] when either turned writing off. Throws std::bad_alloc.
std::string describe_writable_roots(const Policy *connection);

} // namespace bfile

#endif // BFILE_POLICY_H
