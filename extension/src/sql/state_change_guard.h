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
#ifndef BFILE_SQL_STATE_CHANGE_GUARD_H
#define BFILE_SQL_STATE_CHANGE_GUARD_H

#include <sqlite3.h>

#include <string_view>

namespace bfile {

// The first SQLite (as sqlite3_libversion_number gives it) that keeps SQLITE_DIRECTONLY
// functions out of CHECK constraints.
constexpr int kDirectOnlyInChecks = 3050000;

// Tells whether sql, the text of one statement, checks a database, which runs the CHECK
// constraints of its tables. Recognised, in any letter case, after any whitespace and
// comments: PRAGMA integrity_check and PRAGMA quick_check, also with a schema
// (PRAGMA main.quick_check) and with an argument, each name bare or quoted ("...", [...],
// `...` or '...'); and any statement that names the table-valued pragma_integrity_check
// or pragma_quick_check, bare or quoted, anywhere outside a comment.
bool checks_database(std::string_view sql);

// Tells whether db, on SQLite of version, is stepping a statement that may be running a
// CHECK constraint: never from kDirectOnlyInChecks on; before it, one that is not
// read-only or that checks a database. A statement without its text counts as checking.
bool may_run_check(sqlite3 *db, int version);

// Gives true when the function of ctx, named function, may change the connection's
// state now; else raises "FUNCTION: not allowed while a statement that writes or checks a
// database is running (...)" and gives false. Throws std::bad_alloc.
bool state_change_allowed(sqlite3_context *ctx, const char *function);

} // namespace bfile

#endif // BFILE_SQL_STATE_CHANGE_GUARD_H
