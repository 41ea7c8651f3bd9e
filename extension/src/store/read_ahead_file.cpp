// read_ahead_file.cpp - reads through the read-ahead buffer (see read_ahead_file.h).
#include "store/read_ahead_file.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace bfile {

bool ReadAheadFile::refill(std::size_t wanted, std::int64_t offset, Chunk *chunk) {
    held_ = nullptr;
    held_count_ = 0;
    if (!(window_ != nullptr ? view(wanted, offset) : fill(offset))) {
        return false;
    }
    chunk->count = wanted < held_count_ ? wanted : held_count_;
    chunk->data = chunk->count == 0 ? nullptr : held_;
    return true;
}

bool ReadAheadFile::fill(std::int64_t offset) {
    // A buffer that a result still shows is left to it.
    if (!buffer_.held() || buffer_.shown()) {
        buffer_.renew();
    }
    const std::int64_t got = read_direct(buffer_.bytes(), kReadAheadBytes, offset);
    if (got < 0) {
        return false;
    }
    hold(buffer_.bytes(), offset, static_cast<std::size_t>(got));
    return true;
}

bool ReadAheadFile::view(std::size_t wanted, std::int64_t offset) {
    ByteSpan view;
    Answer answer = window_->view_at(wanted, offset, &view);
    if (!answer.found()) {
        return failed(std::move(answer));
    }
    hold(view.data, offset, view.count);
    return true;
}

void ReadAheadFile::hold(const char *data, std::int64_t offset, std::size_t count) {
    held_ = data;
    held_offset_ = offset;
    held_count_ = count;
}

bool ReadAheadFile::read_shared_large(std::size_t wanted, std::int64_t offset, Chunk *chunk) {
    // A read inside the size last seen asks for nothing but the bytes: the file cannot give
    // more than wanted, and a file that shrank since gives a short read. Only a read that
    // reaches past it looks again, so the bytes that a file gained are read too.
    if ((offset >= known_size_ || wanted > static_cast<std::uint64_t>(known_size_ - offset)) &&
        !current_size(&known_size_)) {
        return false;
    }
    std::size_t left = offset < known_size_ ? static_cast<std::size_t>(known_size_ - offset) : 0;
    // Where the size says that nothing is left, the file itself is asked, as a small read
    // asks it: a file whose size says 0 but that gives bytes (some pseudo and network file
    // systems) reads the same through reads of any size.
    std::size_t count = wanted < left ? wanted : left;
    if (count == 0) {
        count = wanted < kReadAheadBytes ? wanted : kReadAheadBytes;
    }
    chunk->data = nullptr;
    chunk->count = 0;
    SharedBlock passing; // a block too large to keep goes with its result
    SharedBlock &block = count <= kKeptLargeBytes ? large_ : passing;
    const std::int64_t got = read_direct(block.room(count), count, offset);
    if (got < 0) {
        return false;
    }
    // Either the file shrank, or it gave more than its size said.
    if (static_cast<std::size_t>(got) < count || offset + got > known_size_) {
        known_size_ = offset + got;
    }
    if (got > 0) {
        chunk->count = static_cast<std::size_t>(got);
        chunk->data = block.share();
    }
    return true;
}

bool ReadAheadFile::failed(Answer answer) {
    failure_ = std::move(answer);
    return false;
}

bool ReadAheadFile::current_size(std::int64_t *size) {
    Answer answer = file_->size(size);
    if (answer.found()) {
        return true;
    }
    return failed(std::move(answer));
}

std::int64_t ReadAheadFile::read_direct(void *dest, std::size_t wanted, std::int64_t offset) {
    // A read of the file ends the last view of its window.
    if (window_ != nullptr) {
        held_ = nullptr;
    }
    // No file reaches past the largest offset, and a store refuses a read that does.
    auto room = static_cast<std::uint64_t>(INT64_MAX - offset);
    if (wanted > room) {
        wanted = static_cast<std::size_t>(room);
    }
    std::size_t got = 0;
    Answer answer = file_->read_at(dest, wanted, offset, &got);
    if (!answer.found()) {
        failed(std::move(answer));
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

std::int64_t ReadAheadFile::read(void *dest, std::size_t wanted, std::int64_t offset) {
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
    return static_cast<std::int64_t>(chunk.count);
}

} // namespace bfile
