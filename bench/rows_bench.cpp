// rows_bench.cpp - the per-row benchmarks (see rows_bench.h).
#include "rows_bench.h"

#include "benchmarks.h"
#include "tables.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

// Checks what the last pass over the rows of set saw: every row, each file of the right
// size (bytes is -1 for a pass that looks at no size).
void count_rows(benchmark::State &state, const RowSet &set, int rows, std::int64_t bytes) {
    if (rows != set.rows || (bytes >= 0 && bytes != std::int64_t{rows} * set.file_size)) {
        state.SkipWithError("a pass over the rows saw the wrong rows or sizes");
        return;
    }
    count_calls(state, rows);
}

// open + fstat + close of path; gives the size.
std::int64_t open_fstat_close(const std::string &path) {
    ReadOnlyFd fd(path);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        fail_errno("fstat " + path);
    return info.st_size;
}

std::string select_from(const char *columns, const RowSet &set) {
    return std::string("SELECT ") + columns + " FROM " + set.table;
}

// Times passes over the rows of the query sql on db, a connection made by
// connect_with_tables: per_row(rows, row) does the work of one row and gives the size of
// its file, or -1 where it looks at no size. Then checks what the last pass saw.
template <typename PerRow>
void time_row_passes(benchmark::State &state, const RowSet &set, sqlite3 *db,
                     const std::string &sql, PerRow per_row) {
    Stmt rows = prepare(db, sql.c_str());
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
    count_rows(state, set, seen, bytes);
}

