// db.cpp - connections and statements of the soak (see db.h).
#include "db.h"

#include <stdexcept>

namespace soak {

namespace {

// Long enough that a reader never gives up while the writer re-maps an alias.
constexpr int kBusyTimeoutMs = 10000;

// A null db means SQLite could not even allocate the handle, so there is no message to ask for.
// Otherwise the text is copied into the exception before unwinding closes the connection.
[[noreturn]] void fail(sqlite3 *db, const std::string &what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Db open_connection(const std::string &path, int mutex_flag) {
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | mutex_flag, nullptr);
    // Takes ownership before rc is looked at: SQLite usually hands back a handle even when opening
    // fails, and that one has to be closed too.
    Db db(raw);
    if (rc != SQLITE_OK) {
        fail(raw, "opening " + path);
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // Turns on loading through the C call below only; the SQL function load_extension() stays off.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *err = nullptr;
    if (sqlite3_load_extension(raw, "libbfile_ext.so", nullptr, &err) != SQLITE_OK) {
        const std::string message = std::string("loading libbfile_ext.so: ") + (err ? err : "?");
        sqlite3_free(err);
        throw std::runtime_error(message);
    }
    return db;
}

void exec(sqlite3 *db, const std::string &sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(db, sql);
    }
}

// If preparing fails, the constructor throws and the destructor never runs; nothing leaks, since
// SQLite leaves stmt_ null then.
Statement::Statement(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        fail(db, std::string("preparing ") + sql);
    }
}

void Statement::reset() {
    // sqlite3_reset keeps the bound values, hence the second call; a parameter not bound again
    // then reads as NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int index, const std::string &text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

} // namespace soak
