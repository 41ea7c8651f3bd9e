// bfile_bench.cpp - what reading files through the BFILE extension costs against reading
// them directly, measured side by side in one run on files the run makes itself:
//   read/...     a whole file, in fixed chunks, through pread, the C interface and SQL;
//   floor/...    steps of user functions that do next to nothing: the least a step of
//                SQL can cost, for a result of BFILE_READ's shape, for an integer, and
//                with one pread a step;
//   rows/...     per-row work on a table naming small files;
//   memory/...   peak resident size while a 1 GiB file is read, against a small file.
// After Google Benchmark's own table it prints each figure against its plain loop, with
// the target it must meet, and exits with status 1 when one is missed. A full run repeats
// each benchmark (5 to 121 times, see Runs), its repetitions interleaved in random order
// with those of the others, and judges each on its median repetition.
//
// Usage: bfile_bench [--smoke] [--scratch=DIR] [Google Benchmark flags]
//   --smoke        tiny files and one iteration each: shows that every benchmark works;
//                  the ratios are printed but not judged
//   --scratch=DIR  where the run's scratch directory goes (default $TMPDIR or /tmp)
#include "connection.h"
#include "peak_memory.h"
#include "readers.h"
#include "scratch_files.h"
#include "summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

struct Options {
    bool smoke = false;
    std::string scratch_parent;
};

// Takes this program's own flags out of argv, leaving Google Benchmark's.
Options take_options(int &argc, char **argv) {
    Options options;
    const char *tmpdir = std::getenv("TMPDIR");
    options.scratch_parent = tmpdir && *tmpdir ? tmpdir : "/tmp";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            options.smoke = true;
        else if (std::strncmp(argv[i], "--scratch=", 10) == 0)
            options.scratch_parent = argv[i] + 10;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

// Records what one pass did: bytes and calls per iteration, time per call for the console.
void count_pass(benchmark::State &state, const ReadTotals &pass, std::int64_t expected_bytes) {
    if (pass.bytes != expected_bytes) {
        state.SkipWithError("a pass read the wrong number of bytes");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pass.bytes);
    state.counters["bytes"] = static_cast<double>(pass.bytes);
    state.counters["calls"] = static_cast<double>(pass.calls);
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(pass.calls) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs body, turning a failure (Failure, or running out of memory) into a skipped
// benchmark with its message.
void guarded(benchmark::State &state, const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &failure) {
        state.SkipWithError(failure.what());
    }
}

// A connection with the extension loaded and kAlias mapped to the scratch directory.
Db connect(const ScratchFiles &files) {
    Db db = open_with_extension();
    map_alias(db.get(), kAlias, files.dir());
    return db;
}

// --- read/...: one iteration reads the whole file -----------------------------------------

// A file descriptor opened read-only, closed when it goes.
class ReadOnlyFd {
  public:
    explicit ReadOnlyFd(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0)
            throw Failure("opening " + path + ": " + std::strerror(errno));
    }
    ~ReadOnlyFd() { ::close(fd_); }
    ReadOnlyFd(const ReadOnlyFd &) = delete;
    ReadOnlyFd &operator=(const ReadOnlyFd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Times whole-file passes of read_pass (a callable giving ReadTotals) and records the last,
// which must have read expected_bytes.
template <typename ReadPass>
void time_passes(benchmark::State &state, std::int64_t expected_bytes, ReadPass read_pass) {
    ReadTotals pass;
    for (auto _ : state)
        pass = read_pass();
    count_pass(state, pass, expected_bytes);
}

// The pread and C-interface loops read into one buffer, shared by the whole run, so that
// where its pages happen to lie in memory (which moves 1 MiB copies by up to a third) is
// the same for both.
void read_pread(benchmark::State &state, const ScratchFiles &files, char *buf, int chunk) {
    ReadOnlyFd fd(files.path(kReadFile));
    time_passes(state, files.sizes().read_file,
                [&] { return read_with_pread(fd.get(), buf, chunk); });
}

void read_c_interface(benchmark::State &state, const ScratchFiles &files, char *buf, int chunk) {
    Db db = connect(files);
    Bfile file = open_bfile(db.get(), kAlias, kReadFile);
    time_passes(state, files.sizes().read_file,
                [&] { return read_with_c_interface(file.get(), buf, chunk); });
}

void read_sql(benchmark::State &state, const ScratchFiles &files, int chunk) {
    Db db = connect(files);
    sqlite3_int64 bhdl = sql_open(db.get(), kAlias, kReadFile);
    Stmt read = prepare(db.get(), "SELECT BFILE_READ(?1, ?2, ?3)");
    sqlite3_bind_int64(read.get(), 1, bhdl);
    time_passes(state, files.sizes().read_file, [&] { return read_with_sql(read.get(), chunk); });
}

// --- floor/...: user functions that do next to nothing: the least an SQL step costs ------

// The user data of TRIVIAL_BLOB: the size of the file it pretends to read.
struct TrivialFile {
    sqlite3_int64 size;
};

constexpr int kTrivialBlobMax = 4096;

// TRIVIAL_BLOB(handle, amount, offset): a result of BFILE_READ's shape at no cost: up to
// amount bytes of a constant buffer, never copied, and an empty blob from the size on.
void trivial_blob_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kBytes[kTrivialBlobMax] = {};
    const auto *file = static_cast<const TrivialFile *>(sqlite3_user_data(ctx));
    sqlite3_int64 left = file->size - sqlite3_value_int64(argv[2]);
    sqlite3_int64 amount = std::min<sqlite3_int64>(sqlite3_value_int64(argv[1]), kTrivialBlobMax);
    sqlite3_result_blob(ctx, kBytes, left <= 0 ? 0 : static_cast<int>(std::min(left, amount)),
                        SQLITE_STATIC);
}

// TRIVIAL_INT(handle, amount, offset): gives its third argument back.
void trivial_int_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    sqlite3_result_int64(ctx, sqlite3_value_int64(argv[2]));
}

