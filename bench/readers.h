// readers.h - the three ways the benchmarks read a whole file in fixed chunks: a plain
// pread loop, the C interface, and one prepared "SELECT BFILE_READ(?, ?, ?)" stepped per
// chunk. The throughput benchmarks and the peak-memory child share them, so both measure
// the same loop.
#ifndef BENCH_READERS_H
#define BENCH_READERS_H

#include "bfile.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

// A file descriptor opened read-only, closed when it goes.
class ReadOnlyFd {
  public:
    // Opens path with flags added to O_RDONLY | O_CLOEXEC; throws Failure when it cannot.
    explicit ReadOnlyFd(const std::string &path, int flags = 0);
    ~ReadOnlyFd();
    ReadOnlyFd(const ReadOnlyFd &) = delete;
    ReadOnlyFd &operator=(const ReadOnlyFd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A buffer for chunk bytes, page-aligned. The kernel copies a chunk into a buffer much
// faster at some alignments than at others (at 64 KiB, up to twice), so every loop that
// is compared reads into one of these rather than wherever malloc happens to put it.
class ChunkBuffer {
  public:
    // Throws std::bad_alloc.
    explicit ChunkBuffer(int chunk);
    ~ChunkBuffer();
    ChunkBuffer(const ChunkBuffer &) = delete;
    ChunkBuffer &operator=(const ChunkBuffer &) = delete;
    char *data() const { return data_; }

  private:
    char *data_;
};

// What one whole-file read did.
struct ReadTotals {
    std::int64_t bytes = 0; // bytes read
    std::int64_t calls = 0; // reads made, the last one (giving 0 bytes) included
};

// Reads the open file fd from offset 0 to its end with pread, chunk bytes at a time, into
// buf (room for chunk bytes). Throws Failure on a read error.
ReadTotals read_with_pread(int fd, char *buf, int chunk);

// The same through sqlite3_bfile_read on an open handle.
ReadTotals read_with_c_interface(sqlite3_bfile *file, char *buf, int chunk);

// The same through read_stmt, a prepared "SELECT BFILE_READ(?1, ?2, ?3)" whose ?1 is bound
// to an open bHdl: binds chunk to ?2 once and each offset to ?3, steps, takes the blob and
// resets. The bytes stay where SQLite put them, as a caller of sqlite3_column_blob uses
// them.
ReadTotals read_with_sql(sqlite3_stmt *read_stmt, int chunk);

struct FreeBuffer {
    void operator()(char *buffer) const { std::free(buffer); }
};
using WholeFile = std::unique_ptr<char, FreeBuffer>;

// Reads the file at path whole as a plain C loop does: open, fstat, a buffer of the file's
// size on a cache line (as the extension's blocks are), pread until it is full, close.
// Gives the buffer, and what was read in *totals. Throws Failure on a failed call.
WholeFile read_whole_file(const std::string &path, ReadTotals *totals);

} // namespace bench

#endif // BENCH_READERS_H
