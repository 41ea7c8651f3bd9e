// threads_bench.h - connections in threads of their own, each reading the same 4 KiB
// files whole with BFILE_CONTENT, against as many threads running the plain C loop
// (open, fstat, pread, close): threads/content/N and threads/pread/N for 1, 2, 4 and 8
// threads. The threads run on every CPU the run was started with, not the one the rest
// of the run keeps to.
#ifndef BENCH_THREADS_BENCH_H
#define BENCH_THREADS_BENCH_H

#include "scratch_files.h"
#include "summary.h"

#include <vector>

namespace bench {

// Registers the benchmarks. The tables must have been made (tables.h).
void register_thread_benchmarks(const ScratchFiles &files, bool smoke);

// Their lines of the comparison table.
std::vector<Comparison> thread_comparisons();

} // namespace bench

#endif // BENCH_THREADS_BENCH_H
