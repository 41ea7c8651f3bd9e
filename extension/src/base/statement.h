// statement.h - owns one prepared statement of the extension's own SQL and finalizes it;
// and finds the statements of a connection that are being stepped.
#ifndef BFILE_STATEMENT_H
#define BFILE_STATEMENT_H

#include <sqlite3.h>

#include <new>
#include <string_view>

namespace bfile {

// Gives rc, or throws std::bad_alloc when it says that SQLite ran out of memory: the
// callers' guards turn that into SQLite's out-of-memory error, as for any allocation.
inline int unless_out_of_memory(int rc) {
    if (rc == SQLITE_NOMEM) {
        throw std::bad_alloc();
    }
    return rc;
}

class Statement {
  public:
    // Prepares sql on db. Check ok() (or rc()) before use; on failure sqlite3_errmsg(db)
    // tells why. Throws std::bad_alloc when SQLite runs out of memory.
    Statement(sqlite3 *db, const char *sql) {
        rc_ = unless_out_of_memory(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    int rc() const { return rc_; }
    sqlite3_stmt *get() const { return stmt_; }

    // Binds text (copied by SQLite) to parameter index, from 1. Gives an SQLite code.
    // Both throw std::bad_alloc when SQLite runs out of memory.
    int bind_text(int index, std::string_view text) {
        return unless_out_of_memory(sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                        SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    // Steps once. Gives SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return unless_out_of_memory(sqlite3_step(stmt_)); }

  private:
    sqlite3_stmt *stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// Tells whether a statement of db that is being stepped (sqlite3_stmt_busy) is one that
// test(stmt) holds for.
template <typename Test> bool statement_running(sqlite3 *db, Test test) {
    for (sqlite3_stmt *stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db, stmt)) {
        if (sqlite3_stmt_busy(stmt) != 0 && test(stmt)) {
            return true;
        }
    }
    return false;
}

} // namespace bfile

#endif // BFILE_STATEMENT_H
