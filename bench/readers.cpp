// readers.cpp - whole-file reads in fixed chunks (see readers.h).
#include "readers.h"

#include "connection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

// Serves as both the alignment of a ChunkBuffer and the unit its size is rounded up to.
constexpr size_t kPageBytes = 4096;

} // namespace

ReadOnlyFd::ReadOnlyFd(const std::string &path, int flags)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags)) {
    // Throwing from the constructor means the destructor does not run, so close() never sees a
    // negative descriptor.
    if (fd_ < 0)
        fail_errno("opening " + path);
}

ReadOnlyFd::~ReadOnlyFd() {
    ::close(fd_);
}

ChunkBuffer::ChunkBuffer(int chunk) {
    // Rounds up to whole pages, since aligned_alloc wants a multiple of the alignment: 5000
    // becomes 8192, while 4096 stays 4096.
    size_t bytes = (static_cast<size_t>(chunk) + kPageBytes - 1) / kPageBytes * kPageBytes;
    data_ = static_cast<char *>(std::aligned_alloc(kPageBytes, bytes));
    if (data_ == nullptr)
        throw std::bad_alloc();
}

ChunkBuffer::~ChunkBuffer() {
    std::free(data_);
}

ReadTotals read_with_pread(int fd, char *buf, int chunk) {
    ReadTotals totals;
    for (;;) {
        // The offset comes from the running total, so the descriptor's own position is neither
        // used nor moved, and a short read simply continues where it stopped.
        ssize_t got = pread(fd, buf, static_cast<size_t>(chunk), totals.bytes);
        // Counted before the result is looked at, so interrupted calls and the final empty read
        // are included.
        ++totals.calls;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail_errno("pread");
        }
        if (got == 0)
            return totals;
        totals.bytes += got;
    }
}

ReadTotals read_with_c_interface(sqlite3_bfile *file, char *buf, int chunk) {
    ReadTotals totals;
    for (;;) {
        int got = 0;
        int rc = sqlite3_bfile_read(file, buf, chunk, totals.bytes, &got);
        ++totals.calls;
        if (rc != SQLITE_OK)
            throw Failure("sqlite3_bfile_read failed at offset " + std::to_string(totals.bytes));
        if (got == 0)
            return totals;
        totals.bytes += got;
    }
}

ReadTotals read_with_sql(sqlite3_stmt *read_stmt, int chunk) {
    ReadTotals totals;
    // Bindings survive sqlite3_reset, so the chunk size is bound once and only the offset changes
    // per step.
    sqlite3_bind_int(read_stmt, 2, chunk);
    for (;;) {
        sqlite3_bind_int64(read_stmt, 3, totals.bytes);
        int rc = sqlite3_step(read_stmt);
        ++totals.calls;
        if (rc != SQLITE_ROW) {
            // Copied before the reset, which may replace the connection's message.
            std::string message = sqlite3_errmsg(sqlite3_db_handle(read_stmt));
            sqlite3_reset(read_stmt);
            throw Failure("BFILE_READ at offset " + std::to_string(totals.bytes) + ": " + message);
        }
        const void *bytes = sqlite3_column_blob(read_stmt, 0);
        int got = sqlite3_column_bytes(read_stmt, 0);
        // SQLite gives a null pointer for an empty blob, so null is an error only when the length
        // is above 0.
        bool missing = got > 0 && bytes == nullptr;
        // The blob pointer is invalid after this, and the next offset can only be bound once the
        // statement is reset.
        sqlite3_reset(read_stmt);
        if (missing)
            throw Failure("BFILE_READ gave no blob at offset " + std::to_string(totals.bytes));
        if (got == 0)
            return totals;
        totals.bytes += got;
    }
}

WholeFile read_whole_file(const std::string &path, ReadTotals *totals) {
    ReadOnlyFd fd(path);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        fail_errno("fstat " + path);
    const auto size = static_cast<std::size_t>(info.st_size);
    // Rounds up to 64 bytes and adds 64 more: 100 bytes allocate 192, and an empty file 64, so the
    // request is never for zero bytes.
    WholeFile buffer(static_cast<char *>(std::aligned_alloc(64, (size + 63) / 64 * 64 + 64)));
    if (!buffer)
        throw std::bad_alloc();
    *totals = ReadTotals();
    // The size is known, so no last empty read is needed; an empty file makes no pread at all.
    while (static_cast<std::size_t>(totals->bytes) < size) {
        ssize_t got = ::pread(fd.get(), buffer.get() + totals->bytes,
                              size - static_cast<std::size_t>(totals->bytes), totals->bytes);
        ++totals->calls;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail_errno("pread " + path);
        // The file became shorter after fstat; totals->bytes then tells how much of the buffer is
        // filled.
        if (got == 0)
            break;
        totals->bytes += got;
    }
    return buffer;
}

} // namespace bench
