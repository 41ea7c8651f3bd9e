// state_change_guard.cpp - functions that change the connection's state refuse where a
// CHECK constraint may be calling them (see state_change_guard.h).
#include "sql/state_change_guard.h"

#include "base/statement.h"
#include "sql/sql_support.h"

namespace bfile {

namespace {

bool is_check_pragma(const char *column) {
    return sqlite3_stricmp(column, "integrity_check") == 0 ||
           sqlite3_stricmp(column, "quick_check") == 0;
}

constexpr char kRefusal[] =
    "not allowed while a statement that writes or checks a database is running (this "
    "SQLite version cannot tell a CHECK constraint from a direct call)";

} // namespace

bool checks_database(sqlite3_stmt *stmt) {
    // Without this test, a statement with no result columns, such as BEGIN, would get a null name
    // below and count as a check.
    if (sqlite3_column_count(stmt) == 0) {
        return false;
    }
    const char *column = sqlite3_column_name(stmt, 0);
    return column == nullptr || is_check_pragma(column);
}

bool may_run_check(sqlite3 *db, int version) {
    if (version >= kDirectOnlyInChecks) {
        return false;
    }
    // The calling statement is itself running: a plain SELECT BFILE_CLOSE(1) is read-only and
    // matches neither test, but the same call inside an INSERT is refused.
    return statement_running(db, [](sqlite3_stmt *stmt) {
        return sqlite3_stmt_readonly(stmt) == 0 || checks_database(stmt);
    });
}

bool state_change_allowed(sqlite3_context *ctx, const char *function) {
    // Asks the SQLite library in use at run time, which may differ from the headers compiled
    // against.
    if (!may_run_check(sqlite3_context_db_handle(ctx), sqlite3_libversion_number())) {
        return true;
    }
    // The error is now ctx's result, so the caller must return without changing state.
    raise(ctx, function, kRefusal);
    return false;
}

} // namespace bfile
