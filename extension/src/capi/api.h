// api.h - the C interface of bfile.h inside the extension, as the exported surface
// (exports.cpp) and the test stand-ins call it.
#ifndef BFILE_CAPI_API_H
#define BFILE_CAPI_API_H

#include "bfile.h"

namespace bfile::api {

// What sqlite3_bfile_store_credentials calls for keys.
using CredentialCallback = int (*)(void *arg, int refresh, char **key_id, char **secret,
                                   char **token);

// Each with exactly the contract that bfile.h documents for its sqlite3_bfile_* (or
// sqlite3_column_bfile) namesake.
int column_bfile(sqlite3_stmt *stmt, int col, sqlite3_bfile **out);
int file_exists(sqlite3_bfile *file, int *exists);
int open(sqlite3_bfile *file);
int is_open(sqlite3_bfile *file, int *open_flag);
int size(sqlite3_bfile *file, sqlite3_int64 *size);
int read(sqlite3_bfile *file, void *buf, int wanted, sqlite3_int64 offset, int *count);
int close(sqlite3_bfile *file);
int final(sqlite3_bfile *file);
const char *errmsg(sqlite3_bfile *file);
int lock_roots(sqlite3 *db, int count, const char *const *roots);
int lock_mappings(sqlite3 *db);
int writable_roots(sqlite3 *db, int count, const char *const *roots);
int set_magic_database(sqlite3 *db, const char *path);
int allow_in_schema(sqlite3 *db);
int register_store(sqlite3 *db, const char *location, const char *settings, char **message);
int store_credentials(sqlite3 *db, const char *location, CredentialCallback callback, void *arg,
                      void (*destroy)(void *));
const char *libversion();

} // namespace bfile::api

#endif // BFILE_CAPI_API_H
