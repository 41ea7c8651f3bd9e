// policy.h - what a host has locked: the roots that every file access lies beneath and
// whether aliases may still be mapped, for one connection and for the whole process.
//
// Both locks go one way. The process-wide policy holds for every connection, present and
// future, together with the connection's own: a directory must then lie beneath a root
// of each set that is locked, and mapping is refused when either scope locked it.
#ifndef BFILE_POLICY_H
#define BFILE_POLICY_H

#include "confine/locked_roots.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace bfile {

class Policy {
  public:
    const RootLock &roots() const { return roots_; }
    // Locks or narrows the roots (RootLock::lock) and, when that succeeds, moves
    // policy_generation(). Throws std::bad_alloc.
    bool lock_roots(const std::vector<std::string_view> &paths, std::string *error);

    bool mappings_locked() const { return mappings_locked_.load(std::memory_order_acquire); }
    void lock_mappings() { mappings_locked_.store(true, std::memory_order_release); }

  private:
    RootLock roots_;
    std::atomic<bool> mappings_locked_{false};
};

// A number that moves whenever any roots are locked or narrowed, anywhere in the process,
// so that what was resolved under the old roots can be dropped.
unsigned policy_generation();

// The policy of the whole process. Never destroyed: connections may close while the
// process exits.
Policy &process_policy();

// The root sets in force for a connection whose own policy is connection (null when it
// has none): the process's, then the connection's, each when locked. Empty: no roots.
using RootBounds = std::vector<std::shared_ptr<const RootSet>>;
RootBounds current_bounds(const Policy *connection);

// Tells whether mapping aliases is locked for a connection with policy connection (null
// when it has none).
bool mappings_locked(const Policy *connection);

// The policy in force as JSON text:
//   {"roots":["/srv/photos"],"confinement":"openat2","mappings":"open"}
// "roots" lists the connection's own roots when it locked any, else the process's, and
// is null when neither did. Throws std::bad_alloc.
std::string describe_policy(const Policy *connection);

} // namespace bfile

#endif // BFILE_POLICY_H
