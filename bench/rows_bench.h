// rows_bench.h - the per-row benchmarks: one pass over a table of one row per small file
// (100,000 in a full run), each row's file looked at through the extension or directly.
//
//   rows/...   a plain loop, the C interface and SQL functions, row by row;
//   floor/...  the system calls that a confined look-up must make for a row, as a plain
//              loop: the least that the extension's way of looking can cost.
#ifndef BENCH_ROWS_BENCH_H
#define BENCH_ROWS_BENCH_H

#include "scratch_files.h"
#include "summary.h"

#include <vector>

namespace bench {

// Makes the database of the table (kRowsDatabase in the scratch directory, its alias
// kRowsAlias mapped to kRowsDir) and registers the benchmarks. Throws Failure when the
// database cannot be made.
void register_row_benchmarks(const ScratchFiles &files, bool smoke);

// Their lines of the comparison table.
std::vector<Comparison> row_comparisons();

} // namespace bench

#endif // BENCH_ROWS_BENCH_H
