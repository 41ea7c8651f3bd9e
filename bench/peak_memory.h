// peak_memory.h - peak resident size while one file is read whole through the extension,
// measured in a child process (this program run again) so that nothing else the
// benchmark run did counts.
#ifndef BENCH_PEAK_MEMORY_H
#define BENCH_PEAK_MEMORY_H

#include <cstdint>
#include <string>

namespace bench {

// Which interface the child reads through.
enum class Interface { CInterface, Sql };

// Runs the child: it loads the extension into a connection of its own, maps kAlias to dir,
// reads file (a name inside dir) from start to end through via in chunks of chunk bytes,
// checks that it got every byte, and reports its peak resident size (VmHWM). Gives that
// size in KiB. Throws Failure when the child cannot run or fails.
std::int64_t measure_peak_kib(const std::string &dir, const char *file, Interface via, int chunk);

// The child's side. When argv is a child's command line (argv[1] is
// "--peak-memory-child"), does the read, prints the peak size in KiB on standard output
// and gives the exit status (0, or 1 with a message on standard error). Otherwise gives
// -1 and does nothing.
int run_peak_memory_child(int argc, char **argv);

} // namespace bench

#endif // BENCH_PEAK_MEMORY_H
