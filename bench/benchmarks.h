// benchmarks.h - what every group of benchmarks shares: how a full run repeats a
// benchmark, registering one so that a failure skips it with its message, a connection
// with kAlias mapped, and the counters of a pass that reads bytes.
#ifndef BENCH_BENCHMARKS_H
#define BENCH_BENCHMARKS_H

#include "connection.h"
#include "readers.h"
#include "scratch_files.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

// How a full run runs a benchmark. Short passes (well under a second) are repeated 41
// times for 0.05 s each: many short repetitions, interleaved with those of the others, put
// a neighbour's burst into a few repetitions of every benchmark rather than into most of
// one. ShortClose passes, judged within 3 to 5 % of their plain loop, are repeated 121
// times: with repetitions that differ by 5 to 10 % on this shared machine, that keeps the
// medians of two loops of equal cost within about 1 % of each other. Long passes (half a
// second or more: the small chunks through pread and SQL) run one pass a repetition, 10
// times, and 21 times for LongClose, two loops set within 15 % of each other. A single
// pass is one iteration (the peak-memory children) in each of the five repetitions that a
// full run sets for every benchmark.
enum class Runs { Short, ShortClose, Long, LongClose, Single };

// The runs of a benchmark whose pass goes over count rows or entries: from 1,000,000 on
// (a pass of 2 to 15 s), one pass in each of five repetitions; below, many short ones.
inline Runs runs_of_passes(std::int64_t count) {
    return count >= 1000000 ? Runs::Single : Runs::Short;
}

// Registers the benchmark name, which runs body on real time, reported in unit. A Failure
// (or running out of memory) thrown by body skips the benchmark with its message. A smoke
// run gives every benchmark one iteration.
void add(const std::string &name, std::function<void(benchmark::State &)> body, bool smoke,
         Runs runs, benchmark::TimeUnit unit = benchmark::kMillisecond);

// Keeps the whole run, children included, on the CPU it runs on, so that every benchmark
// and its plain loop run on the same CPU. The CPUs of a virtual machine differ in speed
// from moment to moment with what else their host runs, and a run that the scheduler
// moved between them put loops of equal cost apart by half. Gives the CPU, or -1 when it
// cannot. The CPUs allowed before stay known to allow_startup_cpus.
int pin_to_current_cpu();

// Allows the calling thread every CPU the process was allowed before pin_to_current_cpu.
void allow_startup_cpus();

// A connection with the extension loaded and kAlias mapped to the scratch directory.
Db connect(const ScratchFiles &files);

// Records what one pass did: bytes and calls per iteration, time per call for the console.
// Skips the benchmark unless the pass read expected_bytes.
void count_pass(benchmark::State &state, const ReadTotals &pass, std::int64_t expected_bytes);

// Sets the counters "calls" (calls per iteration) and "per_call" (time per call, for the
// console) of a benchmark whose every iteration made calls calls.
void count_calls(benchmark::State &state, std::int64_t calls);

// Times whole-file passes of read_pass (a callable giving ReadTotals) and records the last,
// which must have read expected_bytes.
template <typename ReadPass>
void time_passes(benchmark::State &state, std::int64_t expected_bytes, ReadPass read_pass) {
    ReadTotals pass;
    for (auto _ : state)
        pass = read_pass();
    count_pass(state, pass, expected_bytes);
}

} // namespace bench

#endif // BENCH_BENCHMARKS_H
