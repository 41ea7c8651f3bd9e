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
    std::int64_t read_file;    // read whole at every chunk size, and hashed whole
    std::int64_t content_file; // the smaller file read whole by BFILE_CONTENT
    std::int64_t memory_small; // the small file of the peak-memory comparison
    std::int64_t memory_large; // the large file of the peak-memory comparison
    int rows;                  // rows of the per-row table, one small file each
    int row_file_size;         // bytes in each of those files
    int tree_dirs;             // directories of the listed tree, each of tree_dir_files
    int small_tree_dirs;       // directories of the small tree of the peak-memory comparison
    int tree_dir_files;        // empty files in each directory of every tree
    // The trees of the growth curves, by their directories, ascending: tree_dirs and
    // small_tree_dirs among them, and the others made only for the curves.
    std::vector<int> growth_tree_dirs;
    int small_files;               // files of kSmallFileSize read whole by the shell peers
                                   // and by the threads
    int content_repeats;           // rows naming the content file in the shell peers' table
    std::int64_t big_content_file; // read whole by the shell peers, a few rows of it
    int big_content_repeats;       // rows naming it
};

// The size of each of the small files.
constexpr int kSmallFileSize = 4096;

// The sizes of a real run (256 MiB, 1 MiB, 16 MiB against 1 GiB, 100,000 rows, a tree of
// 100,000 files in 1,000 directories against one of 1,000 in 10, the growth trees of
// 1,000 to 1,000,000 files but none of more than max_tree_files, 10,000 files of 4 KiB, a
// 64 MiB file) and of a smoke run, which only shows that every benchmark works.
Sizes full_sizes(int max_tree_files);
Sizes smoke_sizes();

// The entries beneath a tree of dirs directories of files files each: the directories and
// their files.
inline int tree_entries(int dirs, int files) {
    return dirs * (1 + files);
}

// File names inside the scratch directory.
constexpr const char *kReadFile = "read.bin";
constexpr const char *kContentFile = "content.bin";
constexpr const char *kMemorySmallFile = "memory-small.bin";
constexpr const char *kMemoryLargeFile = "memory-large.bin";
constexpr const char *kBigContentFile = "content-big.bin";
constexpr const char *kRowsDir = "rows";
constexpr const char *kSmallFilesDir = "small";
constexpr const char *kTreeDir = "tree";
constexpr const char *kSmallTreeDir = "tree-small";
// The database of the per-row benchmarks, made by them (rows_bench.h); listed here so that
// it goes with the rest.
constexpr const char *kRowsDatabase = "rows.db";

// The aliases the benchmarks map: kAlias to the scratch directory, kRowsAlias to kRowsDir,
// kTreeAlias to a tree.
constexpr const char *kAlias = "BENCH";
constexpr const char *kRowsAlias = "ROWS";
constexpr const char *kTreeAlias = "TREE";

// The name of the file of row i (0-based) inside kRowsDir, and of small file i inside
// kSmallFilesDir.
std::string row_file_name(int row);
std::string small_file_name(int file);

// The name in the scratch directory of the tree of dirs directories: kTreeDir or
// kSmallTreeDir for those two, "tree-<dirs>" for the others of the growth curves.
std::string tree_name(const Sizes &sizes, int dirs);

// The names of directory dir and of its file file (both 0-based) inside a tree, such as
// "d0001" and "f0001.jpg": a file's name beneath its tree has two levels.
std::string tree_dir_name(int dir);
std::string tree_file_name(int file);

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
    // Adds the paths of the tree of dirs directories to paths_, each directory after its
    // files.
    void list_tree(int dirs);
    void write_all();

    std::string dir_;
    Sizes sizes_;
    std::vector<std::string> paths_; // every file and directory made, the directories last
};

} // namespace bench

#endif // BENCH_SCRATCH_FILES_H
