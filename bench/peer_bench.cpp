// peer_bench.cpp - the extension beside the sqlite3 shell's and Python's own loops (see
// peer_bench.h).
#include "peer_bench.h"

#include "benchmarks.h"
#include "tables.h"

#include <string>
#include <utility>

namespace bench {

namespace {

// The answer the shell prints for count(*) and sum(length(...)): two columns joined by "|", its
// default separator in list mode. Three rows of 4096-byte files give "3|12288". This holds only
// while every file of the set has the same size.
std::string count_and_bytes(const RowSet &set) {
    return std::to_string(set.rows) + "|" + std::to_string(set.rows * set.file_size);
}

// One shell statement: steps sql once an iteration, its answer checked to begin with
// expected, calls rows a statement.
void shell_statement(benchmark::State &state, Peers &peers, const std::string &sql,
                     const std::string &expected, int rows) {
    // Fetched before the timed loop, because the first call starts the process and loads the
    // extension.
    LinePeer &shell = peers.shell();
    for (auto _ : state)
        shell.expect(sql, expected);
    count_calls(state, rows);
}

// One Python request a iteration, its answer checked to be the count calls; for a request
// that reads, bytes read.
void python_request(benchmark::State &state, Peers &peers, const std::string &request,
                    std::int64_t calls, std::int64_t bytes = 0) {
    LinePeer &python = peers.python();
    // A request given bytes is answered with the byte count, not the call count: python/sha256
    // passes 1 call and the file's size, and expects the size back.
    const std::string expected = std::to_string(bytes ? bytes : calls);
    for (auto _ : state)
        python.expect(request, expected);
    if (bytes) {
        // The library wants the total over the run here, so one request's bytes are multiplied by
        // the iterations; the counter below keeps the bytes of a single request.
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
        state.counters["bytes"] = static_cast<double>(bytes);
    }
    count_calls(state, calls);
}

// The shell's readfile() and fsdir() against BFILE_CONTENT and BFILE_LIST in the shell; the
// tree (its name beneath the scratch directory) has entries files and folders.
void register_shell_benchmarks(const ScratchFiles &files, Peers &peers, bool smoke,
                               const std::string &tree, int entries) {
    struct Whole {
        const char *size_name; // in a full run
        RowSet set;
    };
    for (Whole whole : {Whole{"4KiB", small_rows(files)}, Whole{"1MiB", content_rows(files)},
                        Whole{"64MiB", big_content_rows(files)}}) {
        // Both readers must give this same answer, so neither can win by returning short contents.
        const std::string answer = count_and_bytes(whole.set);
        const int rows = whole.set.rows;
        const std::pair<const char *, const char *> readers[] = {
            {"shell/readfile/", "readfile(path)"},
            {"shell/content/", "BFILE_CONTENT(f)"},
        };
        // The two statements differ only in the reader expression, so the table scan and the
        // aggregates cost both sides the same. The closing semicolon makes the shell run the line.
        for (const auto &[prefix, reader] : readers) {
            std::string sql = "SELECT count(*), sum(length(" + std::string(reader) + ")) FROM " +
                              whole.set.table + ";";
            std::string name = prefix + std::string(whole.size_name);
            // The strings are captured by value because they are gone by the time the benchmark
            // runs; peers outlives the run and is held by reference.
            add(
                name,
                [&peers, sql, answer, rows](auto &s) {
                    shell_statement(s, peers, sql, answer, rows);
                },
                smoke, Runs::Short);
        }
    }
    // fsdir() lists the tree itself too, as its first row.
    const std::string columns = "SELECT count(*), sum(length(name)), sum(mode), count(mtime) FROM ";
    const std::string alias = tree_rows(files, files.sizes().tree_dirs).alias;
    struct Listing {
        const char *name;
        std::string sql;
        int rows;
    };
    // With 100 entries fsdir() must give 101 rows and BFILE_LIST 100, and each cost is divided by
    // its own row count.
    const Listing listings[] = {
        {"shell/fsdir", columns + "fsdir('" + tree + "');", entries + 1},
        {"shell/list", columns + "BFILE_LIST('" + alias + "', 1);", entries},
    };
    for (const auto &[name, sql, rows] : listings) {
        // Only the row count is checked, as the sums after it are not known here. The "|" ends the
        // number: without it "12" would also accept an answer starting "120".
        std::string answer = std::to_string(rows) + "|";
        // A structured binding cannot be captured directly in C++17, hence the copies sql = sql
        // and rows = rows.
        add(
            name,
            [&peers, sql = sql, answer, rows = rows](auto &s) {
                shell_statement(s, peers, sql, answer, rows);
            },
            smoke, Runs::Short);
    }
}

} // namespace

LinePeer &Peers::shell() {
    if (!shell_) {
        // Running in the scratch directory lets the fsdir() statement name the tree by its
        // relative name.
        shell_ = std::make_unique<LinePeer>(
            std::vector<std::string>{"/usr/bin/sqlite3", "-batch", files_.path(kRowsDatabase)},
            files_.dir());
        // A successful .load prints nothing, so the SELECT supplies a line to wait for; once it
        // arrives the extension is loaded and start-up stays out of the timings.
        shell_->expect(".load " BFILE_EXT_PATH "\nSELECT 'ready';", "ready");
    }
    return *shell_;
}

LinePeer &Peers::python() {
    if (!python_) {
        // With -u Python does not buffer its output, so each answer reaches the pipe at once
        // instead of leaving the benchmark waiting.
        python_ = std::make_unique<LinePeer>(
            std::vector<std::string>{"/usr/bin/python3", "-u", BENCH_PYTHON_PEER}, files_.dir());
        python_->expect("ready", "ready");
    }
    return *python_;
}

void register_peer_benchmarks(const ScratchFiles &files, Peers &peers, bool smoke) {
    const Sizes &sizes = files.sizes();
    const int entries = tree_entries(sizes.tree_dirs, sizes.tree_dir_files);
    const std::string tree = tree_name(sizes, sizes.tree_dirs);
    // A build-time switch: when it is 0 the shell is never started and only the Python benchmarks
    // are registered.
    if (BENCH_SHELL_PEER) {
        register_shell_benchmarks(files, peers, smoke, tree, entries);
    }
    const RowSet flat = flat_rows(files);
    // A request is one line of tab-separated fields, the verb first.
    const std::string walk = "walk\t" + files.dir() + "/" + tree;
    const std::string stat =
        "stat\t" + files.path(kRowsDatabase) + "\t" + flat.table + "\t" + flat.dir;
    const std::string hash = "sha256\t" + files.path(kReadFile);
    const std::int64_t hashed = sizes.read_file;
    const int names = flat.rows;
    add(
        "python/walk",
        [&peers, walk, entries](auto &s) { python_request(s, peers, walk, entries); }, smoke,
        Runs::Short);
    add(
        "python/stat", [&peers, stat, names](auto &s) { python_request(s, peers, stat, names); },
        smoke, Runs::Short);
    // One call an iteration, with the file's size as bytes, which is what gives this benchmark the
    // throughput that its comparison line uses.
    add(
        "python/sha256",
        [&peers, hash, hashed](auto &s) { python_request(s, peers, hash, 1, hashed); }, smoke,
        Runs::Short);
}

// Each line holds a title, our benchmark, the baseline, the measure and the target, with 0 for the
// Python lines, which have none. The names must match the registered ones exactly, so renaming a
// benchmark means changing it here too.
std::vector<Comparison> peer_comparisons() {
    using M = Measure;
    std::vector<Comparison> table;
    for (const char *size : {"4KiB", "1MiB", "64MiB"})
        table.push_back({std::string("BFILE_CONTENT against readfile(), ") + size,
                         std::string("shell/content/") + size,
                         std::string("shell/readfile/") + size, M::CostPerCall, 0.95});
    table.push_back({"BFILE_LIST against fsdir(), per entry", "shell/list", "shell/fsdir",
                     M::CostPerCall, 0.9});
    table.push_back(
        {"BFILE_LIST against Python's scandir walk", "list/sql", "python/walk", M::CostPerCall, 0});
    // rows/bfile_size is registered with the per-row benchmarks; both sides count one call per
    // file of the flat table, so their costs per call compare directly.
    table.push_back({"BFILE_SIZE against Python's os.stat", "rows/bfile_size", "python/stat",
                     M::CostPerCall, 0});
    table.push_back(
        {"BFILE_SHA256 against Python's hashlib", "sha256/sql", "python/sha256", M::Throughput, 0});
    return table;
}

} // namespace bench
