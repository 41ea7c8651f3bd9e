// load.cpp - loads the extension into a connection: the table BFILE_DIRECTORY, the SQL
// functions and the table-valued function BFILE_LIST (see load.h).
#include "sql/load.h"

#include "connection/connection_state.h"
#include "connection/directory_table.h"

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
    try {
        std::shared_ptr<ConnectionState> state = attach_state(db);
        // A read-only or busy database keeps the extension usable: the functions that
        // need the table report its absence when they are called. Running out of memory
        // fails the load, as it would any other step of it.
        if (create_directory_table(db) == SQLITE_NOMEM) {
            throw std::bad_alloc();
        }
        // Granted before the functions are registered, so that none is registered twice
        // (SQLite refuses that while a statement runs, as in SELECT load_extension(...)).
        // Should the load fail, the grant stays, as do the functions registered before.
        if (allow_in_schema) {
            state->allow_in_schema();
        }
        const char *what = nullptr;
        const int rc = register_all(db, state, chooser, &what);
        if (rc == SQLITE_OK) {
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
