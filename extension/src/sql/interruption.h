// interruption.h - whether the statement running on a connection was interrupted
// (sqlite3_interrupt), so that the long-running functions (hashing a file, reading it
// whole, telling its media type) and BFILE_LIST stop with SQLITE_INTERRUPT rather than run
// to their end.
//
// SQLite tells it through sqlite3_is_interrupted from 3.41 on. It is looked up once, at the
// first check, in the SQLite library this code calls, so that one build runs with an older
// SQLite too. A check then costs an indirect call of a function that reads one flag.
//
// An older SQLite tells it only to a statement that is stepped: the flag that
// sqlite3_interrupt raises stays up while any statement of the connection runs (the
// caller's does), and a step of any statement then gives SQLITE_INTERRUPT. So work that
// may run long there (InterruptWatch) steps a statement of its own, "SELECT 1", prepared
// each time: that costs microseconds, so it is done once per kInterruptProbeBytes of work
// (about a millisecond of hashing), never for a small file.
#ifndef BFILE_SQL_INTERRUPTION_H
#define BFILE_SQL_INTERRUPTION_H

#include <sqlite3.h>

#include <cstdint>

namespace bfile {

// The bytes of work between two probes of a connection whose SQLite has no
// sqlite3_is_interrupted.
constexpr std::int64_t kInterruptProbeBytes = std::int64_t{4} << 20;

// Tells whether a statement on db was interrupted, as sqlite3_is_interrupted: nonzero when
// it was.
using InterruptCheck = int (*)(sqlite3 *db);

// Tells whether the SQLite in use can tell that a statement was interrupted.
bool interruptions_seen();

// Tells whether sqlite3_interrupt was called on db while its statements run, as far as
// sqlite3_is_interrupted tells; false where the SQLite in use has none (SQLite itself then
// stops the statement at its next step).
bool interrupted(sqlite3 *db);

// Watches one long piece of work of a function that db's statement runs (a hash of a whole
// file) for an interrupt, on any SQLite.
class InterruptWatch {
  public:
    explicit InterruptWatch(sqlite3 *db) : db_(db) {}

    // Tells whether db's statement was interrupted, done being the bytes of the work done so
    // far: at every call where sqlite3_is_interrupted tells it, else by a probe once done
    // has grown by kInterruptProbeBytes since the last. Throws std::bad_alloc when SQLite
    // runs out of memory for the probe.
    bool interrupted(std::int64_t done);

  private:
    sqlite3 *db_;
    std::int64_t next_probe_ = kInterruptProbeBytes;
};

#ifdef BFILE_FAULT_INJECTION
// Puts check in the place of the sqlite3_is_interrupted that was looked up (null: none),
// so that a test can interrupt a statement where SQLite cannot tell it. Gives the check
// it replaced.
InterruptCheck replace_interrupt_check(InterruptCheck check);
#endif

} // namespace bfile

#endif // BFILE_SQL_INTERRUPTION_H
