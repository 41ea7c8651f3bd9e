// rows_bench.cpp - the per-row benchmarks (see rows_bench.h).
#include "rows_bench.h"

#include "benchmarks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

// Makes the table files(name TEXT, f BFILE) of one row per small file in the database
// kRowsDatabase, with kRowsAlias mapped to their directory. Made once a run, so that no
// repetition fills a table of its own.
void make_rows_database(const ScratchFiles &files) {
    Db db = open_with_extension(files.path(kRowsDatabase));
    map_alias(db.get(), kRowsAlias, files.path(kRowsDir));
    exec(db.get(), "CREATE TABLE files(name TEXT, f BFILE); BEGIN");
    Stmt insert = prepare(db.get(), "INSERT INTO files VALUES(?1, BFILE_NAME('ROWS', ?1))");
    for (int row = 0; row < files.sizes().rows; ++row) {
        std::string name = row_file_name(row);
        sqlite3_bind_text(insert.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            throw Failure(std::string("filling the table: ") + sqlite3_errmsg(db.get()));
        sqlite3_reset(insert.get());
    }
    exec(db.get(), "COMMIT");
}

// A connection to the database of the table, with the extension loaded and a page cache
// that holds the whole table, so that no pass reads the database file again.
Db connect_with_rows(const ScratchFiles &files) {
    Db db = open_with_extension(files.path(kRowsDatabase));
    exec(db.get(), "PRAGMA cache_size = -65536");
    return db;
}

// Checks what the last pass over the rows saw: every row, each file of the right size
// (bytes is -1 for a pass that looks at no size).
void count_rows(benchmark::State &state, const ScratchFiles &files, int rows, std::int64_t bytes) {
    const Sizes &sizes = files.sizes();
    if (rows != sizes.rows || (bytes >= 0 && bytes != std::int64_t{rows} * sizes.row_file_size)) {
        state.SkipWithError("a pass over the rows saw the wrong rows or sizes");
        return;
    }
    count_calls(state, rows);
}

[[noreturn]] void fail_errno(const std::string &what) {
    throw Failure(what + ": " + std::strerror(errno));
}

// open + fstat + close of path; gives the size.
std::int64_t open_fstat_close(const std::string &path) {
    ReadOnlyFd fd(path);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        fail_errno("fstat " + path);
    return info.st_size;
}

// Times passes over the rows of the query sql on db, a connection made by
// connect_with_rows: per_row(rows, row) does the work of one row and gives the size of its
// file, or -1 where it looks at no size. Then checks what the last pass saw.
template <typename PerRow>
void time_row_passes(benchmark::State &state, const ScratchFiles &files, sqlite3 *db,
                     const char *sql, PerRow per_row) {
    Stmt rows = prepare(db, sql);
    int seen = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        seen = 0;
        bytes = 0;
        while (sqlite3_step(rows.get()) == SQLITE_ROW) {
            std::int64_t size = per_row(rows.get(), seen);
            bytes = size < 0 || bytes < 0 ? -1 : bytes + size;
            ++seen;
        }
        sqlite3_reset(rows.get());
    }
    count_rows(state, files, seen, bytes);
}

