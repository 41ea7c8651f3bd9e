// summary.h - the benchmark run's display: Google Benchmark's console table as usual,
// then each figure of the extension set against its plain loop of the same run, as a
// ratio, with the target it must meet.
#ifndef BENCH_SUMMARY_H
#define BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// How a comparison sets two benchmarks against each other.
enum class Measure {
    // Time per call (real time per iteration over the counter "calls"); the ratio is the
    // baseline's time over the extension's, so above 1 means the extension is faster.
    SpeedPerCall,
    // Time per call; the ratio is the extension's time over the baseline's (a cost).
    CostPerCall,
    // Bytes per second (counter "bytes" per iteration over real time); the ratio is the
    // extension's throughput over the baseline's.
    Throughput,
    // Peak resident size: the counters "small_KiB" and "large_KiB" of one benchmark; the
    // figure is their difference in KiB, the growth with the size of the file.
    PeakGrowth,
};

// One line of the comparison table.
struct Comparison {
    const char *what;     // what is compared, for the reader
    std::string ours;     // the benchmark that goes through the extension
    std::string baseline; // the plain loop (unused for PeakGrowth)
    Measure measure;
    double target; // the least ratio (SpeedPerCall, Throughput), the most ratio
                   // (CostPerCall) or the most growth in KiB (PeakGrowth); 0: none
};

class Summary : public benchmark::BenchmarkReporter {
  public:
    explicit Summary(std::vector<Comparison> comparisons);

    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

    // Prints the comparison table to out. With judge, each target is checked; without
    // (a smoke run on tiny files), the ratios are shown but mean nothing. Gives false when
    // a benchmark failed or, judging, a target was missed.
    bool print(std::FILE *out, bool judge) const;

  private:
    struct Figures {
        int rank = 0;       // of the run these come from: 1 a run, 2 the median
        double seconds = 0; // real time per iteration
        std::map<std::string, double> counters;
    };
    const Figures *find(const std::string &name) const;
    bool print_line(std::FILE *out, const Comparison &comparison, bool judge) const;

    benchmark::ConsoleReporter console_;
    std::vector<Comparison> comparisons_;
    std::map<std::string, Figures> figures_;
    std::vector<std::string> errors_;
};

} // namespace bench

#endif // BENCH_SUMMARY_H