// Times passes that step the names of set and give each to per_name(dirfd, name), with
// dirfd the set's directory held open (O_PATH); per_name gives the size of the file.
template <typename PerName>
void time_name_passes(benchmark::State &state, const ScratchFiles &files, const RowSet &set,
                      PerName per_name) {
    Db db = connect_with_tables(files);
    ReadOnlyFd dir(set.dir, O_PATH | O_DIRECTORY);
    time_row_passes(state, set, db.get(), select_from("name", set), [&](sqlite3_stmt *rows, int) {
        return per_name(dir.get(), reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
    });
}

// Times passes of "SELECT function(f)" over set, each row's integer result taken as the
// size of its file, or checked to be 1 (for a function that gives no size: counts -1).
void time_integer_passes(benchmark::State &state, const ScratchFiles &files, const RowSet &set,
                         const char *function, bool gives_size) {
    Db db = connect_with_tables(files);
    time_row_passes(state, set, db.get(), select_from((std::string(function) + "(f)").c_str(), set),
                    [&](sqlite3_stmt *rows, int row) {
                        sqlite3_int64 value = sqlite3_column_int64(rows, 0);
                        if (gives_size)
                            return std::int64_t{value};
                        if (value != 1)
                            throw Failure(std::string(function) + " is not 1 on row " +
                                          std::to_string(row));
                        return std::int64_t{-1};
                    });
}

// The plain loop: step the table, take each row's file name, open/fstat/close it.
void rows_open_fstat_close(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    Db db = connect_with_tables(files);
    std::string path = set.dir + "/";
    size_t prefix = path.size();
    time_row_passes(state, set, db.get(), select_from("name", set), [&](sqlite3_stmt *rows, int) {
        path.resize(prefix);
        path.append(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
        return open_fstat_close(path);
    });
}

// The system calls alone, on paths made before the loop: no SQL at all.
void rows_syscalls_alone(benchmark::State &state, const ScratchFiles &, const RowSet &set) {
    std::vector<std::string> paths;
    for (const std::string &name : set.names)
        paths.push_back(set.dir + "/" + name);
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
    count_rows(state, set, seen, bytes);
}

// The C interface: column_bfile + open + size + close + final per row.
void rows_c_interface(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    Db db = connect_with_tables(files);
    time_row_passes(state, set, db.get(), select_from("f", set), [](sqlite3_stmt *rows, int row) {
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
void rows_sql(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    Db db = connect_with_tables(files);
    Stmt close = prepare(db.get(), "SELECT BFILE_CLOSE(?1)");
    time_row_passes(
        state, set, db.get(), select_from("BFILE_OPEN(f)", set), [&](sqlite3_stmt *rows, int row) {
            sqlite3_int64 bhdl = sqlite3_column_int64(rows, 0);
            sqlite3_bind_int64(close.get(), 1, bhdl);
            bool closed = sqlite3_step(close.get()) == SQLITE_ROW;
            sqlite3_reset(close.get());
            if (bhdl == 0 || !closed)
                throw Failure("BFILE_OPEN or BFILE_CLOSE failed on row " + std::to_string(row));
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
void rows_fstatat(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    time_name_passes(state, files, set, look_up);
}

void rows_bfile_size(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    time_integer_passes(state, files, set, "BFILE_SIZE", true);
}

void rows_bfile_exists(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    time_integer_passes(state, files, set, "BFILE_EXISTS", false);
}

// SQL: step "SELECT BFILE_STATUS(f)"; every status must be 'ok'.
void rows_bfile_status(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    Db db = connect_with_tables(files);
    time_row_passes(
        state, set, db.get(), select_from("BFILE_STATUS(f)", set), [](sqlite3_stmt *rows, int row) {
            const unsigned char *status = sqlite3_column_text(rows, 0);
            if (status == nullptr || std::strcmp(reinterpret_cast<const char *>(status), "ok") != 0)
                throw Failure("BFILE_STATUS is not 'ok' on row " + std::to_string(row));
            return std::int64_t{-1};
        });
}

// A descriptor of /proc (O_PATH), through which the floors reopen what they looked up.
struct ProcDirectory : ReadOnlyFd {
    ProcDirectory() : ReadOnlyFd("/proc", O_PATH | O_DIRECTORY) {}
};

// What the extension's confined open of name beneath dirfd makes (confined_open.cpp): an
// O_PATH look-up that follows no link (O_PATH runs no FIFO's or device's open), fstat of
// it (a regular file? on which device? its size and time), the reopen for reading of that
// very file through /proc/thread-self/fd, and the close of the O_PATH descriptor. Four
// calls; gives the open descriptor.
int open_confined(int proc, int dirfd, const char *name) {
    struct stat found;
    int path = ::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path < 0)
        fail_errno(std::string("openat ") + name);
    if (::fstat(path, &found) != 0 || !S_ISREG(found.st_mode)) {
        ::close(path);
        throw Failure(std::string("fstat of the look-up of ") + name);
    }
    char link[32];
    std::snprintf(link, sizeof link, "thread-self/fd/%d", path);
    int fd = ::openat(proc, link, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    ::close(path);
    if (fd < 0)
        fail_errno(std::string("reopening ") + name);
    return fd;
}

// The floor of BFILE_STATUS: the confined open of each name, and its close: five calls.
void floor_status_syscalls(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    ProcDirectory proc;
    time_name_passes(state, files, set, [&](int dirfd, const char *name) {
        ::close(open_confined(proc.get(), dirfd, name));
        return std::int64_t{-1};
    });
}

// The floor of the C interface's open/size/close: the confined open of each name, an
// lseek to its end for the size (as sqlite3_bfile_size takes it), and the close: six.
void floor_open_syscalls(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    ProcDirectory proc;
    time_name_passes(state, files, set, [&](int dirfd, const char *name) {
        int fd = open_confined(proc.get(), dirfd, name);
        off_t size = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        if (size < 0)
            fail_errno(std::string("lseek ") + name);
        return std::int64_t{size};
    });
}

// What a status that did not open the file would cost: the look-up, and faccessat of the
// name for reading (no link followed, so as confined as the look-up). Not what
// BFILE_STATUS does ('ok' is a file that opens), but below anything that opens.
void floor_access_syscalls(benchmark::State &state, const ScratchFiles &files, const RowSet &set) {
    time_name_passes(state, files, set, [](int dirfd, const char *name) {
        std::int64_t size = look_up(dirfd, name);
        if (::faccessat(dirfd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            fail_errno(std::string("faccessat ") + name);
        return size;
    });
}

using Body = void (*)(benchmark::State &, const ScratchFiles &, const RowSet &);

// Registers name, body over set; the set lives as long as the run.
void add_on(const std::string &name, Body body, const ScratchFiles &files,
            std::shared_ptr<const RowSet> set, bool smoke, Runs runs) {
    add(
        name, [&files, body, set](auto &s) { body(s, files, *set); }, smoke, runs);
}

} // namespace

void register_row_benchmarks(const ScratchFiles &files, bool smoke, std::vector<Growth> *curves) {
    auto flat = std::make_shared<const RowSet>(flat_rows(files));
    auto nested = std::make_shared<const RowSet>(tree_rows(files, files.sizes().tree_dirs));
    const std::pair<const char *, Body> flat_only[] = {
        {"rows/syscalls_alone", rows_syscalls_alone},
        {"rows/open_fstat_close", rows_open_fstat_close},
        {"rows/sql", rows_sql},
        {"floor/access_syscalls", floor_access_syscalls},
    };
    for (const auto &[name, body] : flat_only)
        add_on(name, body, files, flat, smoke, Runs::Short);
    // At both depths: "rows/..." and "floor/..." for names of one level, "nested/..." and
    // "floor/nested_..." for names of two.
    const std::pair<const char *, Body> both[] = {
        {"fstatat", rows_fstatat},           {"bfile_size", rows_bfile_size},
        {"bfile_exists", rows_bfile_exists}, {"bfile_status", rows_bfile_status},
        {"c_interface", rows_c_interface},
    };
    const std::pair<const char *, Body> floors[] = {
        {"open_syscalls", floor_open_syscalls},
        {"status_syscalls", floor_status_syscalls},
    };
    for (const auto &[name, body] : both) {
        add_on(std::string("rows/") + name, body, files, flat, smoke, Runs::Short);
        add_on(std::string("nested/") + name, body, files, nested, smoke, Runs::Short);
    }
    for (const auto &[name, body] : floors) {
        add_on(std::string("floor/") + name, body, files, flat, smoke, Runs::Short);
        add_on(std::string("floor/nested_") + name, body, files, nested, smoke, Runs::Short);
    }
    // The growth curves: each tree's table, the listed tree's being nested/ above.
    Growth size{"BFILE_SIZE, per row, 2 levels", {}};
    Growth status{"BFILE_STATUS, per row, 2 levels", {}};
    for (int dirs : files.sizes().growth_tree_dirs) {
        auto set = std::make_shared<const RowSet>(tree_rows(files, dirs));
        std::string rows = std::to_string(set->rows);
        std::string size_name = "nested/bfile_size", status_name = "nested/bfile_status";
        if (dirs != files.sizes().tree_dirs) {
            size_name = "growth/bfile_size/" + rows;
            status_name = "growth/bfile_status/" + rows;
            add_on(size_name, rows_bfile_size, files, set, smoke, runs_of_passes(set->rows));
            add_on(status_name, rows_bfile_status, files, set, smoke, runs_of_passes(set->rows));
        }
        size.points.emplace_back(set->rows, size_name);
        status.points.emplace_back(set->rows, status_name);
    }
    curves->push_back(std::move(size));
    curves->push_back(std::move(status));
}

std::vector<Comparison> row_comparisons() {
    using M = Measure;
    std::vector<Comparison> table = {
        {"per row, C interface", "rows/c_interface", "rows/open_fstat_close", M::CostPerCall, 0},
        {"per row, C's system calls alone", "floor/open_syscalls", "rows/open_fstat_close",
         M::CostPerCall, 0},
        {"per row, C, against the syscalls alone", "rows/c_interface", "rows/syscalls_alone",
         M::CostPerCall, 0},
        {"per row, BFILE_OPEN + BFILE_CLOSE", "rows/sql", "rows/open_fstat_close", M::CostPerCall,
         0},
        {"per row, look-up + faccessat alone", "floor/access_syscalls", "rows/fstatat",
         M::CostPerCall, 0},
    };
    struct Depth {
        const char *what;   // of the names
        const char *prefix; // of its benchmarks
        const char *floor;  // of its floors
    };
    for (const Depth &depth :
         {Depth{"1 level", "rows/", "floor/"}, Depth{"2 levels", "nested/", "floor/nested_"}}) {
        auto line = [&](const char *what, const char *ours, std::string baseline, double target) {
            table.push_back({std::string("per row, ") + what + ", " + depth.what,
                             depth.prefix + std::string(ours), std::move(baseline), M::CostPerCall,
                             target});
        };
        const std::string fstatat = depth.prefix + std::string("fstatat");
        line("BFILE_SIZE", "bfile_size", fstatat, 1.3);
        line("BFILE_EXISTS", "bfile_exists", fstatat, 1.3);
        line("BFILE_STATUS", "bfile_status", depth.floor + std::string("status_syscalls"), 1.10);
        line("BFILE_STATUS vs fstatat", "bfile_status", fstatat, 0);
        line("C open/size/close", "c_interface", depth.floor + std::string("open_syscalls"), 1.10);
    }
    return table;
}

} // namespace bench
