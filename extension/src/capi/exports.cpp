// exports.cpp - the exported C interface of bfile.h, forwarding to bfile::api.
#include "capi/api.h"

// Gives C hosts unmangled entry points that pass arguments and results through unchanged, leaving
// argument checks and out-values to bfile::api. Default visibility keeps each symbol exported even
// when the library is built with hidden visibility.
#define BFILE_EXPORT extern "C" __attribute__((visibility("default")))

// The caller owns the handle and releases it with sqlite3_bfile_final; an SQL NULL gives SQLITE_OK
// and a null handle.
BFILE_EXPORT int sqlite3_column_bfile(sqlite3_stmt *pStmt, int iCol, sqlite3_bfile **ppBfile) {
    return bfile::api::column_bfile(pStmt, iCol, ppBfile);
}

BFILE_EXPORT int sqlite3_bfile_file_exists(sqlite3_bfile *pBfile, int *pExists) {
    return bfile::api::file_exists(pBfile, pExists);
}

BFILE_EXPORT int sqlite3_bfile_open(sqlite3_bfile *pBfile) {
    return bfile::api::open(pBfile);
}

BFILE_EXPORT int sqlite3_bfile_is_open(sqlite3_bfile *pBfile, int *pIsOpen) {
    return bfile::api::is_open(pBfile, pIsOpen);
}

BFILE_EXPORT int sqlite3_bfile_size(sqlite3_bfile *pBfile, sqlite3_int64 *pSize) {
    return bfile::api::size(pBfile, pSize);
}

// For a 10-byte file, iOffset 10 gives SQLITE_OK with *pnRead 0, while iOffset 11 gives
// SQLITE_ERROR.
BFILE_EXPORT int sqlite3_bfile_read(sqlite3_bfile *pBfile, void *pBuf, int nWanted,
                                    sqlite3_int64 iOffset, int *pnRead) {
    return bfile::api::read(pBfile, pBuf, nWanted, iOffset, pnRead);
}

// Drops only the open file; the handle stays usable and can be opened again.
BFILE_EXPORT int sqlite3_bfile_close(sqlite3_bfile *pBfile) {
    return bfile::api::close(pBfile);
}

BFILE_EXPORT int sqlite3_bfile_final(sqlite3_bfile *pBfile) {
    return bfile::api::final(pBfile);
}

// The text may live in the handle, so copy it before the next call on that handle.
BFILE_EXPORT const char *sqlite3_bfile_errmsg(sqlite3_bfile *pBfile) {
    return bfile::api::errmsg(pBfile);
}

BFILE_EXPORT int sqlite3_bfile_lock_roots(sqlite3 *db, int nRoot, const char *const *azRoot) {
    return bfile::api::lock_roots(db, nRoot, azRoot);
}

BFILE_EXPORT int sqlite3_bfile_lock_mappings(sqlite3 *db) {
    return bfile::api::lock_mappings(db);
}

// Accepts nRoot 0, where sqlite3_bfile_lock_roots needs at least 1.
BFILE_EXPORT int sqlite3_bfile_writable_roots(sqlite3 *db, int nRoot, const char *const *azRoot) {
    return bfile::api::writable_roots(db, nRoot, azRoot);
}

BFILE_EXPORT int sqlite3_bfile_set_magic_database(sqlite3 *db, const char *zPath) {
    return bfile::api::set_magic_database(db, zPath);
}

// A null db is SQLITE_MISUSE here, not the process-wide setting.
BFILE_EXPORT int sqlite3_bfile_allow_in_schema(sqlite3 *db) {
    return bfile::api::allow_in_schema(db);
}

// The message comes from sqlite3_mprintf, so the caller frees it with sqlite3_free.
BFILE_EXPORT int sqlite3_bfile_register_store(sqlite3 *db, const char *zLocation,
                                              const char *zSettings, char **pzErrMsg) {
    return bfile::api::register_store(db, zLocation, zSettings, pzErrMsg);
}

// xDestroy gets pArg on failure too, so the caller must not free it again.
BFILE_EXPORT int sqlite3_bfile_store_credentials(sqlite3 *db, const char *zLocation,
                                                 bfile::api::CredentialCallback xCredentials,
                                                 void *pArg, void (*xDestroy)(void *)) {
    return bfile::api::store_credentials(db, zLocation, xCredentials, pArg, xDestroy);
}

BFILE_EXPORT const char *sqlite3_bfile_libversion(void) {
    return bfile::api::libversion();
}
