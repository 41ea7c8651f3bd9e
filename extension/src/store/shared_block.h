// shared_block.h - a block of bytes allocated through SQLite that an open file fills and
// reuses, and that SQL results show without a copy.
//
// A large BFILE_READ result is read straight into such a block and handed to SQLite as it
// is. The block comes from sqlite3_malloc64, so SQLite's accounting, PRAGMA
// hard_heap_limit and an application's own allocator (SQLITE_CONFIG_MALLOC) see it. It
// counts references: its owner's, and one per result that shows it. A result gives its
// reference back through release_shared, SQLite's destructor for it; the owner fills the
// block again only when no result holds it, and otherwise leaves it to the results and
// takes a new one. So the bytes a result shows never change under it, and a step that
// reads as much as the step before reuses the block without an allocation.
#ifndef BFILE_STORE_SHARED_BLOCK_H
#define BFILE_STORE_SHARED_BLOCK_H

#include <cstddef>

namespace bfile {

class SharedBlock {
  public:
    // No block yet.
    SharedBlock() = default;
    SharedBlock(SharedBlock &&other) noexcept;
    SharedBlock(const SharedBlock &) = delete;
    SharedBlock &operator=(const SharedBlock &) = delete;
    // Gives back the owner's reference (see drop).
    ~SharedBlock() { drop(); }

    // Gives room for capacity bytes (at least 1) that no result shows, aligned to a cache
    // line: the block held when it is large enough and no result holds it, else a new one
    // (the one held is dropped). The room stays valid until the next call on this block.
    // Throws std::bad_alloc when SQLite cannot allocate it.
    char *room(std::size_t capacity);

    // Takes a reference for an SQL result that shows the bytes of the block from its start
    // (the block must be held). Gives the start, to be handed to SQLite with
    // release_shared as its destructor.
    char *share();

    // Gives back a reference that share took; frees the block when it was the last one.
    // Its signature is that of an SQLite destructor. Safe from any thread.
    static void release_shared(void *bytes);

    // Gives back the owner's reference: the block is freed now, or when the last result
    // showing it is released.
    void drop();

    // What a block keeps right before its bytes: its reference count and allocation.
    struct Header;

  private:
    Header *header_ = nullptr; // the block held, if any
};

} // namespace bfile

#endif // BFILE_STORE_SHARED_BLOCK_H
