// benchmarks.cpp - what every group of benchmarks shares (see benchmarks.h).
#include "benchmarks.h"

#include <exception>

namespace bench {

namespace {

// Runs body, turning a failure (Failure, or running out of memory) into a skipped
// benchmark with its message.
void guarded(benchmark::State &state, const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &failure) {
        state.SkipWithError(failure.what());
    }
}

} // namespace

void add(const std::string &name, std::function<void(benchmark::State &)> body, bool smoke,
         Runs runs, benchmark::TimeUnit unit) {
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

Db connect(const ScratchFiles &files) {
    Db db = open_with_extension();
    map_alias(db.get(), kAlias, files.dir());
    return db;
}

void count_calls(benchmark::State &state, std::int64_t calls) {
    state.counters["calls"] = static_cast<double>(calls);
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
