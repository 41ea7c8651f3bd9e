// summary.cpp - the comparison table after the benchmark run (see summary.h).
#include "summary.h"

#include <cmath>

namespace bench {

namespace {

// Stores the results of a benchmark run as they are reported, then works them out as a text table
// and as JSON. ReportRuns hands each batch to the console reporter and keeps one set of figures
// per benchmark name; print and write_json look those names up, so they belong after the run. Both
// get ratio and verdict from line(), which relies on the helpers here that switch on Measure. A
// missing counter becomes NAN, passes through the arithmetic, and fails every comparison with a
// target instead of passing as zero.
double counter(const std::map<std::string, double> &counters, const char *name) {
    auto found = counters.find(name);
    return found == counters.end() ? NAN : found->second;
}

// Formats a duration in seconds with a unit that keeps three or four digits.
std::string format_time(double seconds) {
    char text[32];
    // For example, 2.5e-7 s gives "250.0 ns/call" and 2.5e-6 s gives "2.50 us/call". NAN fails
    // both tests and is printed by the last branch.
    if (seconds < 1e-6)
        std::snprintf(text, sizeof text, "%.1f ns/call", seconds * 1e9);
    else if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.2f us/call", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f ms/call", seconds * 1e3);
    return text;
}

std::string format_rate(double bytes_per_second) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB/s", bytes_per_second / (1 << 20));
    return text;
}

std::string format_kib(double kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f KiB", kib);
    return text;
}

// The figure of one benchmark as the measure sees it (NAN when a counter is missing).
double figure(Measure measure, double seconds, const std::map<std::string, double> &counters) {
    // There is no default case, so a compiler can warn when a new Measure isn't handled; the
    // return after the switch covers values outside the enumeration.
    switch (measure) {
    case Measure::SpeedPerCall:
    case Measure::CostPerCall:
        // An iteration may make many calls: 0.002 s per iteration with "calls" at 1000 gives 2 us
        // per call.
        return seconds / counter(counters, "calls");
    case Measure::Throughput:
        return counter(counters, "bytes") / seconds;
    case Measure::PeakGrowth:
        return counter(counters, "large_KiB") - counter(counters, "small_KiB");
    }
    return NAN;
}

std::string format_figure(Measure measure, double value) {
    switch (measure) {
    case Measure::SpeedPerCall:
    case Measure::CostPerCall:
        return format_time(value);
    case Measure::Throughput:
        return format_rate(value);
    case Measure::PeakGrowth:
        return format_kib(value);
    }
    return "?";
}

// For PeakGrowth the "ratio" is not a quotient but the difference in KiB, and is worded as such.
std::string format_ratio(Measure measure, double ratio) {
    char text[48];
    switch (measure) {
    case Measure::SpeedPerCall:
        std::snprintf(text, sizeof text, "%.2fx as fast", ratio);
        break;
    case Measure::CostPerCall:
        std::snprintf(text, sizeof text, "%.2fx the time", ratio);
        break;
    case Measure::Throughput:
        std::snprintf(text, sizeof text, "%.3f of it", ratio);
        break;
    case Measure::PeakGrowth:
        std::snprintf(text, sizeof text, "grows %.0f KiB", ratio);
        break;
    }
    return text;
}

std::string format_target(Measure measure, double target) {
    // Zero means no target, the same rule by which line() leaves a comparison unjudged.
    if (target == 0)
        return "-";
    char text[48];
    switch (measure) {
    case Measure::SpeedPerCall:
        std::snprintf(text, sizeof text, ">= %gx as fast", target);
        break;
    case Measure::CostPerCall:
        std::snprintf(text, sizeof text, "<= %gx the time", target);
        break;
    case Measure::Throughput:
        std::snprintf(text, sizeof text, ">= %g of it", target);
        break;
    case Measure::PeakGrowth:
        std::snprintf(text, sizeof text, "<= %.0f KiB", target);
        break;
    }
    return text;
}

// The direction depends on the measure: speed and throughput have a floor, cost and memory growth
// a ceiling. Reaching the target exactly is enough. A NAN ratio meets neither.
bool meets(Measure measure, double ratio, double target) {
    switch (measure) {
    case Measure::SpeedPerCall:
    case Measure::Throughput:
        return ratio >= target;
    case Measure::CostPerCall:
    case Measure::PeakGrowth:
        return ratio <= target;
    }
    return false;
}

} // namespace

