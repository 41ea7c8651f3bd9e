// schema_use.h - lets the views and triggers of a connection's databases use the functions
// that only read files (kind ReadsFiles, registry.h) and BFILE_LIST: the host's choice,
// made by a C call or the second entry point, never by SQL, since a CHECK constraint could
// call an SQL function that grants it.
//
// Allowed, they are registered neither SQLITE_DIRECTONLY nor SQLITE_INNOCUOUS: SQLite's own
// rule then decides, so PRAGMA trusted_schema = OFF refuses them in any schema again. The
// functions that change anything stay SQLITE_DIRECTONLY. The grant is kept in the
// connection's state, so that a later load registers them the same way.
#ifndef BFILE_SQL_SCHEMA_USE_H
#define BFILE_SQL_SCHEMA_USE_H

#include <sqlite3.h>

namespace bfile {

// Allows the functions that only read in the views and triggers of db, all of them or
// none. Call it where db's mutex is held. Gives SQLITE_OK (also when they were allowed
// already); SQLITE_MISUSE when the extension is not loaded into db; SQLITE_BUSY, nothing
// changed, while a statement of db is being stepped (SQLite registers no function anew
// then); SQLITE_NOMEM when memory runs out, with the functions refused in schemas as
// before (should memory run out again while they are put back, the functions that only
// read are removed from db rather than left allowed). Throws nothing.
int allow_in_schema(sqlite3 *db);

} // namespace bfile

#endif // BFILE_SQL_SCHEMA_USE_H
