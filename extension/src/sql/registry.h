// registry.h - the one registry of the extension's SQL functions and of BFILE_LIST, each
// with its kind, from which its SQLite flags follow.
//
// Each function's user data is a StateRef (sql_support.h) on the heap, released by
// release_state.
#ifndef BFILE_SQL_REGISTRY_H
#define BFILE_SQL_REGISTRY_H

#include <sqlite3.h>

#include <memory>

namespace bfile {

class ConnectionState;

// What a function may do, which decides what may call it.
enum class FunctionKind {
    Pure,         // a value of its arguments alone: anything may call it, a CHECK
                  // constraint, a generated column and an index included
    ReadsFiles,   // reads files, BFILE_DIRECTORY or the connection's handles: only a
                  // statement of the application itself may call it, no view or trigger
    ChangesState, // changes what the connection's other statements get (its locks, every
                  // open handle at once): as ReadsFiles, and on SQLite before 3.50 not
                  // while a statement that writes or checks a database runs
                  // (state_change_guard.h)
};

// The flags that SQLite registers a function of kind with.
constexpr int flags_of(FunctionKind kind) {
    return kind == FunctionKind::Pure ? SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS
                                      : SQLITE_UTF8 | SQLITE_DIRECTONLY;
}

// One SQL function of the extension.
using SqlFunc = void (*)(sqlite3_context *ctx, int argc, sqlite3_value **argv);
struct SqlFunction {
    const char *name;
    int arg_count; // -1: any number
    FunctionKind kind;
    int flags; // flags_of(kind)
    SqlFunc func;
};

// Decides, for each function about to be registered, what is registered under its name:
// the function itself, another implementation (which may call function.func with the
// same context), or nullptr to leave the name out.
using SqlFuncChooser = SqlFunc (*)(const SqlFunction &function);

// Registers every SQL function on db, each as chooser picks (as it is when chooser is
// null), and then BFILE_LIST, each with a reference to state. Gives an SQLite code; on
// failure *what names what could not be registered. Throws std::bad_alloc.
int register_all(sqlite3 *db, const std::shared_ptr<ConnectionState> &state, SqlFuncChooser chooser,
                 const char **what);

// Registers BFILE_POLICY alone on db, with a reference to state: what holds the state of a
// connection that a C lock was taken on before the extension was loaded. Gives an SQLite
// code. Throws std::bad_alloc.
int register_policy(sqlite3 *db, const std::shared_ptr<ConnectionState> &state);

} // namespace bfile

#endif // BFILE_SQL_REGISTRY_H
