// list_vtab.h - BFILE_LIST(alias [, recursive]), the table-valued function that lists the
// files beneath an alias's directory: an eponymous virtual table with the columns
//
//   name TEXT, type TEXT, size INTEGER, mtime INTEGER, mode INTEGER, bfile BLOB
//
// and the hidden columns alias and recursive, which take its arguments. It streams the
// listing of the alias's place (store/store.h), so a LIMIT stops it.
#ifndef BFILE_SQL_LIST_VTAB_H
#define BFILE_SQL_LIST_VTAB_H

#include "connection/connection_state.h"

#include <sqlite3.h>

#include <memory>

namespace bfile {

// Registers BFILE_LIST on db; with direct_only no view or trigger of a database may use it.
// The module holds a reference to state (the connection's) until SQLite drops it. Gives an
// SQLite code. Throws std::bad_alloc.
int register_list_table(sqlite3 *db, const std::shared_ptr<ConnectionState> &state,
                        bool direct_only);

// Removes BFILE_LIST from db, which allocates nothing.
void drop_list_table(sqlite3 *db);

} // namespace bfile

#endif // BFILE_SQL_LIST_VTAB_H
