// state_change_guard.h - keeps a CHECK constraint from changing the connection's state on
// SQLite before 3.50.
//
// The functions of kind ChangesState (registry.h) are registered SQLITE_DIRECTONLY, which
// SQLite before 3.50 does not enforce in a CHECK constraint: one in a table of an
// attached database runs when that table is written and in PRAGMA integrity_check and
// quick_check, and could close the host's bHdls or narrow its roots. SQLite tells a
// function nothing of who called it, so there such a function refuses while a statement
// of its connection that may run a CHECK is being stepped: one that is not read-only
// (sqlite3_stmt_readonly), or one that checks a database (checks_database). From 3.50 on
// SQLITE_DIRECTONLY holds and nothing more is checked.
//
// What checks a database is decided from what SQLite made of the statement, never from its
// text, so that no spelling the tokenizer accepts (leading semicolons, comments, quoted
// names, any whitespace it skips) can hide one.
#ifndef BFILE_SQL_STATE_CHANGE_GUARD_H
#define BFILE_SQL_STATE_CHANGE_GUARD_H

#include <sqlite3.h>

namespace bfile {

// The first SQLite (as sqlite3_libversion_number gives it) that keeps SQLITE_DIRECTONLY
// functions out of CHECK constraints.
constexpr int kDirectOnlyInChecks = 3050000;

// Tells whether stmt, a prepared statement, checks a database, which runs the CHECK
// constraints of its tables. SQLite names the one result column of PRAGMA integrity_check
// and quick_check after the pragma, whatever schema, argument or spelling it was given, so
// a statement whose first column bears either name (in any letter case) counts. The
// table-valued pragma_integrity_check steps such a PRAGMA of its own, on the same
// connection, while it checks. A name that SQLite cannot give (out of memory) counts too.
bool checks_database(sqlite3_stmt *stmt);

// Tells whether db, on SQLite of version, is stepping a statement that may be running a
// CHECK constraint: never from kDirectOnlyInChecks on; before it, one that is not
// read-only or that checks a database.
bool may_run_check(sqlite3 *db, int version);

// Why a load through the schema entry point refuses where may_run_check holds: a CHECK
// constraint may be calling load_extension().
constexpr char kNoGrantWhileChecking[] =
    "views and triggers cannot be allowed to read files while a statement that writes or "
    "checks a database is running";

// Gives true when the function of ctx, named function, may change the connection's
// state now; else raises "FUNCTION: not allowed while a statement that writes or checks a
// database is running (...)" and gives false. Throws std::bad_alloc.
bool state_change_allowed(sqlite3_context *ctx, const char *function);

} // namespace bfile

#endif // BFILE_SQL_STATE_CHANGE_GUARD_H
