// peak_memory.h - peak resident size while one file is read or hashed whole, or one tree
// listed, through the extension, measured in a child process (this program run again) so
// that nothing else the benchmark run did counts.
#ifndef BENCH_PEAK_MEMORY_H
#define BENCH_PEAK_MEMORY_H

#include <cstdint>
#include <string>

namespace bench {

// What the child does with the name it is given.
enum class Workload {
    CRead,     // reads the file from start to end through the C interface, in chunks
    SqlRead,   // the same through BFILE_READ
    SqlSha256, // hashes the file with BFILE_SHA256
    SqlList,   // lists the tree, every entry beneath it, with BFILE_LIST(alias, 1)
};

// Runs the child: it loads the extension into a connection of its own, maps kAlias to dir
// (kTreeAlias to the tree for SqlList), does work on name (a file or a tree inside dir;
// chunk is the size of a read), checks that it saw every byte or entry, and reports its
// peak resident size (VmHWM). Gives that size in KiB. Throws Failure when the child
// cannot run or fails.
std::int64_t measure_peak_kib(const std::string &dir, const char *name, Workload work, int chunk);

// The child's side. When argv is a child's command line (argv[1] is
// "--peak-memory-child"), does the work, prints the peak size in KiB on standard output
// and gives the exit status (0, or 1 with a message on standard error). Otherwise gives
// -1 and does nothing.
int run_peak_memory_child(int argc, char **argv);

} // namespace bench

#endif // BENCH_PEAK_MEMORY_H
