// interruption.cpp - sqlite3_is_interrupted where SQLite has it (see interruption.h).
#include "sql/interruption.h"

#include "base/statement.h"

#include <dlfcn.h>

#include <utility>

namespace bfile {

namespace {

// sqlite3_is_interrupted of the library that defines the sqlite3_libversion this code
// calls, which a program may have loaded out of the global scope (Python's sqlite3 module
// does); failing that, of the global scope. Null where SQLite is older than 3.41.
InterruptCheck look_up() {
    constexpr char kName[] = "sqlite3_is_interrupted";
    Dl_info info{};
    void *library = dladdr(reinterpret_cast<void *>(&sqlite3_libversion), &info) != 0 &&
                            info.dli_fname != nullptr
                        ? dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)
                        : nullptr;
    void *found = dlsym(library != nullptr ? library : RTLD_DEFAULT, kName);
    // The library stays loaded: this one needs it.
    if (library != nullptr) {
        dlclose(library);
    }
    return reinterpret_cast<InterruptCheck>(found);
}

InterruptCheck &interrupt_check() {
    static InterruptCheck check = look_up();
    return check;
}

// Tells whether db's statements were interrupted by preparing and stepping one of its own
// (see interruption.h): SQLite's parser already refuses to run while the flag is up, and a
// step that starts then stops at once. One that cannot be prepared otherwise (under a
// statement-length limit shorter than it) tells nothing.
bool probe(sqlite3 *db) {
    Statement select(db, "SELECT 1");
    return select.rc() == SQLITE_INTERRUPT || (select.ok() && select.step() == SQLITE_INTERRUPT);
}

} // namespace

bool interruptions_seen() {
    return interrupt_check() != nullptr;
}

bool interrupted(sqlite3 *db) {
    const InterruptCheck check = interrupt_check();
    return check != nullptr && check(db) != 0;
}

bool InterruptWatch::interrupted(std::int64_t done) {
    if (const InterruptCheck check = interrupt_check()) {
        return check(db_) != 0;
    }
    if (done < next_probe_) {
        return false;
    }
    next_probe_ = done + kInterruptProbeBytes;
    return probe(db_);
}

#ifdef BFILE_FAULT_INJECTION
InterruptCheck replace_interrupt_check(InterruptCheck check) {
    return std::exchange(interrupt_check(), check);
}
#endif

} // namespace bfile
