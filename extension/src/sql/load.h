// load.h - loading the extension into a connection, and the state that a C lock keeps on
// a connection the extension is not loaded into.
#ifndef BFILE_SQL_LOAD_H
#define BFILE_SQL_LOAD_H

#include "sql/registry.h"

#include <sqlite3.h>

#include <memory>

namespace bfile {

class ConnectionState;

// Loads the extension into db: creates BFILE_DIRECTORY if missing and registers the SQL
// functions, each as chooser picks (all of them as they are when chooser is null), and
// BFILE_LIST. With allow_in_schema, or when the host allowed it on db before, the functions
// that only read are registered for views and triggers too (schema_use.h), and the grant is
// recorded once all are registered. With allow_in_schema, where a CHECK constraint may be
// running (may_run_check, state_change_guard.h), nothing is loaded: SQLITE_ERROR. Gives an
// SQLite result code; on failure *err (if err is not null) receives a message from
// sqlite3_mprintf, which the caller releases with sqlite3_free.
int load(sqlite3 *db, char **err, SqlFuncChooser chooser = nullptr, bool allow_in_schema = false);

// Gives the state of db for a lock that must last as long as the connection: when the
// extension is not loaded into db, the state is made and BFILE_POLICY alone is registered
// to hold it. Throws std::bad_alloc, also when SQLite runs out of memory registering the
// function; gives null when it cannot be registered for another reason.
std::shared_ptr<ConnectionState> kept_state(sqlite3 *db);

} // namespace bfile

#endif // BFILE_SQL_LOAD_H
