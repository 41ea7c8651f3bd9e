// registry.h - the one registry of the extension's SQL functions and of BFILE_LIST, each
// with its kind, from which its SQLite flags follow.
//
// Each function's user data is a StateRef (sql_support.h) on the heap, released by
// release_state.
#ifndef BFILE_SQL_REGISTRY_H
#define BFILE_SQL_REGISTRY_H

#include <sqlite3.h>

#include <cstddef>
#include <memory>

namespace bfile {

class ConnectionState;

// What a function may do, which decides what may call it.
enum class FunctionKind {
    Pure,         // a value of its arguments alone: anything may call it, a CHECK
                  // constraint, a generated column and an index included
    ReadsFiles,   // only reads files and BFILE_DIRECTORY: only a statement of the
                  // application itself may call it, and a view or trigger too once the
                  // host allowed it on the connection (schema_use.h)
    HostOnly,     // maps aliases, opens, reads or closes the connection's handles, or tells
                  // its policy: only a statement of the application itself, never a view
                  // or trigger
    ChangesState, // changes what the connection's other statements get (its locks, every
                  // open handle at once): as HostOnly, and on SQLite before 3.50 not while
                  // a statement that writes or checks a database runs
                  // (state_change_guard.h)
};

// The flags that SQLite registers a function of kind with, in_schema telling whether the
// host allowed the functions that only read in views and triggers. Allowed, they are
// neither SQLITE_DIRECTONLY nor SQLITE_INNOCUOUS, so that PRAGMA trusted_schema = OFF still
// refuses them in any schema.
constexpr int flags_of(FunctionKind kind, bool in_schema = false) {
    if (kind == FunctionKind::Pure) {
        return SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    }
    return kind == FunctionKind::ReadsFiles && in_schema ? SQLITE_UTF8
                                                         : SQLITE_UTF8 | SQLITE_DIRECTONLY;
}

// One SQL function of the extension.
using SqlFunc = void (*)(sqlite3_context *ctx, int argc, sqlite3_value **argv);
struct SqlFunction {
    const char *name;
    int arg_count; // -1: any number
    FunctionKind kind;
    SqlFunc func;
};

// Gives the rows of every SQL function that register_all registers (BFILE_LIST aside), in
// the order of the reference; a function taking two counts of arguments has a row for each.
// *count receives how many. The rows are static, owned by the registry. Throws nothing.
const SqlFunction *sql_functions(std::size_t *count);

// Decides, for each function about to be registered, what is registered under its name:
// the function itself, another implementation (which may call function.func with the
// same context), or nullptr to leave the name out.
using SqlFuncChooser = SqlFunc (*)(const SqlFunction &function);

// Registers every SQL function on db, each as chooser picks (as it is when chooser is
// null), and then BFILE_LIST, each with a reference to state and with the flags of
// in_schema. Gives an SQLite code; on failure *what names what could not be registered.
// Throws std::bad_alloc.
int register_all(sqlite3 *db, const std::shared_ptr<ConnectionState> &state, SqlFuncChooser chooser,
                 bool in_schema, const char **what);

// Registers again, as they are, the functions of kind ReadsFiles and BFILE_LIST on db, where
// the extension is loaded, with the flags of in_schema. SQLite refuses with SQLITE_BUSY
// while a statement of db runs. Gives an SQLite code (SQLITE_NOMEM out of memory); on
// failure the ones before the failing one have the new flags. Throws nothing.
int register_readers(sqlite3 *db, const std::shared_ptr<ConnectionState> &state, bool in_schema);

// Removes the functions of kind ReadsFiles and BFILE_LIST from db, which allocates nothing.
// Call it only where no statement of db runs.
void drop_readers(sqlite3 *db);

// Registers BFILE_POLICY alone on db, with a reference to state: what holds the state of a
// connection that a C lock was taken on before the extension was loaded. Gives an SQLite
// code. Throws std::bad_alloc.
int register_policy(sqlite3 *db, const std::shared_ptr<ConnectionState> &state);

} // namespace bfile

#endif // BFILE_SQL_REGISTRY_H
