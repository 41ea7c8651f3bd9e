// failing_allocators.h - allocators that fail on demand, for the allocation-failure tests:
// C++'s (a replaced global operator new), SQLite's (SQLITE_CONFIG_MALLOC around its own
// allocator) and libcrypto's (CRYPTO_set_mem_functions).
//
// Each allocator counts its allocations from the moment a failure is armed, but only
// inside a Counted scope (around the calls under test, so that the test's own work is not
// counted); the armed one fails once, and all others succeed (or, armed from an allocation
// on, that one and all after it fail). Only one allocator is armed
// at a time.
#ifndef BFILE_FAILING_ALLOCATORS_H
#define BFILE_FAILING_ALLOCATORS_H

#include <cstddef>

namespace faults {

enum class Allocator { Cpp, Sqlite, Crypto };
const char *allocator_name(Allocator which);

// Installs SQLite's and libcrypto's failing allocators. Call first thing in main, before
// either library allocates anything.
void install_allocators();

// Arms the nth allocation (from 1) of which, counted from now, to fail.
void fail_allocation(Allocator which, long nth);
// Arms the nth allocation (from 1) of which, counted from now, and every one after it to
// fail: memory that runs out for good, as a recovery that allocates again meets it.
void fail_allocations_from(Allocator which, long nth);
// Disarms; gives true when the armed allocation was reached (and failed).
bool disarm_allocation();

// Counts allocations while it lives.
class Counted {
  public:
    Counted();
    ~Counted();
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;
};

// Bytes of C++ heap in use through operator new.
std::size_t cpp_bytes_in_use();

} // namespace faults

#endif // BFILE_FAILING_ALLOCATORS_H
