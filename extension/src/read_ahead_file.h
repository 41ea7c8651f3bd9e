// read_ahead_file.h - an open, read-only file with a read-ahead buffer.
//
// Programs read BFILEs in small chunks (20 or 80 bytes); a system call per chunk would
// cost far more than the rest of the work. So each open file keeps one buffer of
// kReadAheadBytes, allocated at the first small read, that holds the bytes from the
// offset of the last refill on. A read that lies wholly inside the buffer is served from
// it without a system call; any other small read refills the buffer at its own offset
// with one pread. Reads of kReadAheadBytes or more bypass the buffer and go straight to
// the file. All reads use pread: there is no shared file position.
//
// When the file changes while it is open, bytes read ahead before the change may still be
// served until the next refill; every other byte is what the file holds at the time of
// the read. A read never gives bytes of another file.
//
// An SQL result may show bytes of the buffer without copying them (share_chunk): it then
// holds a reference on the buffer until SQLite releases the result. A refill that finds
// the buffer still referenced fills a new one instead, so the bytes a result shows never
// change under it, and the buffer outlives the file if a result does.
#ifndef BFILE_READ_AHEAD_FILE_H
#define BFILE_READ_AHEAD_FILE_H

#include "unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bfile {

constexpr std::size_t kReadAheadBytes = 64 * 1024;

class ReadAheadFile {
  public:
    // Takes ownership of an open descriptor.
    explicit ReadAheadFile(UniqueFd fd) : fd_(std::move(fd)) {}

    // A span of bytes read: data is null only when count is 0.
    struct Chunk {
        const char *data;
        std::size_t count;
    };

    // Reads up to wanted bytes (below kReadAheadBytes) at offset (not negative) through
    // the buffer. Gives true with the chunk (count 0 at or past the end), valid until the
    // next call on this file; false when the system read failed (errno tells why).
    // Throws std::bad_alloc when the buffer cannot be allocated.
    bool read_buffered(std::size_t wanted, std::int64_t offset, Chunk *chunk);

    // Takes a reference on the buffer that chunk (given by the last read_buffered, count
    // above 0) points into, so that its bytes stay as they are, whatever this file does
    // next, until release_shared(chunk.data). Gives chunk.data.
    const char *share_chunk(const Chunk &chunk);

    // Gives back the reference that share_chunk took for data; frees the buffer when that
    // was the last one. Its signature is that of an SQLite destructor, so SQLite itself
    // calls it when it is done with a result made from data. Safe from any thread.
    static void release_shared(void *data);

    // Reads up to wanted bytes at offset (not negative) into dest, straight from the file,
    // as many as the file holds there. Gives the count (0 at or past the end), or -1 when
    // the system read failed.
    ssize_t read_direct(void *dest, std::size_t wanted, std::int64_t offset);

    // Reads up to wanted bytes at offset (not negative) into dest, through the buffer for
    // small reads. Gives the count, or -1 as read_direct.
    ssize_t read(void *dest, std::size_t wanted, std::int64_t offset);

    // The descriptor, for fstat.
    int fd() const { return fd_.get(); }

    // A read-ahead buffer: a reference count and kReadAheadBytes bytes, aligned to a power
    // of two above its size so that any pointer into its bytes leads back to it.
    struct Buffer;

  private:
    // Holds the file's own reference on its buffer.
    struct BufferRelease {
        void operator()(Buffer *buffer) const;
    };

    UniqueFd fd_;
    std::unique_ptr<Buffer, BufferRelease> buffer_;
    std::int64_t buffer_offset_ = 0; // file offset of the buffer's first byte
    std::size_t buffer_count_ = 0;   // bytes held, from buffer_offset_ on
};

} // namespace bfile

#endif // BFILE_READ_AHEAD_FILE_H