// Times passes that step "SELECT name FROM files" and give each name to per_name(dirfd,
// name), with dirfd the rows' directory held open (O_PATH); per_name gives the size of the
// file.
template <typename PerName>
void time_name_passes(benchmark::State &state, const ScratchFiles &files, PerName per_name) {
    Db db = connect_with_rows(files);
    ReadOnlyFd dir(files.path(kRowsDir), O_PATH | O_DIRECTORY);
    time_row_passes(state, files, db.get(), "SELECT name FROM files", [&](sqlite3_stmt *rows, int) {
        return per_name(dir.get(), reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
    });
}

// The plain loop: step the same table, take each row's file name, open/fstat/close it.
void rows_open_fstat_close(benchmark::State &state, const ScratchFiles &files) {
    Db db = connect_with_rows(files);
    std::string path = files.path(kRowsDir) + "/";
    size_t prefix = path.size();
    time_row_passes(state, files, db.get(), "SELECT name FROM files", [&](sqlite3_stmt *rows, int) {
        path.resize(prefix);
        path.append(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
        return open_fstat_close(path);
    });
}

// The system calls alone, on paths made before the loop: no SQL at all.
void rows_syscalls_alone(benchmark::State &state, const ScratchFiles &files) {
    std::vector<std::string> paths;
    for (int row = 0; row < files.sizes().rows; ++row)
        paths.push_back(files.path(kRowsDir) + "/" + row_file_name(row));
    int seen = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        seen = 0;
        bytes = 0;
        for (const std::string &path : paths) {
            bytes += open_fstat_close(path);
            ++seen;
        }
    }
    count_rows(state, files, seen, bytes);
}

// The C interface: column_bfile + open + size + close + final per row.
void rows_c_interface(benchmark::State &state, const ScratchFiles &files) {
    Db db = connect_with_rows(files);
    time_row_passes(state, files, db.get(), "SELECT f FROM files", [](sqlite3_stmt *rows, int row) {
        sqlite3_bfile *file = nullptr;
        sqlite3_int64 size = 0;
        int rc = sqlite3_column_bfile(rows, 0, &file);
        rc |= sqlite3_bfile_open(file);
        rc |= sqlite3_bfile_size(file, &size);
        rc |= sqlite3_bfile_close(file);
        rc |= sqlite3_bfile_final(file);
        if (rc != SQLITE_OK)
            throw Failure("a C-interface call failed on row " + std::to_string(row));
        return std::int64_t{size};
    });
}

// SQL: BFILE_OPEN per row in the row query, then a prepared BFILE_CLOSE bound per row.
void rows_sql(benchmark::State &state, const ScratchFiles &files) {
    Db db = connect_with_rows(files);
    Stmt close = prepare(db.get(), "SELECT BFILE_CLOSE(?1)");
    time_row_passes(state, files, db.get(), "SELECT BFILE_OPEN(f) FROM files",
                    [&](sqlite3_stmt *rows, int row) {
                        sqlite3_int64 bhdl = sqlite3_column_int64(rows, 0);
                        sqlite3_bind_int64(close.get(), 1, bhdl);
                        bool closed = sqlite3_step(close.get()) == SQLITE_ROW;
                        sqlite3_reset(close.get());
                        if (bhdl == 0 || !closed)
                            throw Failure("BFILE_OPEN or BFILE_CLOSE failed on row " +
                                          std::to_string(row));
                        return std::int64_t{-1};
                    });
}

// fstatat of name beneath dirfd, not following a link; gives the size.
std::int64_t look_up(int dirfd, const char *name) {
    struct stat info;
    if (::fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        fail_errno(std::string("fstatat ") + name);
    return info.st_size;
}

// The plain loop of a look-up: step the names, fstatat each beneath the open directory.
void rows_fstatat(benchmark::State &state, const ScratchFiles &files) {
    time_name_passes(state, files, look_up);
}

// SQL: step "SELECT BFILE_SIZE(f) FROM files".
void rows_bfile_size(benchmark::State &state, const ScratchFiles &files) {
    Db db = connect_with_rows(files);
    time_row_passes(state, files, db.get(), "SELECT BFILE_SIZE(f) FROM files",
                    [](sqlite3_stmt *rows, int) { return sqlite3_column_int64(rows, 0); });
}

// SQL: step "SELECT BFILE_STATUS(f) FROM files"; every status must be 'ok'.
void rows_bfile_status(benchmark::State &state, const ScratchFiles &files) {
    Db db = connect_with_rows(files);
    time_row_passes(state, files, db.get(), "SELECT BFILE_STATUS(f) FROM files",
                    [](sqlite3_stmt *rows, int row) {
                        const unsigned char *status = sqlite3_column_text(rows, 0);
                        if (status == nullptr ||
                            std::strcmp(reinterpret_cast<const char *>(status), "ok") != 0)
                            throw Failure("BFILE_STATUS is not 'ok' on row " + std::to_string(row));
                        return std::int64_t{-1};
                    });
}

// What a confined open of a single-component name does beneath dirfd (confined_open.h):
// look it up without following a link, open it for reading (never following one either),
// and check that the file opened is the one looked up. Gives the open descriptor.
int open_looked_up(int dirfd, const char *name) {
    struct stat found, opened;
    if (::fstatat(dirfd, name, &found, AT_SYMLINK_NOFOLLOW) != 0)
        fail_errno(std::string("fstatat ") + name);
    int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        fail_errno(std::string("openat ") + name);
    if (::fstat(fd, &opened) != 0 || opened.st_ino != found.st_ino ||
        opened.st_dev != found.st_dev) {
        ::close(fd);
        throw Failure(std::string("fstat after opening ") + name);
    }
    return fd;
}

// The floor of BFILE_STATUS: a confined open of each name, and its close.
void floor_status_syscalls(benchmark::State &state, const ScratchFiles &files) {
    time_name_passes(state, files, [](int dirfd, const char *name) {
        ::close(open_looked_up(dirfd, name));
        return std::int64_t{-1};
    });
}

// The floor of the C interface's open/size/close: a confined open of each name, an lseek
// to its end for the size (as sqlite3_bfile_size takes it), and the close.
void floor_open_syscalls(benchmark::State &state, const ScratchFiles &files) {
    time_name_passes(state, files, [](int dirfd, const char *name) {
        int fd = open_looked_up(dirfd, name);
        off_t size = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        if (size < 0)
            fail_errno(std::string("lseek ") + name);
        return std::int64_t{size};
    });
}

// What a status that did not open the file would cost: the look-up, and faccessat of the
// name for reading (a single component, no link followed, so as confined as the look-up).
// Not what BFILE_STATUS does ('ok' is a file that opens), but below anything that opens.
void floor_access_syscalls(benchmark::State &state, const ScratchFiles &files) {
    time_name_passes(state, files, [](int dirfd, const char *name) {
        std::int64_t size = look_up(dirfd, name);
        if (::faccessat(dirfd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            fail_errno(std::string("faccessat ") + name);
        return size;
    });
}

} // namespace

void register_row_benchmarks(const ScratchFiles &files, bool smoke) {
    make_rows_database(files);
    using Body = void (*)(benchmark::State &, const ScratchFiles &);
    const std::pair<const char *, Body> benchmarks[] = {
        {"rows/syscalls_alone", rows_syscalls_alone},
        {"rows/open_fstat_close", rows_open_fstat_close},
        {"floor/open_syscalls", floor_open_syscalls},
        {"rows/c_interface", rows_c_interface},
        {"rows/sql", rows_sql},
        {"rows/fstatat", rows_fstatat},
        {"rows/bfile_size", rows_bfile_size},
        {"floor/status_syscalls", floor_status_syscalls},
        {"floor/access_syscalls", floor_access_syscalls},
        {"rows/bfile_status", rows_bfile_status},
    };
    for (const auto &[name, body] : benchmarks)
        add(
            name, [&files, body = body](auto &s) { body(s, files); }, smoke, Runs::Short);
}

std::vector<Comparison> row_comparisons() {
    using M = Measure;
    return {
        {"per row, C interface", "rows/c_interface", "rows/open_fstat_close", M::CostPerCall, 1.15},
        {"per row, C, against its system calls", "rows/c_interface", "floor/open_syscalls",
         M::CostPerCall, 0},
        {"per row, C's system calls alone", "floor/open_syscalls", "rows/open_fstat_close",
         M::CostPerCall, 0},
        {"per row, C, against the syscalls alone", "rows/c_interface", "rows/syscalls_alone",
         M::CostPerCall, 0},
        {"per row, BFILE_OPEN + BFILE_CLOSE", "rows/sql", "rows/open_fstat_close", M::CostPerCall,
         0},
        {"per row, BFILE_SIZE", "rows/bfile_size", "rows/fstatat", M::CostPerCall, 1.3},
        {"per row, BFILE_STATUS", "rows/bfile_status", "rows/fstatat", M::CostPerCall, 1.3},
        {"per row, BFILE_STATUS, against its calls", "rows/bfile_status", "floor/status_syscalls",
         M::CostPerCall, 0},
        {"per row, status system calls alone", "floor/status_syscalls", "rows/fstatat",
         M::CostPerCall, 0},
        {"per row, look-up + faccessat alone", "floor/access_syscalls", "rows/fstatat",
         M::CostPerCall, 0},
    };
}

} // namespace bench
