// schema_use.cpp - allowing the functions that only read in views and triggers (see
// schema_use.h).
#include "sql/schema_use.h"

#include "base/statement.h"
#include "connection/connection_state.h"
#include "sql/registry.h"

namespace bfile {

int allow_in_schema(sqlite3 *db) {
    std::shared_ptr<ConnectionState> state = find_state(db);
    if (!state || !state->loaded()) {
        return SQLITE_MISUSE;
    }
    if (state->schema_allowed()) {
        return SQLITE_OK;
    }
    // Checked first: SQLite refuses to register a function anew while a statement runs,
    // but would replace BFILE_LIST's module under a statement that may be reading it.
    if (statement_running(db, [](sqlite3_stmt *) { return true; })) {
        return SQLITE_BUSY;
    }
    const int rc = register_readers(db, state, true);
    if (rc == SQLITE_OK) {
        state->allow_in_schema();
    } else if (register_readers(db, state, false) != SQLITE_OK) {
        drop_readers(db);
    }
    return rc;
}

} // namespace bfile
