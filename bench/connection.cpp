// connection.cpp - SQLite connections with the BFILE extension loaded (see connection.h).
#include "connection.h"

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

// The message is copied into the exception here, before unwinding closes db in the caller.
[[noreturn]] void fail(sqlite3 *db, const std::string &what) {
    throw Failure(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

void fail_errno(const std::string &what) {
    throw Failure(what + ": " + std::strerror(errno));
}

Db open_with_extension(const std::string &path) {
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open(path.c_str(), &raw);
    // Owned before rc is checked, because sqlite3_open usually hands out a handle even when it
    // fails, and that too must be closed. It is null only when memory ran out, which fail allows
    // for.
    Db db(raw);
    if (rc != SQLITE_OK)
        fail(raw, "sqlite3_open");
    // Turns on the C function sqlite3_load_extension for this connection, leaving the SQL function
    // load_extension() as it was.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *err = nullptr;
    if (sqlite3_load_extension(raw, "libbfile_ext.so", nullptr, &err) != SQLITE_OK) {
        std::string message = std::string("loading libbfile_ext.so: ") + (err ? err : "?");
        sqlite3_free(err);
        throw Failure(message);
    }
    return db;
}

Stmt prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        fail(db, std::string("preparing ") + sql);
    return Stmt(raw);
}

void exec(sqlite3 *db, const char *sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

void step_row(sqlite3 *db, sqlite3_stmt *stmt) {
    // SQLITE_DONE counts as a failure too: the callers go on to use a row.
    if (sqlite3_step(stmt) != SQLITE_ROW)
        fail(db, std::string("stepping ") + sqlite3_sql(stmt));
}

void map_alias(sqlite3 *db, const char *alias, const std::string &dir) {
    Stmt stmt = prepare(db, "SELECT BFILE_CREATE_DIRECTORY(?1, ?2)");
    // SQLITE_STATIC makes SQLite keep the pointers without copying; both strings outlive stmt,
    // which is finalized on return.
    sqlite3_bind_text(stmt.get(), 1, alias, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, dir.c_str(), -1, SQLITE_STATIC);
    step_row(db, stmt.get());
}

Bfile open_bfile(sqlite3 *db, const char *alias, const char *name) {
    Stmt stmt = prepare(db, "SELECT BFILE_NAME(?1, ?2)");
    sqlite3_bind_text(stmt.get(), 1, alias, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, name, -1, SQLITE_STATIC);
    step_row(db, stmt.get());
    sqlite3_bfile *raw = nullptr;
    int rc = sqlite3_column_bfile(stmt.get(), 0, &raw);
    // Takes ownership before the checks, so a throw below still releases the handle.
    Bfile file(raw);
    int is_open = 0;
    // The order matters: the handle is opened only once it is known to be non-null, and asked
    // whether it is open only after opening succeeded.
    if (rc != SQLITE_OK || !file || sqlite3_bfile_open(raw) != SQLITE_OK ||
        sqlite3_bfile_is_open(raw, &is_open) != SQLITE_OK || !is_open)
        throw Failure(std::string("opening ") + name + " through the C interface");
    return file;
}

sqlite3_int64 sql_open(sqlite3 *db, const char *alias, const char *name) {
    Stmt stmt = prepare(db, "SELECT BFILE_OPEN(BFILE_NAME(?1, ?2))");
    sqlite3_bind_text(stmt.get(), 1, alias, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, name, -1, SQLITE_STATIC);
    step_row(db, stmt.get());
    sqlite3_int64 bhdl = sqlite3_column_int64(stmt.get(), 0);
    // An SQL NULL also reads as 0 through sqlite3_column_int64, so it ends here as well.
    if (bhdl == 0)
        throw Failure(std::string("BFILE_OPEN gave 0 for ") + name);
    return bhdl;
}

} // namespace bench
