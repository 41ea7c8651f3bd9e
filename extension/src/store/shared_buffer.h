// shared_buffer.h - a buffer of a fixed capacity that an open file fills and that SQL
// results show without a copy, from any offset of its bytes.
//
// It counts references: its owner's, the owner's reserve, and one per result that shows
// some of its bytes. SQLite gives a result's reference back through release_shared, with
// nothing but the pointer that the result shows; so each buffer is allocated on a power of
// two above its size, and any pointer into its bytes leads back to it. The owner fills the
// buffer again only when no result shows it (shown), and otherwise renews it: the old one
// is left to its results, so the bytes a result shows never change under it, and a buffer
// outlives its owner if a result does.
//
// Taking a reference costs no atomic operation: the owner takes them ahead, a batch at a
// time, into its reserve (touched by the owner alone), so a shown result costs one atomic
// operation, at its release.
#ifndef BFILE_STORE_SHARED_BUFFER_H
#define BFILE_STORE_SHARED_BUFFER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace bfile {

template <std::size_t Capacity> class SharedBuffer {
  public:
    // No buffer yet.
    SharedBuffer() = default;
    SharedBuffer(SharedBuffer &&other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedBuffer &operator=(SharedBuffer &&other) noexcept {
        drop();
        block_ = std::exchange(other.block_, nullptr);
        return *this;
    }
    SharedBuffer(const SharedBuffer &) = delete;
    SharedBuffer &operator=(const SharedBuffer &) = delete;
    ~SharedBuffer() { drop(); }

    // Whether a buffer is held.
    bool held() const { return block_ != nullptr; }

    // The Capacity bytes of the buffer held.
    char *bytes() const { return block_->bytes; }

    // Whether a result still shows bytes of the buffer held.
    bool shown() const {
        return block_->references.load(std::memory_order_acquire) > 1 + block_->reserve;
    }

    // Holds a new buffer; the one held before, if any, is freed now or when the last result
    // showing it is released. Throws std::bad_alloc when memory runs out.
    void renew() {
        void *memory = ::operator new (kAlignment, std::align_val_t{kAlignment});
        drop();
        block_ = new (memory) Block;
    }

    // Takes a reference for a result that shows bytes of the buffer held, to be given back
    // with release_shared.
    void share() {
        if (block_->reserve == 0) {
            block_->references.fetch_add(kReserveBatch, std::memory_order_relaxed);
            block_->reserve = kReserveBatch;
        }
        --block_->reserve;
    }

    // Gives back a reference that share took for a result showing data (any pointer into the
    // bytes); frees the buffer when it was the last one. Its signature is that of an SQLite
    // destructor. Safe from any thread.
    static void release_shared(void *data) {
        const std::size_t into = reinterpret_cast<std::uintptr_t>(data) & (kAlignment - 1);
        release(reinterpret_cast<Block *>(static_cast<char *>(data) - into), 1);
    }

  private:
    struct Block {
        std::atomic<unsigned> references{1};
        unsigned reserve = 0;
        alignas(64) char bytes[Capacity];
    };

    // The least power of two above a block's size: each block starts on such a boundary.
    static constexpr std::size_t alignment_above(std::size_t size) {
        std::size_t alignment = 1;
        while (alignment <= size) {
            alignment *= 2;
        }
        return alignment;
    }
    static constexpr std::size_t kAlignment = alignment_above(sizeof(Block));
    // How many references the owner takes ahead at once.
    static constexpr unsigned kReserveBatch = 1024;

    static void release(Block *block, unsigned count) {
        if (block->references.fetch_sub(count, std::memory_order_acq_rel) == count) {
            block->~Block();
            ::operator delete (block, std::align_val_t{kAlignment});
        }
    }

    // Gives back the owner's reference and its reserve.
    void drop() {
        if (block_ != nullptr) {
            const unsigned owned = 1 + block_->reserve;
            release(std::exchange(block_, nullptr), owned);
        }
    }

    Block *block_ = nullptr;
};

} // namespace bfile

#endif // BFILE_STORE_SHARED_BUFFER_H
