// interruption.h - whether the statement running on a connection was interrupted
// (sqlite3_interrupt), so that the long-running functions (hashing a file, reading it
// whole, telling its media type) and BFILE_LIST stop with SQLITE_INTERRUPT rather than run
// to their end.
//
// SQLite tells it through sqlite3_is_interrupted from 3.41 on. It is looked up once, at the
// first check, in the SQLite library this code calls, so that one build runs with an older
// SQLite too, where nothing can be seen and the functions run to their end as before. A
// check then costs an indirect call of a function that reads one flag.
#ifndef BFILE_SQL_INTERRUPTION_H
#define BFILE_SQL_INTERRUPTION_H

#include <sqlite3.h>

namespace bfile {

// Tells whether a statement on db was interrupted, as sqlite3_is_interrupted: nonzero when
// it was.
using InterruptCheck = int (*)(sqlite3 *db);

// Tells whether the SQLite in use can tell that a statement was interrupted.
bool interruptions_seen();

// Tells whether sqlite3_interrupt was called on db while its statements run; false where
// the SQLite in use cannot tell.
bool interrupted(sqlite3 *db);

#ifdef BFILE_FAULT_INJECTION
// Puts check in the place of the sqlite3_is_interrupted that was looked up (null: none),
// so that a test can interrupt a statement where SQLite cannot tell it. Gives the check
// it replaced.
InterruptCheck replace_interrupt_check(InterruptCheck check);
#endif

} // namespace bfile

#endif // BFILE_SQL_INTERRUPTION_H
