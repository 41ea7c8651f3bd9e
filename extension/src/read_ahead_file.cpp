// read_ahead_file.cpp - reads through the read-ahead buffer (see read_ahead_file.h).
#include "read_ahead_file.h"
#include "system_calls.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace bfile {

struct ReadAheadFile::Buffer {
    std::atomic<unsigned> references{1}; // the file's, and one per shared chunk
    alignas(64) char bytes[kReadAheadBytes];
};

namespace {

using Buffer = ReadAheadFile::Buffer;

// Each buffer is allocated on a boundary of kBufferAlignment, which is larger than it.
constexpr std::size_t kBufferAlignment = 2 * kReadAheadBytes;
static_assert(sizeof(Buffer) <= kBufferAlignment, "a buffer must fit its alignment");

Buffer *new_buffer() {
    void *memory = std::aligned_alloc(kBufferAlignment, kBufferAlignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return new (memory) Buffer;
}

void release(Buffer *buffer) {
    if (buffer->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        buffer->~Buffer();
        std::free(buffer);
    }
}

// The buffer whose bytes data points into.
Buffer *buffer_of(const void *data) {
    return reinterpret_cast<Buffer *>(reinterpret_cast<std::uintptr_t>(data) &
                                      ~static_cast<std::uintptr_t>(kBufferAlignment - 1));
}

} // namespace

void ReadAheadFile::BufferRelease::operator()(Buffer *buffer) const {
    release(buffer);
}

const char *ReadAheadFile::share_chunk(const Chunk &chunk) {
    buffer_of(chunk.data)->references.fetch_add(1, std::memory_order_relaxed);
    return chunk.data;
}

void ReadAheadFile::release_shared(void *data) {
    release(buffer_of(data));
}

bool ReadAheadFile::read_buffered(std::size_t wanted, std::int64_t offset, Chunk *chunk) {
    // Served from the buffer when [offset, offset + wanted) lies inside it. The
    // subtraction form cannot overflow: offset >= buffer_offset_ >= 0.
    if (buffer_ && offset >= buffer_offset_ &&
        static_cast<std::uint64_t>(offset - buffer_offset_) <= buffer_count_ &&
        buffer_count_ - static_cast<std::size_t>(offset - buffer_offset_) >= wanted) {
        chunk->data = buffer_->bytes + (offset - buffer_offset_);
        chunk->count = wanted;
        return true;
    }
    // A buffer that a result still shows is left to it.
    if (!buffer_ || buffer_->references.load(std::memory_order_acquire) > 1) {
        buffer_.reset(new_buffer());
    }
    buffer_count_ = 0;
    ssize_t got = read_direct(buffer_->bytes, kReadAheadBytes, offset);
    if (got < 0) {
        return false;
    }
    buffer_offset_ = offset;
    buffer_count_ = static_cast<std::size_t>(got);
    chunk->count = wanted < buffer_count_ ? wanted : buffer_count_;
    chunk->data = chunk->count == 0 ? nullptr : buffer_->bytes;
    return true;
}

ssize_t ReadAheadFile::read_direct(void *dest, std::size_t wanted, std::int64_t offset) {
    // No file reaches past the largest offset, and the kernel refuses a read that does.
    auto room = static_cast<std::uint64_t>(INT64_MAX - offset);
    if (wanted > room) {
        wanted = static_cast<std::size_t>(room);
    }
    char *out = static_cast<char *>(dest);
    std::size_t done = 0;
    // A regular file gives all it holds in one pread; the loop covers reads that the
    // kernel splits (it moves at most about 2 GiB per call).
    while (done < wanted) {
        ssize_t got = sys::pread(fd_.get(), out + done, wanted - done,
                                 offset + static_cast<std::int64_t>(done));
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t ReadAheadFile::read(void *dest, std::size_t wanted, std::int64_t offset) {
    if (wanted >= kReadAheadBytes) {
        return read_direct(dest, wanted, offset);
    }
    Chunk chunk;
    if (!read_buffered(wanted, offset, &chunk)) {
        return -1;
    }
    if (chunk.count > 0) {
        std::memcpy(dest, chunk.data, chunk.count);
    }
    return static_cast<ssize_t>(chunk.count);
}

} // namespace bfile
