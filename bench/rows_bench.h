// rows_bench.h - the per-row benchmarks: one pass over a table of one row per file
// (100,000 in a full run), each row's file looked at through the extension or directly.
//
//   rows/...    a plain loop, the C interface and SQL functions, row by row, on names of
//               one level ("row000000.bin");
//   nested/...  the same on names of two levels ("d0000/f0000.jpg", the listed tree);
//   floor/...   the system calls that the extension's confined look-up and open make for a
//               row, as a plain loop: the least that its way of looking can cost;
//   growth/...  BFILE_SIZE and BFILE_STATUS over the tables of the other trees, from 1,000
//               to 1,000,000 rows.
#ifndef BENCH_ROWS_BENCH_H
#define BENCH_ROWS_BENCH_H

#include "scratch_files.h"
#include "summary.h"

#include <vector>

namespace bench {

// Registers the benchmarks, and adds their growth curves to curves. The tables must have
// been made (tables.h).
void register_row_benchmarks(const ScratchFiles &files, bool smoke, std::vector<Growth> *curves);

// Their lines of the comparison table.
std::vector<Comparison> row_comparisons();

} // namespace bench

#endif // BENCH_ROWS_BENCH_H
