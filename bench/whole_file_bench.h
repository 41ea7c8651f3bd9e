// whole_file_bench.h - the benchmarks of the functions that read or list files whole:
//   content/...  a whole file as one blob: BFILE_CONTENT, against a buffer of the file's
//                size filled with pread;
//   sha256/...   the SHA-256 of a whole file: BFILE_SHA256, against libcrypto's over the
//                file read with pread in 64 KiB chunks;
//   list/...     every entry beneath a tree: BFILE_LIST(alias, 1), against a walk with
//                openat, getdents64 and fstatat;
//   growth/list/N  BFILE_LIST(alias, 1) of the other trees, from 1,000 to 1,000,000
//                entries.
#ifndef BENCH_WHOLE_FILE_BENCH_H
#define BENCH_WHOLE_FILE_BENCH_H

#include "scratch_files.h"
#include "summary.h"

#include <vector>

namespace bench {

// Registers the benchmarks on the files of the run, and adds the listing's growth curve to
// curves. buf is the run's page-aligned buffer of at least 64 KiB, which the plain hashing
// loop reads into.
void register_whole_file_benchmarks(const ScratchFiles &files, char *buf, bool smoke,
                                    std::vector<Growth> *curves);

// Their lines of the comparison table.
std::vector<Comparison> whole_file_comparisons();

} // namespace bench

#endif // BENCH_WHOLE_FILE_BENCH_H