void register_trivial(sqlite3 *db, const char *name,
                      void (*function)(sqlite3_context *, int, sqlite3_value **), void *user_data) {
    if (sqlite3_create_function(db, name, 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, user_data, function,
                                nullptr, nullptr) != SQLITE_OK)
        throw Failure(std::string("registering ") + name);
}

// One iteration is a whole pass over the read file's size, stepped by read_with_sql exactly
// as read_sql steps BFILE_READ: the floor of read/sql/ at the same chunk size.
void floor_trivial_blob(benchmark::State &state, const ScratchFiles &files, int chunk) {
    TrivialFile file{files.sizes().read_file};
    Db db = open_with_extension();
    register_trivial(db.get(), "TRIVIAL_BLOB", trivial_blob_function, &file);
    Stmt read = prepare(db.get(), "SELECT TRIVIAL_BLOB(?1, ?2, ?3)");
    sqlite3_bind_int64(read.get(), 1, 1);
    time_passes(state, file.size, [&] { return read_with_sql(read.get(), chunk); });
}

// The user data of TRIVIAL_PREAD: the open file and the buffer it reads into.
struct PreadTarget {
    int fd;
    char *buf;
};

// TRIVIAL_PREAD(handle, amount, offset): one pread of amount bytes at offset into the
// buffer of the pread loop, given as the result (SQLITE_STATIC) without a check: the
// least that an SQL read making one system call per step can cost.
void trivial_pread_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const auto *target = static_cast<const PreadTarget *>(sqlite3_user_data(ctx));
    ssize_t got = pread(target->fd, target->buf, static_cast<size_t>(sqlite3_value_int64(argv[1])),
                        sqlite3_value_int64(argv[2]));
    sqlite3_result_blob(ctx, target->buf, got < 0 ? 0 : static_cast<int>(got), SQLITE_STATIC);
}

// One iteration is a whole pass over the read file through TRIVIAL_PREAD, stepped by
// read_with_sql exactly as read_sql steps BFILE_READ: the floor of read/sql/ at 64 KiB and
// more, where every step is one pread.
void floor_pread_step(benchmark::State &state, const ScratchFiles &files, char *buf, int chunk) {
    ReadOnlyFd fd(files.path(kReadFile));
    PreadTarget target{fd.get(), buf};
    Db db = open_with_extension();
    register_trivial(db.get(), "TRIVIAL_PREAD", trivial_pread_function, &target);
    Stmt read = prepare(db.get(), "SELECT TRIVIAL_PREAD(?1, ?2, ?3)");
    sqlite3_bind_int64(read.get(), 1, 1);
    time_passes(state, files.sizes().read_file, [&] { return read_with_sql(read.get(), chunk); });
}