Summary::Summary(std::vector<Comparison> comparisons, std::vector<Growth> growth)
    : console_(benchmark::ConsoleReporter::OO_Tabular), comparisons_(std::move(comparisons)),
      growth_(std::move(growth)) {}

bool Summary::ReportContext(const Context &context) {
    // console_ is a reporter of its own with its own streams, so it is given this one's before it
    // prints anything.
    console_.SetOutputStream(&GetOutputStream());
    console_.SetErrorStream(&GetErrorStream());
    return console_.ReportContext(context);
}

void Summary::ReportRuns(const std::vector<Run> &runs) {
    console_.ReportRuns(runs);
    for (const Run &run : runs) {
        // The function name alone is the key, without the suffixes for arguments or repetitions,
        // so the repetitions and the aggregates of a benchmark meet in one entry.
        const std::string &name = run.run_name.function_name;
        // A failed run leaves no figures but makes print() give false, even if other repetitions
        // of the same benchmark succeeded.
        if (run.error_occurred) {
            errors_.push_back(name + ": " + run.error_message);
            continue;
        }
        // With repetitions, the median stands for the benchmark: a neighbour's burst on
        // the shared machine then moves fewer than half of its repetitions and leaves the
        // median alone, where the fastest one would flatter a loop that got a quiet moment.
        // Without repetitions, its last run.
        int rank = run.run_type == Run::RT_Iteration ? 1 : run.aggregate_name == "median" ? 2 : 0;
        Figures &figures = figures_[name];
        // An equal rank replaces, so the last plain run wins; a lower one never does, so the
        // median stays once stored. Three repetitions followed by mean, median and stddev come as
        // ranks 1, 1, 1, 0, 2, 0 and leave the median.
        if (rank == 0 || rank < figures.rank)
            continue;
        figures.rank = rank;
        // The adjusted time is per iteration in the run's own unit, and the multiplier is the
        // number of those units in a second: 2 ms becomes 2 / 1000 = 0.002 s.
        figures.seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // Clears what an earlier run left, so that time and counters come from the same run.
        figures.counters.clear();
        for (const auto &[counter_name, value] : run.counters)
            figures.counters[counter_name] = value.value;
    }
}

void Summary::Finalize() {
    console_.Finalize();
}

const Summary::Figures *Summary::find(const std::string &name) const {
    auto found = figures_.find(name);
    return found == figures_.end() ? nullptr : &found->second;
}

Summary::Line Summary::line(const Comparison &comparison, bool judge) const {
    Line line;
    const Figures *ours = find(comparison.ours);
    bool growth = comparison.measure == Measure::PeakGrowth;
    // PeakGrowth takes both sizes from one benchmark, so ours stands in as the baseline and the
    // check below needs no special case.
    const Figures *baseline = growth ? ours : find(comparison.baseline);
    // The line returned here has run false, which callers must check before using its other
    // fields.
    if (!ours || !baseline)
        return line;
    line.run = true;
    if (growth) {
        line.ours_text = format_kib(counter(ours->counters, "large_KiB"));
        line.baseline_text = format_kib(counter(ours->counters, "small_KiB"));
        line.ratio = figure(comparison.measure, ours->seconds, ours->counters);
    } else {
        double ours_value = figure(comparison.measure, ours->seconds, ours->counters);
        double baseline_value = figure(comparison.measure, baseline->seconds, baseline->counters);
        line.ours_text = format_figure(comparison.measure, ours_value);
        line.baseline_text = format_figure(comparison.measure, baseline_value);
        // Speed is inverted so that more is better: 1 us against a baseline of 2 us gives 2.00 for
        // SpeedPerCall, but 0.50 for CostPerCall.
        line.ratio = comparison.measure == Measure::SpeedPerCall ? baseline_value / ours_value
                                                                 : ours_value / baseline_value;
    }
    line.judged = judge && comparison.target != 0;
    // An unjudged line counts as held, so it can't turn the overall result false.
    line.held = !line.judged || meets(comparison.measure, line.ratio, comparison.target);
    return line;
}

