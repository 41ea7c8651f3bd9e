// threads_bench.cpp - whole 4 KiB files read by several threads at once (see
// threads_bench.h).
#include "threads_bench.h"

#include "benchmarks.h"
#include "tables.h"

#include <exception>
#include <sched.h>
#include <string>
#include <thread>

namespace bench {

namespace {

// Measures whole-file reads as the number of threads grows, once through SQL and once through a
// plain loop. Both benchmark bodies prepare their inputs before the iterations start, then launch
// new threads through in_threads in each iteration, so starting and joining them is part of it.
// The threads share the file list read-only, and each leaves its byte count in its own slot for
// count_threads to add up. The registered names are built again in thread_comparisons, so the two
// must change together.
const int kThreadCounts[] = {1, 2, 4, 8};

// Runs work(thread) in threads threads at once, each allowed every CPU the run started
// with, and waits for them all. Rethrows the first failure of one.
template <typename Work> void in_threads(int threads, Work work) {
    std::vector<std::thread> running;
    // Sized before any thread starts, one slot each: no two threads write the same element and the
    // vector never grows under them, so no lock is needed.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
    for (int thread = 0; thread < threads; ++thread)
        running.emplace_back([&, thread] {
            // An exception that left the thread's function would end the process through
            // std::terminate, so it is kept for the calling thread.
            try {
                allow_startup_cpus();
                work(thread);
            } catch (...) {
                failures[static_cast<std::size_t>(thread)] = std::current_exception();
            }
        });
    // All are joined before any failure is rethrown, since destroying a thread that is still
    // joinable also calls std::terminate.
    for (std::thread &one : running)
        one.join();
    // The first failure is that of the lowest thread number, not the earliest in time.
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// Every thread reads every file of set once an iteration: threads * rows calls.
void count_threads(benchmark::State &state, const RowSet &set, int threads,
                   const std::vector<std::int64_t> &bytes) {
    ReadTotals all;
    for (std::int64_t one : bytes)
        all.bytes += one;
    // Widened before multiplying, so the product is not computed in int. 4 threads over 1000 rows
    // make 4000 calls.
    all.calls = std::int64_t{threads} * set.rows;
    count_pass(state, all, all.calls * set.file_size);
}

// Each thread steps "SELECT BFILE_CONTENT(f) FROM small" on a connection of its own.
void threads_content(benchmark::State &state, const ScratchFiles &files, int threads) {
    const RowSet set = small_rows(files);
    // Declared before selects, so that the statements are destroyed before the connections they
    // belong to.
    std::vector<Db> dbs;
    std::vector<Stmt> selects;
    for (int thread = 0; thread < threads; ++thread) {
        dbs.push_back(connect_with_tables(files));
        selects.push_back(
            prepare(dbs.back().get(), ("SELECT BFILE_CONTENT(f) FROM " + set.table).c_str()));
    }
    std::vector<std::int64_t> bytes(static_cast<std::size_t>(threads));
    for (auto _ : state)
        in_threads(threads, [&](int thread) {
            sqlite3_stmt *select = selects[static_cast<std::size_t>(thread)].get();
            std::int64_t read = 0;
            while (sqlite3_step(select) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_blob(select, 0));
                read += sqlite3_column_bytes(select, 0);
            }
            // The loop above ends on an error just as it does after the last row; sqlite3_reset
            // returns the error of the failed step, which tells the two apart.
            if (sqlite3_reset(select) != SQLITE_OK)
                throw Failure("BFILE_CONTENT in a thread: " +
                              std::string(sqlite3_errmsg(sqlite3_db_handle(select))));
            // Overwritten by each iteration, so the totals describe the last one.
            bytes[static_cast<std::size_t>(thread)] = read;
        });
    count_threads(state, set, threads, bytes);
}

// Each thread reads every file whole with the plain loop.
void threads_pread(benchmark::State &state, const ScratchFiles &files, int threads) {
    const RowSet set = small_rows(files);
    std::vector<std::string> paths;
    for (const std::string &name : set.names)
        paths.push_back(set.dir + "/" + name);
    std::vector<std::int64_t> bytes(static_cast<std::size_t>(threads));
    for (auto _ : state)
        in_threads(threads, [&](int thread) {
            std::int64_t read = 0;
            for (const std::string &path : paths) {
                // Fresh for each file, so that adding totals.bytes to read counts no file twice.
                ReadTotals totals;
                benchmark::DoNotOptimize(read_whole_file(path, &totals).get());
                read += totals.bytes;
            }
            bytes[static_cast<std::size_t>(thread)] = read;
        });
    count_threads(state, set, threads, bytes);
}

} // namespace

void register_thread_benchmarks(const ScratchFiles &files, bool smoke) {
    for (int threads : kThreadCounts) {
        std::string count = std::to_string(threads);
        // threads is copied into the lambda but files is held by reference, so files must outlive
        // the benchmarks.
        add(
            "threads/pread/" + count,
            [&files, threads](auto &s) { threads_pread(s, files, threads); }, smoke, Runs::Short);
        add(
            "threads/content/" + count,
            [&files, threads](auto &s) { threads_content(s, files, threads); }, smoke, Runs::Short);
    }
}

std::vector<Comparison> thread_comparisons() {
    std::vector<Comparison> table;
    for (int threads : kThreadCounts) {
        std::string count = std::to_string(threads);
        table.push_back(
            {"BFILE_CONTENT of 4 KiB files, " + count + " thread" + (threads > 1 ? "s" : ""),
             "threads/content/" + count, "threads/pread/" + count, Measure::Throughput, 0.9});
    }
    return table;
}

} // namespace bench
