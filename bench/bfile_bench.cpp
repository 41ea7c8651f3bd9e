// bfile_bench.cpp - what reading files through the BFILE extension costs against reading
// them directly, measured side by side in one run on files the run makes itself:
//   read/...     a whole file, in fixed chunks, through pread, the C interface and SQL;
//   floor/...    steps of user functions that do next to nothing: the least a step of
//                SQL can cost, for a result of BFILE_READ's shape, for an integer, and
//                with one pread a step;
//   rows/..., nested/...  per-row work on tables naming files one and two levels deep,
//                and growth/... the same from 1,000 to 1,000,000 rows (rows_bench.h);
//   content/..., sha256/..., list/...  whole files read and hashed, trees listed, and
//                growth/list/... trees of 1,000 to 1,000,000 entries (whole_file_bench.h);
//   shell/..., python/...  the sqlite3 shell's readfile() and fsdir() and Python's loops
//                beside the extension (peer_bench.h);
//   threads/...  1 to 8 connections in threads reading small files (threads_bench.h);
//   memory/...   peak resident size while a 1 GiB file is read or hashed, or a tree of
//                100,000 files listed, against a small file or tree;
//   object/...   with --object-store, files in an S3 gateway, against plain libcurl
//                requests (object_store_bench.h).
// After Google Benchmark's own table it prints each figure against its plain loop, with
// the target it must meet, and exits with status 1 when one is missed. A full run repeats
// each benchmark (5 to 121 times, see Runs), its repetitions interleaved in random order
// with those of the others, and judges each on its median repetition.
//
// Usage: bfile_bench [--smoke] [--scratch=DIR] [--summary-out=FILE] [--growth-max=N]
//                    [--object-store] [Google Benchmark flags]
//   --smoke         tiny files and one iteration each: shows that every benchmark works;
//                   the ratios are printed but not judged
//   --scratch=DIR   where the run's scratch directory goes (default $TMPDIR or /tmp)
//   --summary-out=FILE  the comparison table and growth curves as JSON (bench/plots.py)
//   --growth-max=N  no growth tree of more than N files (default 1,000,000)
//   --object-store  adds object/...: the gateway that the environment names (bench/run.sh
//                   --object-store starts one)
#include "benchmarks.h"
#include "object_store_bench.h"
#include "peak_memory.h"
#include "peer_bench.h"
#include "rows_bench.h"
#include "tables.h"
#include "threads_bench.h"
#include "whole_file_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {
namespace {

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

struct Options {
    bool smoke = false;
    bool object_store = false;
    std::string scratch_parent;
    std::string summary_out;      // where the summary's JSON goes, if anywhere
    int max_tree_files = 1000000; // the largest growth tree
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
        else if (std::strcmp(argv[i], "--object-store") == 0)
            options.object_store = true;
        else if (std::strncmp(argv[i], "--scratch=", 10) == 0)
            options.scratch_parent = argv[i] + 10;
        else if (std::strncmp(argv[i], "--summary-out=", 14) == 0)
            options.summary_out = argv[i] + 14;
        else if (std::strncmp(argv[i], "--growth-max=", 13) == 0)
            options.max_tree_files = std::atoi(argv[i] + 13);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

// --- read/...: one iteration reads the whole file -----------------------------------------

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
    count_calls(state, 1);
}

// --- memory/...: one iteration, two child processes -----------------------------------------

// One peak-memory comparison: the same work on a small and on a large file or tree.
struct MemoryCase {
    Workload work;
    int chunk;         // the size of a read (CRead, SqlRead)
    const char *small; // the small file or tree, in the scratch directory
    const char *large; // the large one
    const char *name;  // of the benchmark
    const char *what;  // of its line in the comparison table
    double growth_kib; // the most growth allowed from small to large
};

// The growth allowed from the small file to the large one: a few chunks, and never less
// than what a page-granular measure can tell apart.
constexpr double growth_limit_kib(int chunk) {
    return 1024.0 + 4.0 * chunk / kKiB;
}

// BFILE_SHA256 reads in chunks of 256 KiB.
constexpr int kHashChunk = 256 * kKiB;

const MemoryCase kMemoryCases[] = {
    {Workload::CRead, 80, kMemorySmallFile, kMemoryLargeFile, "memory/c_interface/80",
     "peak growth, C, 80 B chunks", growth_limit_kib(80)},
    {Workload::CRead, 64 * kKiB, kMemorySmallFile, kMemoryLargeFile, "memory/c_interface/65536",
     "peak growth, C, 64 KiB chunks", growth_limit_kib(64 * kKiB)},
    {Workload::SqlRead, 64 * kKiB, kMemorySmallFile, kMemoryLargeFile, "memory/sql/65536",
     "peak growth, SQL, 64 KiB chunks", growth_limit_kib(64 * kKiB)},
    {Workload::SqlRead, kMiB, kMemorySmallFile, kMemoryLargeFile, "memory/sql/1048576",
     "peak growth, SQL, 1 MiB chunks", growth_limit_kib(kMiB)},
    {Workload::SqlSha256, 0, kMemorySmallFile, kMemoryLargeFile, "memory/sha256",
     "peak growth, BFILE_SHA256", growth_limit_kib(kHashChunk)},
    {Workload::SqlList, 0, kSmallTreeDir, kTreeDir, "memory/list",
     "peak growth, BFILE_LIST, large tree", growth_limit_kib(0)},
};

void peak_memory(benchmark::State &state, const ScratchFiles &files, const MemoryCase &memory) {
    std::int64_t small_kib = 0;
    std::int64_t large_kib = 0;
    for (auto _ : state) {
        small_kib = measure_peak_kib(files.dir(), memory.small, memory.work, memory.chunk);
        large_kib = measure_peak_kib(files.dir(), memory.large, memory.work, memory.chunk);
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

std::string sized(const char *prefix, int chunk) {
    return prefix + std::to_string(chunk);
}

// The runs of a whole-file read in chunks of chunk bytes; small_chunks for those below
// 4 KiB.
Runs read_runs(int chunk, Runs small_chunks) {
    return chunk < 4 * kKiB ? small_chunks : chunk < 64 * kKiB ? Runs::Short : Runs::ShortClose;
}

// Makes the tables and registers every benchmark, the plain loop next to what it is
// compared with, adding the growth curves to curves. buf has room for kLargestChunk bytes
// and outlives the run, and so do peers.
void register_benchmarks(const ScratchFiles &files, char *buf, Peers &peers, bool smoke,
                         std::vector<Growth> *curves) {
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
    make_tables(files);
    register_row_benchmarks(files, smoke, curves);
    register_whole_file_benchmarks(files, buf, smoke, curves);
    register_peer_benchmarks(files, peers, smoke);
    register_thread_benchmarks(files, smoke);
    for (const MemoryCase &memory : kMemoryCases)
        add(
            memory.name, [&files, &memory](auto &s) { peak_memory(s, files, memory); }, smoke,
            Runs::Single);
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
        {"SQL read, 64 KiB chunks", "read/sql/65536", "read/pread/65536", M::Throughput, 0},
        {"SQL read, 1 MiB chunks", "read/sql/1048576", "read/pread/1048576", M::Throughput, 0},
        {"SQL step of one pread, 64 KiB", "floor/pread_step/65536", "read/pread/65536",
         M::Throughput, 0},
        {"SQL step of one pread, 1 MiB", "floor/pread_step/1048576", "read/pread/1048576",
         M::Throughput, 0},
        {"SQL read, 64 KiB, against one-pread steps", "read/sql/65536", "floor/pread_step/65536",
         M::Throughput, 0.97},
        {"SQL read, 1 MiB, against one-pread steps", "read/sql/1048576", "floor/pread_step/1048576",
         M::Throughput, 0.97},
    };
    for (const std::vector<Comparison> &more :
         {row_comparisons(), whole_file_comparisons(), peer_comparisons(), thread_comparisons()})
        table.insert(table.end(), more.begin(), more.end());
    for (const MemoryCase &memory : kMemoryCases)
        table.push_back({memory.what, memory.name, "", M::PeakGrowth, memory.growth_kib});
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
        ScratchFiles files(options.scratch_parent,
                           options.smoke ? smoke_sizes() : full_sizes(options.max_tree_files));
        ChunkBuffer buffer(kLargestChunk);
        Peers peers(files); // ended before the files go
        std::vector<Growth> curves;
        register_benchmarks(files, buffer.data(), peers, options.smoke, &curves);
        std::vector<Comparison> table = comparisons();
        if (options.object_store) {
            register_object_store_benchmarks(files, options.smoke);
            std::vector<Comparison> more = object_store_comparisons();
            table.insert(table.end(), more.begin(), more.end());
        }
        Summary summary(std::move(table), std::move(curves));
        benchmark::RunSpecifiedBenchmarks(&summary);
        ok = summary.print(stdout, !options.smoke);
        if (!options.summary_out.empty() &&
            !summary.write_json(options.summary_out, !options.smoke)) {
            std::fprintf(stderr, "bfile_bench: cannot write %s\n", options.summary_out.c_str());
            ok = false;
        }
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