bool Summary::print(std::FILE *out, bool judge) const {
    std::fprintf(out, "\nThe extension against the plain loop, in this run%s:\n",
                 judge ? "" : " (smoke run: ratios not judged)");
    std::fprintf(out, "%-46s %16s %16s %18s %18s\n", "", "extension", "plain loop", "ratio",
                 "target");
    bool ok = true;
    for (const Comparison &comparison : comparisons_) {
        Line worked = line(comparison, judge);
        // A comparison whose benchmarks were left out, by a filter for instance, is shown but
        // doesn't count as a miss.
        if (!worked.run) {
            std::fprintf(out, "%-46s (not run)\n", comparison.what.c_str());
            continue;
        }
        const char *verdict = !worked.judged ? "" : worked.held ? "holds" : "MISSED";
        std::fprintf(out, "%-46s %16s %16s %18s %18s  %s\n", comparison.what.c_str(),
                     worked.ours_text.c_str(), worked.baseline_text.c_str(),
                     format_ratio(comparison.measure, worked.ratio).c_str(),
                     format_target(comparison.measure, comparison.target).c_str(), verdict);
        ok = worked.held && ok;
    }
    for (const Growth &curve : growth_) {
        std::fprintf(out, "%-46s", (curve.what + ", by size").c_str());
        // Sizes without figures are passed over, so a curve may show fewer points than it lists,
        // or just its label.
        for (const auto &[size, name] : curve.points) {
            const Figures *figures = find(name);
            if (figures)
                std::fprintf(
                    out, "  %lld: %s", static_cast<long long>(size),
                    format_time(figure(Measure::CostPerCall, figures->seconds, figures->counters))
                        .c_str());
        }
        std::fprintf(out, "\n");
    }
    for (const std::string &error : errors_)
        std::fprintf(out, "FAILED %s\n", error.c_str());
    std::fflush(out);
    // Errors count even without judge, so a smoke run still fails when a benchmark breaks.
    return ok && errors_.empty();
}

bool Summary::write_json(const std::string &path, bool judge) const {
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    // Names and texts here are the table's own, with no quote or backslash in them.
    std::fprintf(out, "{\n  \"judged\": %s,\n  \"comparisons\": [", judge ? "true" : "false");
    const char *comma = "";
    for (const Comparison &comparison : comparisons_) {
        Line worked = line(comparison, judge);
        // JSON has no notation for NAN or infinity, so a line with such a ratio is left out,
        // though print() still shows it.
        if (!worked.run || !std::isfinite(worked.ratio))
            continue;
        // Tells the reader of the JSON which way to hold the ratio against the target, by the same
        // split as in meets().
        bool at_least = comparison.measure == Measure::SpeedPerCall ||
                        comparison.measure == Measure::Throughput;
        std::fprintf(out,
                     "%s\n    {\"what\": \"%s\", \"ours\": \"%s\", \"baseline\": \"%s\", "
                     "\"ratio\": %.6g, \"target\": %.6g, \"at_least\": %s, \"held\": %s}",
                     comma, comparison.what.c_str(), comparison.ours.c_str(),
                     comparison.baseline.c_str(), worked.ratio, comparison.target,
                     at_least ? "true" : "false", worked.held ? "true" : "false");
        // Set only after an entry is written, so skipped lines, even at the start, leave no stray
        // comma.
        comma = ",";
    }
    std::fprintf(out, "\n  ],\n  \"growth\": [");
    comma = "";
    for (const Growth &curve : growth_) {
        std::fprintf(out, "%s\n    {\"what\": \"%s\", \"points\": [", comma, curve.what.c_str());
        // Separates the points within one curve, starting afresh for each, while comma separates
        // the curves.
        const char *between = "";
        for (const auto &[size, name] : curve.points) {
            const Figures *figures = find(name);
            if (!figures)
                continue;
            std::fprintf(out, "%s[%lld, %.6g]", between, static_cast<long long>(size),
                         figure(Measure::CostPerCall, figures->seconds, figures->counters));
            between = ", ";
        }
        std::fprintf(out, "]}");
        comma = ",";
    }
    std::fprintf(out, "\n  ]\n}\n");
    // fclose writes out what is still buffered, so a full disk may show only in its result.
    return std::fclose(out) == 0;
}

} // namespace bench
