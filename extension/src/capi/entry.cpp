// entry.cpp - the entry point that sqlite3_load_extension derives for "libbfile_ext.so"
// ("lib" and the suffix dropped, letters only: sqlite3_bfileext_init), and the one a host
// names to load the extension with the functions that only read allowed in views and
// triggers (sqlite3_bfileext_schema_init).
//
// The extension calls the SQLite library it is linked with, the one shared library that
// the programs, the sqlite3 shell and Python load too, so the routines table is not used.
#include "sql/load.h"

extern "C" __attribute__((visibility("default"))) int
sqlite3_bfileext_init(sqlite3 *db, char **pzErrMsg, const struct sqlite3_api_routines *) {
    return bfile::load(db, pzErrMsg);
}

extern "C" __attribute__((visibility("default"))) int
sqlite3_bfileext_schema_init(sqlite3 *db, char **pzErrMsg, const struct sqlite3_api_routines *) {
    return bfile::load(db, pzErrMsg, nullptr, /*allow_in_schema=*/true);
}
