// benchmarks.cpp - what every group of benchmarks shares (see benchmarks.h).
#include "benchmarks.h"

#include <exception>
#include <sched.h>

namespace bench {

namespace {

// Runs body, turning a failure (Failure, or running out of memory) into a skipped
// benchmark with its message.
void guarded(benchmark::State &state, const std::function<void()> &body) {
    // Failure derives from std::runtime_error and std::bad_alloc from std::exception, so this one
    // handler takes both; something thrown that is not a std::exception passes through.
    try {
        body();
    } catch (const std::exception &failure) {
        state.SkipWithError(failure.what());
    }
}

// The CPUs the process was allowed when it started.
const cpu_set_t &startup_cpus() {
    // Read once, on the first call, and kept for the process; that call has to come before the
    // affinity is narrowed. An empty set stands for a failed reading.
    static const cpu_set_t cpus = [] {
        cpu_set_t all;
        CPU_ZERO(&all);
        if (sched_getaffinity(0, sizeof all, &all) != 0)
            CPU_ZERO(&all);
        return all;
    }();
    return cpus;
}

} // namespace

int pin_to_current_cpu() {
    // Called only to store the mask before it shrinks to one CPU below.
    startup_cpus();
    int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

void allow_startup_cpus() {
    if (CPU_COUNT(&startup_cpus()) > 0)
        sched_setaffinity(0, sizeof(cpu_set_t), &startup_cpus());
}

void add(const std::string &name, std::function<void(benchmark::State &)> body, bool smoke,
         Runs runs, benchmark::TimeUnit unit) {
    // The lambda holds its own copy of body, since it runs long after add has returned.
    auto *bm = benchmark::RegisterBenchmark(
        name.c_str(), [body](benchmark::State &state) { guarded(state, [&] { body(state); }); });
    bm->UseRealTime()->Unit(unit);
    // Smoke wins over runs. Single sets no repetitions here, which leaves the number to the
    // command-line flags.
    if (smoke || runs == Runs::Single)
        bm->Iterations(1);
    else if (runs == Runs::Short || runs == Runs::ShortClose)
        bm->MinTime(0.05)->Repetitions(runs == Runs::ShortClose ? 121 : 41);
    else
        bm->Repetitions(runs == Runs::LongClose ? 21 : 10);
}

Db connect(const ScratchFiles &files) {
    Db db = open_with_extension();
    map_alias(db.get(), kAlias, files.dir());
    return db;
}

void count_calls(benchmark::State &state, std::int64_t calls) {
    state.counters["calls"] = static_cast<double>(calls);
    // kIsRate divides by the elapsed time and kInvert turns that over, giving time per call: 1,000
    // calls in each of 4 iterations taking 2 ms in total show as 500 ns.
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(calls) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void count_pass(benchmark::State &state, const ReadTotals &pass, std::int64_t expected_bytes) {
    if (pass.bytes != expected_bytes) {
        state.SkipWithError("a pass read the wrong number of bytes");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pass.bytes);
    state.counters["bytes"] = static_cast<double>(pass.bytes);
    count_calls(state, pass.calls);
}

} // namespace bench
