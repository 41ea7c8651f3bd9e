// read_ahead_file.h - an open, read-only file of any store (store.h) with a read-ahead
// buffer.
//
// Programs read BFILEs in small chunks (20 or 80 bytes); a system call per chunk would
// cost far more than the rest of the work. So each open file (but one with a window of its
// own, below) keeps one buffer of kReadAheadBytes, allocated at the first small read, that
// holds the bytes from the
// offset of the last refill on. A read that lies wholly inside the buffer is served from
// it without a system call; any other small read refills the buffer at its own offset
// with one pread. Reads of kReadAheadBytes or more bypass the buffer and go straight to
// the file. Every read names its offset: there is no shared file position.
//
// When the file changes while it is open, bytes read ahead before the change may still be
// served until the next refill; every other byte is what the file holds at the time of
// the read. A read never gives bytes of another file.
//
// A file that reads ahead into a window of its own (held_window.h) gets no buffer: small
// reads are served from the last view of its window, and the window is asked again where
// that view does not hold them, so its bytes are copied once, into the caller's memory, or
// not at all for an SQL result.
//
// An SQL result may show bytes of the buffer, or of the window, without copying them
// (share_chunk): it then holds a reference on them until SQLite releases the result. A
// refill that finds them still referenced fills a new buffer instead
// (shared_buffer.h), so the bytes a result shows never change under it, and they outlive
// the file if a result does.
//
// Large SQL reads (read_shared_large) go straight from the file into a block allocated
// through SQLite (shared_block.h) that the result shows as it is; the file keeps the block
// and reads the next large chunk into it once SQLite has released the result. The block is
// sized by the size the file had when last looked at (when it was opened, if the opener
// gave it), which is looked up again only when a read reaches past it.
//
// A call that fails gives false (or -1), and failure() then tells why.
#ifndef BFILE_STORE_READ_AHEAD_FILE_H
#define BFILE_STORE_READ_AHEAD_FILE_H

#include "store/held_window.h"
#include "store/shared_block.h"
#include "store/shared_buffer.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bfile {

constexpr std::size_t kReadAheadBytes = std::size_t{64} * 1024;
static_assert(kReadAheadBytes <= kMostViewed, "a small read must fit in a view of a window");

// The largest block that a file keeps for its next large SQL read; a larger one goes with
// the result that shows it, so an open file holds no more than this for large reads.
constexpr std::size_t kKeptLargeBytes = std::size_t{1024} * 1024;

class ReadAheadFile {
  public:
    // Takes ownership of an open file (not null).
    explicit ReadAheadFile(std::unique_ptr<RandomAccessFile> file)
        : file_(std::move(file)), window_(file_->held_window()) {}
    // The same, with the size that the file had when it was opened, so that a first large
    // read inside it asks the store for nothing but the bytes.
    ReadAheadFile(std::unique_ptr<RandomAccessFile> file, std::int64_t opened_size)
        : file_(std::move(file)), window_(file_->held_window()), known_size_(opened_size) {}

    // A span of bytes read: data is null only when count is 0.
    using Chunk = ByteSpan;

    // Reads up to wanted bytes (below kReadAheadBytes) at offset (not negative) through
    // the buffer. Gives true with the chunk (count 0 at or past the end), valid until the
    // next call on this file; false when the read failed.
    // Throws std::bad_alloc when the buffer cannot be allocated. A read inside the buffer
    // or the last view of the window, the usual case, is served inline here; any other
    // refills the buffer or asks the window.
    bool read_buffered(std::size_t wanted, std::int64_t offset, Chunk *chunk) {
        // The subtraction form cannot overflow: offset >= held_offset_ >= 0.
        if (held_ != nullptr && offset >= held_offset_ &&
            static_cast<std::uint64_t>(offset - held_offset_) <= held_count_ &&
            held_count_ - static_cast<std::size_t>(offset - held_offset_) >= wanted) {
            chunk->data = held_ + (offset - held_offset_);
            chunk->count = wanted;
            return true;
        }
        return refill(wanted, offset, chunk);
    }

    // Takes a reference on the bytes that chunk (given by the last read_buffered, count
    // above 0) points into, so that they stay as they are, whatever this file does next,
    // until SQLite calls the destructor given with them. Gives chunk.data and that
    // destructor, which is safe from any thread.
    SharedBytes share_chunk(const Chunk &chunk) {
        if (window_ != nullptr) {
            return window_->share(chunk.data);
        }
        buffer_.share();
        return {chunk.data, Buffer::release_shared};
    }

    // Reads up to wanted bytes (at least 1; meant for reads too large for the buffer) at
    // offset (not negative) straight from the file into a block allocated through SQLite
    // and aligned to a cache line, for an SQL result that shows them. Gives true with the
    // chunk: count 0 at or past the end, else bytes that carry a reference for the result,
    // to be handed to SQLite with SharedBlock::release_shared as their destructor. The block
    // holds no more than the file held from offset on when its size was last looked at, and
    // is allocated at that size. False when the store's read failed. Throws
    // std::bad_alloc when SQLite cannot allocate the block.
    bool read_shared_large(std::size_t wanted, std::int64_t offset, Chunk *chunk);

    // Gives in *size the size that the open file has now. False when the store cannot tell
    // it.
    bool current_size(std::int64_t *size);

    // Reads up to wanted bytes at offset (not negative) into dest, straight from the file,
    // as many as the file holds there. Gives the count (0 at or past the end), or -1 when
    // the read failed. Out of line, as every call of the store is here, so that the path of
    // a small read served from memory keeps a small frame.
    [[gnu::noinline]] std::int64_t read_direct(void *dest, std::size_t wanted, std::int64_t offset);

    // Reads up to wanted bytes at offset (not negative) into dest, through the buffer for
    // small reads. Gives the count, or -1 as read_direct.
    std::int64_t read(void *dest, std::size_t wanted, std::int64_t offset);

    // Why the last call that gave false or -1 failed.
    const Answer &failure() const { return failure_; }

  private:
    using Buffer = SharedBuffer<kReadAheadBytes>;

    // Fills the buffer at offset (a new one when a result still shows it), or for a file
    // with a window asks it for a view there, and gives the chunk, as read_buffered.
    bool refill(std::size_t wanted, std::int64_t offset, Chunk *chunk);

    // Fills the buffer at offset, a new one when a result still shows it, and serves small
    // reads from it. False when the read failed.
    bool fill(std::int64_t offset);

    // Asks the file's window for a view of at least wanted bytes at offset, and serves
    // small reads from it. False when the window could not be filled there.
    [[gnu::noinline]] bool view(std::size_t wanted, std::int64_t offset);

    // Serves small reads from count bytes at data, which hold the file from offset on.
    void hold(const char *data, std::int64_t offset, std::size_t count);

    // Keeps why a call of the store failed; gives false.
    bool failed(Answer answer);

    std::unique_ptr<RandomAccessFile> file_;
    HeldWindow *window_;           // the file's own window, if it reads ahead itself
    Buffer buffer_;                // for a file without a window
    const char *held_ = nullptr;   // what small reads are served from, if anything
    std::int64_t held_offset_ = 0; // file offset of its first byte
    std::size_t held_count_ = 0;   // bytes held, from held_offset_ on
    SharedBlock large_;            // kept for large SQL reads
    std::int64_t known_size_ = -1; // the file's size when last seen; -1 before
    Answer failure_;               // of the last call that failed
};

} // namespace bfile

#endif // BFILE_STORE_READ_AHEAD_FILE_H
