// shared_block.cpp - blocks of bytes allocated through SQLite and shown by SQL results
// (see shared_block.h).
#include "store/shared_block.h"

#include "sys/system_calls.h"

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

// A large block is most often memory mapped afresh for it (glibc maps an allocation of
// 32 MiB or more every time, and smaller ones until its threshold has grown), and then
// filling it faults in one 4 KiB page at a time: most of the time of a whole 64 MiB read.
// Asked to, the kernel backs it with transparent huge pages where it can, a fault each
// 2 MiB. So the whole huge pages inside a block of at least two are advised so; advice
// that the kernel or the allocator's memory does not take changes nothing.
constexpr std::size_t kHugePageBytes = std::size_t{2} * 1024 * 1024;
constexpr std::size_t kHugeAdvisedBytes = 2 * kHugePageBytes;

void advise_huge_pages(char *bytes, std::size_t capacity) {
    if (capacity < kHugeAdvisedBytes) {
        return;
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t end = (start + capacity) & ~(kHugePageBytes - 1);
    if (end > first) {
        sys::madvise(bytes + (first - start), end - first, MADV_HUGEPAGE);
    }
}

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
    advise_huge_pages(bytes, capacity);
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