// One iteration is one step of a function that gives an integer, its result read with
// sqlite3_column_int64: a floor lower than any function that gives bytes can reach.
void floor_trivial_int(benchmark::State &state) {
    Db db = open_with_extension();
    register_trivial(db.get(), "TRIVIAL_INT", trivial_int_function, nullptr);
    Stmt step = prepare(db.get(), "SELECT TRIVIAL_INT(?1, ?2, ?3)");
    sqlite3_bind_int64(step.get(), 1, 1);
    sqlite3_bind_int(step.get(), 2, 80);
    sqlite3_int64 offset = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(step.get(), 3, offset);
        if (sqlite3_step(step.get()) != SQLITE_ROW)
            throw Failure("stepping TRIVIAL_INT");
        benchmark::DoNotOptimize(sqlite3_column_int64(step.get(), 0));
        offset += 80;
        sqlite3_reset(step.get());
    }
    state.counters["calls"] = 1;
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// --- rows/...: one iteration is one pass over the table -------------------------------------

// A connection with a table files(name TEXT, f BFILE) of one row per small file, kRowsAlias
// mapped to their directory.
Db connect_with_rows(const ScratchFiles &files) {
    Db db = connect(files);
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
    return db;
}

// Checks what the last pass over the rows saw: every row, each file of the right size.
void count_rows(benchmark::State &state, const ScratchFiles &files, int rows, std::int64_t bytes) {
    const Sizes &sizes = files.sizes();
    if (rows != sizes.rows || (bytes >= 0 && bytes != std::int64_t{rows} * sizes.row_file_size)) {
        state.SkipWithError("a pass over the rows saw the wrong rows or sizes");
        return;
    }
    state.counters["calls"] = rows;
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(rows) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// open + fstat + close of path; gives the size.
std::int64_t open_fstat_close(const std::string &path) {
    ReadOnlyFd fd(path);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        throw Failure("fstat " + path + ": " + std::strerror(errno));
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

// --- memory/...: one iteration, two child processes -----------------------------------------

// The growth allowed from the small file to the large one: a few chunks, and never less
// than what a page-granular measure can tell apart.
double growth_limit_kib(int chunk) {
    return 1024.0 + 4.0 * chunk / kKiB;
}

void peak_memory(benchmark::State &state, const ScratchFiles &files, Interface via, int chunk) {
    std::int64_t small_kib = 0;
    std::int64_t large_kib = 0;
    for (auto _ : state) {
        small_kib = measure_peak_kib(files.dir(), kMemorySmallFile, via, chunk);
        large_kib = measure_peak_kib(files.dir(), kMemoryLargeFile, via, chunk);
    }
    state.counters["small_KiB"] = static_cast<double>(small_kib);
    state.counters["large_KiB"] = static_cast<double>(large_kib);
}

// --- registration ---------------------------------------------------------------------------

constexpr int kLargestChunk = kMiB;
const int kCChunks[] = {20, 80, 4 * kKiB, 64 * kKiB, kLargestChunk};
const int kSqlChunks[] = {80, 64 * kKiB, kMiB};
// The SQL chunks that go straight to the file, one pread a step.
const int kPreadStepChunks[] = {64 * kKiB, kMiB};

struct MemoryRead {
    Interface via;
    int chunk;
    const char *name; // of the benchmark
    const char *what; // of its line in the comparison table
};
const MemoryRead kMemoryReads[] = {
    {Interface::CInterface, 80, "memory/c_interface/80", "peak growth, C, 80 B chunks"},
    {Interface::CInterface, 64 * kKiB, "memory/c_interface/65536", "peak growth, C, 64 KiB chunks"},
    {Interface::Sql, 64 * kKiB, "memory/sql/65536", "peak growth, SQL, 64 KiB chunks"},
    {Interface::Sql, kMiB, "memory/sql/1048576", "peak growth, SQL, 1 MiB chunks"},
};

std::string sized(const char *prefix, int chunk) {
    return prefix + std::to_string(chunk);
}

// How a full run runs a benchmark. Short passes (well under a second) are repeated 41
// times for 0.05 s each: many short repetitions, interleaved with those of the others, put
// a neighbour's burst into a few repetitions of every benchmark rather than into most of
// one. The reads of 64 KiB and more, judged within 3 to 5 % of pread, are repeated 121
// times: with repetitions that differ by 5 to 10 % on this shared machine, that keeps the
// medians of two loops of equal cost within about 1 % of each other. Long passes (half a
// second or more: the small chunks through pread and SQL) run one pass a repetition, 10
// times, and 21 times for the two SQL loops set within 15 % of each other. A single pass is
// one iteration (the peak-memory children) in each of the five repetitions of
// kFullRunFlags.
enum class Runs { Short, ShortClose, Long, LongClose, Single };

// The runs of a whole-file read in chunks of chunk bytes; small_chunks for those below
// 4 KiB.
Runs read_runs(int chunk, Runs small_chunks) {
    return chunk < 4 * kKiB ? small_chunks : chunk < 64 * kKiB ? Runs::Short : Runs::ShortClose;
}

void add(const std::string &name, std::function<void(benchmark::State &)> body, bool smoke,
         Runs runs, benchmark::TimeUnit unit = benchmark::kMillisecond) {
    auto *bm = benchmark::RegisterBenchmark(
        name.c_str(), [body](benchmark::State &state) { guarded(state, [&] { body(state); }); });
    bm->UseRealTime()->Unit(unit);
    if (smoke || runs == Runs::Single)
        bm->Iterations(1);
    else if (runs == Runs::Short || runs == Runs::ShortClose)
        bm->MinTime(0.05)->Repetitions(runs == Runs::ShortClose ? 121 : 41);
    else
        bm->Repetitions(runs == Runs::LongClose ? 21 : 10);
}

// Registers every benchmark, the plain loop next to what it is compared with. buf has room
// for kLargestChunk bytes and outlives the run.
void register_benchmarks(const ScratchFiles &files, char *buf, bool smoke) {
    for (int chunk : kCChunks) {
        add(
            sized("read/pread/", chunk),
            [&files, buf, chunk](auto &s) { read_pread(s, files, buf, chunk); }, smoke,
            read_runs(chunk, Runs::Long));
        add(
            sized("read/c_interface/", chunk),
            [&files, buf, chunk](auto &s) { read_c_interface(s, files, buf, chunk); }, smoke,
            read_runs(chunk, Runs::Short));
    }
    add(
        "floor/trivial_blob/80", [&files](auto &s) { floor_trivial_blob(s, files, 80); }, smoke,
        Runs::LongClose);
    add("floor/trivial_int", floor_trivial_int, smoke, Runs::Short, benchmark::kNanosecond);
    for (int chunk : kPreadStepChunks)
        add(
            sized("floor/pread_step/", chunk),
            [&files, buf, chunk](auto &s) { floor_pread_step(s, files, buf, chunk); }, smoke,
            Runs::ShortClose);
    for (int chunk : kSqlChunks)
        add(
            sized("read/sql/", chunk), [&files, chunk](auto &s) { read_sql(s, files, chunk); },
            smoke, read_runs(chunk, Runs::LongClose));
    add(
        "rows/syscalls_alone", [&files](auto &s) { rows_syscalls_alone(s, files); }, smoke,
        Runs::Short);
    add(
        "rows/open_fstat_close", [&files](auto &s) { rows_open_fstat_close(s, files); }, smoke,
        Runs::Short);
    add(
        "rows/c_interface", [&files](auto &s) { rows_c_interface(s, files); }, smoke, Runs::Short);
    add(
        "rows/sql", [&files](auto &s) { rows_sql(s, files); }, smoke, Runs::Short);
    for (const MemoryRead &read : kMemoryReads)
        add(
            read.name, [&files, read](auto &s) { peak_memory(s, files, read.via, read.chunk); },
            smoke, Runs::Single);
}

// The comparison table: what each figure is set against, and its target.
std::vector<Comparison> comparisons() {
    using M = Measure;
    std::vector<Comparison> table = {
        {"C read, 20 B chunks", "read/c_interface/20", "read/pread/20", M::SpeedPerCall, 5},
        {"C read, 80 B chunks", "read/c_interface/80", "read/pread/80", M::SpeedPerCall, 5},
        {"C read, 4 KiB chunks", "read/c_interface/4096", "read/pread/4096", M::Throughput, 0},
        {"C read, 64 KiB chunks", "read/c_interface/65536", "read/pread/65536", M::Throughput,
         0.97},
        {"C read, 1 MiB chunks", "read/c_interface/1048576", "read/pread/1048576", M::Throughput,
         0.97},
        {"SQL read, 80 B, against a trivial function", "read/sql/80", "floor/trivial_blob/80",
         M::CostPerCall, 1.15},
        {"SQL read, 80 B, against TRIVIAL_INT", "read/sql/80", "floor/trivial_int", M::CostPerCall,
         0},
        {"SQL read, 80 B chunks", "read/sql/80", "read/pread/80", M::SpeedPerCall, 1},
        {"SQL read, 64 KiB chunks", "read/sql/65536", "read/pread/65536", M::Throughput, 0.95},
        {"SQL read, 1 MiB chunks", "read/sql/1048576", "read/pread/1048576", M::Throughput, 0.95},
        {"SQL step of one pread, 64 KiB", "floor/pread_step/65536", "read/pread/65536",
         M::Throughput, 0},
        {"SQL step of one pread, 1 MiB", "floor/pread_step/1048576", "read/pread/1048576",
         M::Throughput, 0},
        {"SQL read, 64 KiB, against one-pread steps", "read/sql/65536", "floor/pread_step/65536",
         M::Throughput, 0},
        {"SQL read, 1 MiB, against one-pread steps", "read/sql/1048576", "floor/pread_step/1048576",
         M::Throughput, 0},
        {"per row, C interface", "rows/c_interface", "rows/open_fstat_close", M::CostPerCall, 1.5},
        {"per row, C, against the syscalls alone", "rows/c_interface", "rows/syscalls_alone",
         M::CostPerCall, 0},
        {"per row, BFILE_OPEN + BFILE_CLOSE", "rows/sql", "rows/open_fstat_close", M::CostPerCall,
         0},
    };
    for (const MemoryRead &read : kMemoryReads)
        table.push_back({read.what, read.name, "", M::PeakGrowth, growth_limit_kib(read.chunk)});
    return table;
}

// A full run repeats every benchmark, its repetitions interleaved in random order, and
// judges the median repetition: the machine is shared, and a neighbour's burst then slows
// some repetitions of each benchmark rather than all of one, which leaves the medians be.
// Flags given on the command line come after these and so win.
const char *const kFullRunFlags[] = {
    "--benchmark_repetitions=5",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_display_aggregates_only=true",
};

// Keeps the whole run, children included, on the CPU it started on, so that every
// benchmark and its plain loop run on the same CPU. The CPUs of a virtual machine differ
// in speed from moment to moment with what else their host runs, and a run that the
// scheduler moved between them put loops of equal cost apart by half. Gives the CPU.
int pin_to_current_cpu() {
    int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

int run(int argc, char **argv) {
    Options options = take_options(argc, argv);
    std::vector<char *> args(argv, argv + argc);
    if (!options.smoke)
        for (const char *flag : kFullRunFlags)
            args.insert(args.begin() + 1, const_cast<char *>(flag));
    int arg_count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&arg_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(arg_count, args.data()))
        return 1;
    bool ok = false;
    try {
        if (!options.smoke) {
            int cpu = pin_to_current_cpu();
            if (cpu >= 0)
                std::printf("Running on CPU %d only (choose another with taskset -c N).\n", cpu);
        }
        std::printf("Writing the benchmark files under %s ...\n", options.scratch_parent.c_str());
        std::fflush(stdout);
        std::error_code ignored; // a missing parent shows when the scratch directory is made
        std::filesystem::create_directories(options.scratch_parent, ignored);
        ScratchFiles files(options.scratch_parent, options.smoke ? smoke_sizes() : full_sizes());
        ChunkBuffer buffer(kLargestChunk);
        register_benchmarks(files, buffer.data(), options.smoke);
        Summary summary(comparisons());
        benchmark::RunSpecifiedBenchmarks(&summary);
        ok = summary.print(stdout, !options.smoke);
    } catch (const std::exception &failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "bfile_bench: %s\n", failure.what());
    }
    benchmark::Shutdown();
    return ok ? 0 : 1;
}

} // namespace
} // namespace bench

int main(int argc, char **argv) {
    int child_status = bench::run_peak_memory_child(argc, argv);
    if (child_status >= 0)
        return child_status;
    return bench::run(argc, argv);
}
