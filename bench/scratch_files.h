// scratch_files.h - the files a benchmark run reads: made in a fresh directory of their
// own when the run starts, removed with it when the run ends.
#ifndef BENCH_SCRATCH_FILES_H
#define BENCH_SCRATCH_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// How large the run's files are.
struct Sizes {
    std::int64_t read_file;    // read whole at every chunk size
    std::int64_t memory_small; // the small file of the peak-memory comparison
    std::int64_t memory_large; // the large file of the peak-memory comparison
    int rows;                  // rows of the per-row table, one small file each
    int row_file_size;         // bytes in each of those files
};

// The sizes of a real run (256 MiB, 16 MiB against 1 GiB, 10,000 rows) and of a smoke
// run, which only shows that every benchmark works.
Sizes full_sizes();
Sizes smoke_sizes();

// File names inside the scratch directory.
constexpr const char *kReadFile = "read.bin";
constexpr const char *kMemorySmallFile = "memory-small.bin";
constexpr const char *kMemoryLargeFile = "memory-large.bin";
constexpr const char *kRowsDir = "rows";

// The aliases the benchmarks map: kAlias to the scratch directory, kRowsAlias to kRowsDir.
constexpr const char *kAlias = "BENCH";
constexpr const char *kRowsAlias = "ROWS";

// The name of the file of row i (0-based) inside kRowsDir.
std::string row_file_name(int row);

// The scratch directory and its files.
class ScratchFiles {
  public:
    // Makes a fresh directory "bfile-bench-XXXXXX" under parent and writes every file of
    // sizes into it, flushed to the disk so that no write-back runs during the
    // measurements. Throws Failure when a file cannot be written (removing what it made).
    // Until the destructor runs, SIGINT, SIGTERM, SIGHUP and SIGPIPE (output to a closed
    // pipe) remove the files before they end the process. One at a time.
    ScratchFiles(const std::string &parent, const Sizes &sizes);
    // Removes the directory with everything in it.
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles &) = delete;
    ScratchFiles &operator=(const ScratchFiles &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    const Sizes &sizes() const { return sizes_; }

  private:
    void write_all();

    std::string dir_;
    Sizes sizes_;
    std::vector<std::string> paths_; // every file and directory made, the directories last
};

} // namespace bench

#endif // BENCH_SCRATCH_FILES_H
