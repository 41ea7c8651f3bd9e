// load.cpp - loads the extension into a connection: the table BFILE_DIRECTORY, the SQL
// functions and the table-valued function BFILE_LIST (see load.h).
#include "sql/load.h"

#include "connection/connection_state.h"
#include "connection/directory_table.h"
#include "sql/state_change_guard.h"

#include <new>

namespace bfile {

std::shared_ptr<ConnectionState> kept_state(sqlite3 *db) {
    if (std::shared_ptr<ConnectionState> state = find_state(db)) {
        return state;
    }
    std::shared_ptr<ConnectionState> state = attach_state(db);
    const int rc = register_policy(db, state);
    if (rc == SQLITE_NOMEM) {
        throw std::bad_alloc();
    }
    return rc == SQLITE_OK ? state : nullptr;
}

int load(sqlite3 *db, char **err, SqlFuncChooser chooser, bool allow_in_schema) {
    if (db == nullptr) {
        return SQLITE_MISUSE;
    }
    // A CHECK constraint that calls load_extension() must not grant views and triggers the
    // reading functions: nothing is loaded then.
    if (allow_in_schema && may_run_check(db, sqlite3_libversion_number())) {
        if (err != nullptr) {
            *err = sqlite3_mprintf("BFILE: %s", kNoGrantWhileChecking);
        }
        return SQLITE_ERROR;
    }
    try {
        std::shared_ptr<ConnectionState> state = attach_state(db);
        // A read-only or busy database keeps the extension usable: the functions that
        // need the table report its absence when they are called. Running out of memory
        // fails the load, as it would any other step of it.
        if (create_directory_table(db) == SQLITE_NOMEM) {
            throw std::bad_alloc();
        }
        // Each function is registered once, with the flags of the grant (SQLite refuses to
        // replace one while a statement runs, as in SELECT load_extension(...)); the grant
        // is recorded only once they all are, so that a failed load grants nothing to a
        // later one. The functions registered before a failure stay.
        const bool in_schema = allow_in_schema || state->schema_allowed();
        const char *what = nullptr;
        const int rc = register_all(db, state, chooser, in_schema, &what);
        if (rc == SQLITE_OK) {
            if (allow_in_schema) {
                state->allow_in_schema();
            }
            state->mark_loaded();
        } else if (err != nullptr) {
            *err = sqlite3_mprintf("BFILE: cannot register %s: %s", what, sqlite3_errmsg(db));
        }
        return rc;
    } catch (const std::bad_alloc &) {
        if (err != nullptr) {
            *err = sqlite3_mprintf("BFILE: out of memory");
        }
        return SQLITE_NOMEM;
    }
}

} // namespace bfile
