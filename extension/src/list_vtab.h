// list_vtab.h - BFILE_LIST(alias [, recursive]), the table-valued function that lists the
// files beneath an alias's directory: an eponymous virtual table with the columns
//
//   name TEXT, type TEXT, size INTEGER, mtime INTEGER, mode INTEGER, bfile BLOB
//
// and the hidden columns alias and recursive, which take its arguments. It streams the
// walk of directory_listing.h, so a LIMIT stops it. It is registered direct-only: no view
// or trigger of a database may use it.
#ifndef BFILE_LIST_VTAB_H
#define BFILE_LIST_VTAB_H

#include "connection_state.h"

#include <sqlite3.h>

#include <memory>

namespace bfile {

// Registers BFILE_LIST on db. The module holds a reference to state (the connection's)
// until SQLite drops it. Gives an SQLite code. Throws std::bad_alloc.
int register_list_table(sqlite3 *db, const std::shared_ptr<ConnectionState> &state);

} // namespace bfile

#endif // BFILE_LIST_VTAB_H
