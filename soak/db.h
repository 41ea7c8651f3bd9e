// db.h - what the soak needs of SQLite: connections with the BFILE extension loaded, and
// prepared statements.
//
// Setup steps throw std::runtime_error with a message naming what failed; the steps of
// the load itself give SQLite's codes, which the soak checks as results.
#ifndef SOAK_DB_H
#define SOAK_DB_H

#include <sqlite3.h>

#include <memory>
#include <string>

namespace soak {

struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
// A connection, closed when it goes.
using Db = std::unique_ptr<sqlite3, DbClose>;

// Opens the database at path with SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | mutex_flag
// (SQLITE_OPEN_NOMUTEX for a connection of one thread, SQLITE_OPEN_FULLMUTEX for one that
// threads share), loads libbfile_ext.so into it as the suite's programs do, and sets a
// busy timeout. Throws std::runtime_error.
Db open_connection(const std::string &path, int mutex_flag);

// Runs sql, which gives no rows. Throws std::runtime_error.
void exec(sqlite3 *db, const std::string &sql);

// One prepared statement, finalized when it goes.
class Statement {
  public:
    // Prepares sql on db. Throws std::runtime_error.
    Statement(sqlite3 *db, const char *sql);
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    sqlite3_stmt *get() const { return stmt_; }

    // Resets the statement and clears its bindings, ready to bind and step anew.
    void reset();
    // Binds ?index; a text is copied.
    void bind(int index, sqlite3_int64 value) { sqlite3_bind_int64(stmt_, index, value); }
    void bind(int index, const std::string &text);
    // Steps once: SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_); }
    // The connection's message for the last failed step.
    std::string error() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_)); }

  private:
    sqlite3_stmt *stmt_ = nullptr;
};

} // namespace soak

#endif // SOAK_DB_H
