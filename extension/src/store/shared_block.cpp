// shared_block.cpp - blocks of bytes allocated through SQLite and shown by SQL results
// (see shared_block.h).
#include "store/shared_block.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace bfile {

// Sits right before a block's bytes, so that the pointer SQLite hands to release_shared
// leads back to it.
struct SharedBlock::Header {
    std::atomic<unsigned> references{1}; // the owner's, and one per result
    std::size_t capacity;                // bytes of room
    void *allocation;                    // what sqlite3_malloc64 gave
};

namespace {

using Header = SharedBlock::Header;

// The bytes start on a cache line: the kernel copies a large read into them markedly
// faster than at the 8-byte alignment that sqlite3_malloc64 guarantees.
constexpr std::size_t kBytesAlignment = 64;
constexpr std::size_t kOverhead = sizeof(Header) + kBytesAlignment - 1;

char *bytes_of(Header *header) {
    return reinterpret_cast<char *>(header + 1);
}

Header *header_of(void *bytes) {
    return static_cast<Header *>(bytes) - 1;
}

Header *new_block(std::size_t capacity) {
    if (capacity > SIZE_MAX - kOverhead) {
        throw std::bad_alloc();
    }
    void *allocation = sqlite3_malloc64(capacity + kOverhead);
    if (allocation == nullptr) {
        throw std::bad_alloc();
    }
    char *bytes = static_cast<char *>(allocation) + sizeof(Header);
    const std::size_t past = reinterpret_cast<std::uintptr_t>(bytes) % kBytesAlignment;
    bytes += past == 0 ? 0 : kBytesAlignment - past;
    auto *header = new (bytes - sizeof(Header)) Header;
    header->capacity = capacity;
    header->allocation = allocation;
    return header;
}

void release(Header *header) {
    if (header->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        void *allocation = header->allocation;
        header->~Header();
        sqlite3_free(allocation);
    }
}

} // namespace

SharedBlock::SharedBlock(SharedBlock &&other) noexcept
    : header_(std::exchange(other.header_, nullptr)) {}

char *SharedBlock::room(std::size_t capacity) {
    // Only the owner's reference left: no result shows the bytes any more.
    if (header_ != nullptr && header_->capacity >= capacity &&
        header_->references.load(std::memory_order_acquire) == 1) {
        return bytes_of(header_);
    }
    drop();
    header_ = new_block(capacity);
    return bytes_of(header_);
}

char *SharedBlock::share() {
    header_->references.fetch_add(1, std::memory_order_relaxed);
    return bytes_of(header_);
}

void SharedBlock::release_shared(void *bytes) {
    release(header_of(bytes));
}

void SharedBlock::drop() {
    if (header_ != nullptr) {
        release(std::exchange(header_, nullptr));
    }
}

} // namespace bfile
