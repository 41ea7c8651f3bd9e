// connection.h - SQLite connections with the BFILE extension loaded, and the few SQL and
// C-interface steps that the benchmarks repeat: mapping an alias, making a BFILE handle,
// opening a file through SQL.
//
// Every function throws bench::Failure with a message naming what went wrong; the
// benchmarks turn that into a skipped benchmark, the memory child into an exit status.
#ifndef BENCH_CONNECTION_H
#define BENCH_CONNECTION_H

#include "bfile.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

// A setup or read step failed.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws Failure with what and the message of errno.
[[noreturn]] void fail_errno(const std::string &what);

struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
struct BfileFinal {
    void operator()(sqlite3_bfile *file) const { sqlite3_bfile_final(file); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;
using Bfile = std::unique_ptr<sqlite3_bfile, BfileFinal>;

// Opens the database path (by default one in memory) and loads libbfile_ext.so into it, by
// its plain name as the suite's programs do (the benchmark is linked against the library,
// so the loader finds that very copy).
Db open_with_extension(const std::string &path = ":memory:");

// Maps alias to dir with BFILE_CREATE_DIRECTORY.
void map_alias(sqlite3 *db, const char *alias, const std::string &dir);

// Prepares sql; the caller owns the statement.
Stmt prepare(sqlite3 *db, const char *sql);

// Runs sql, which gives no rows.
void exec(sqlite3 *db, const char *sql);

// Steps stmt and throws unless it gives a row.
void step_row(sqlite3 *db, sqlite3_stmt *stmt);

// Makes a C-interface handle on file name under alias and opens it.
Bfile open_bfile(sqlite3 *db, const char *alias, const char *name);

// Opens file name under alias through SQL and gives its bHdl (never 0).
sqlite3_int64 sql_open(sqlite3 *db, const char *alias, const char *name);

} // namespace bench

#endif // BENCH_CONNECTION_H
