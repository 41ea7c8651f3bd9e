// summary.h - the benchmark run's display: Google Benchmark's console table as usual,
// then each figure of the extension set against its plain loop of the same run, as a
// ratio, with the target it must meet, and the growth curves; also as JSON, from which
// bench/plots.py draws the charts.
#ifndef BENCH_SUMMARY_H
#define BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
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
    std::string what;     // what is compared, for the reader
    std::string ours;     // the benchmark that goes through the extension
    std::string baseline; // the plain loop (unused for PeakGrowth)
    Measure measure;
    double target; // the least ratio (SpeedPerCall, Throughput), the most ratio
                   // (CostPerCall) or the most growth in KiB (PeakGrowth); 0: none
};

// One growth curve: the cost per call of one benchmark for each size it runs at.
struct Growth {
    std::string what;                                         // for the reader
    std::vector<std::pair<std::int64_t, std::string>> points; // size, benchmark
};

class Summary : public benchmark::BenchmarkReporter {
  public:
    Summary(std::vector<Comparison> comparisons, std::vector<Growth> growth);

    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

    // Prints the comparison table to out. With judge, each target is checked; without
    // (a smoke run on tiny files), the ratios are shown but mean nothing. Gives false when
    // a benchmark failed or, judging, a target was missed.
    bool print(std::FILE *out, bool judge) const;

    // Writes the comparison table and the growth curves as JSON to path (for
    // bench/plots.py): each line's figures, ratio, target and verdict, each curve's time
    // per call at each size. Gives false when path cannot be written.
    bool write_json(const std::string &path, bool judge) const;

  private:
    struct Figures {
        int rank = 0;       // of the run these come from: 1 a run, 2 the median
        double seconds = 0; // real time per iteration
        std::map<std::string, double> counters;
    };
    // One line of the table, worked out.
    struct Line {
        bool run = false; // both benchmarks ran
        std::string ours_text, baseline_text;
        double ratio = 0;
        bool judged = false, held = true;
    };
    const Figures *find(const std::string &name) const;
    Line line(const Comparison &comparison, bool judge) const;

    benchmark::ConsoleReporter console_;
    std::vector<Comparison> comparisons_;
    std::vector<Growth> growth_;
    std::map<std::string, Figures> figures_;
    std::vector<std::string> errors_;
};

} // namespace bench

#endif // BENCH_SUMMARY_H
