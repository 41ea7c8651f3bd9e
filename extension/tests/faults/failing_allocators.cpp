// failing_allocators.cpp - the failing allocators (see failing_allocators.h) and the
// replaced global operator new and delete of the test binary.
#include "failing_allocators.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace faults {

// Counts an allocation of which; gives true when it is to fail.
bool allocation_fails(Allocator which);

namespace {

std::atomic<int> armed{-1};   // the Allocator armed, or -1
std::atomic<int> counting{0}; // Counted scopes alive
// Counted allocations still to come, the failing one included: armed with 3, successive calls take
// out 3, 2 and 1, and the one that takes out 1 fails. It runs on below zero afterwards.
std::atomic<long> countdown{0};
std::atomic<bool> for_good{false}; // every allocation after the armed one fails too
std::atomic<bool> reached{false};
// Sums malloc_usable_size, not the sizes asked for, so that cpp_free can subtract the same amount
// from the pointer alone.
std::atomic<std::size_t> cpp_in_use{0};

// SQLite's own methods, filled by install_allocators; the two wrappers below call through it, so
// it must be set before they run.
sqlite3_mem_methods sqlite_default;

void *sqlite_malloc(int size) {
    return allocation_fails(Allocator::Sqlite) ? nullptr : sqlite_default.xMalloc(size);
}
// A failure returns before xRealloc is called, so old stays allocated and unchanged, as a failed
// realloc leaves it.
void *sqlite_realloc(void *old, int size) {
    return allocation_fails(Allocator::Sqlite) ? nullptr : sqlite_default.xRealloc(old, size);
}

void *crypto_malloc(std::size_t size, const char *, int) {
    return allocation_fails(Allocator::Crypto) ? nullptr : std::malloc(size);
}
void *crypto_realloc(void *old, std::size_t size, const char *, int) {
    return allocation_fails(Allocator::Crypto) ? nullptr : std::realloc(old, size);
}
void crypto_free(void *memory, const char *, int) {
    std::free(memory);
}

// Gives null on failure, injected or real; callers choose whether that becomes an exception. An
// alignment of 0, from the forms that take none, goes to malloc.
void *cpp_allocate(std::size_t size, std::size_t alignment) {
    if (allocation_fails(Allocator::Cpp)) {
        return nullptr;
    }
    // malloc(0) may give null, which would read as a failure, hence at least 1 byte. aligned_alloc
    // gets a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 = 128.
    void *memory =
        alignment <= alignof(std::max_align_t)
            ? std::malloc(size == 0 ? 1 : size)
            : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory != nullptr) {
        cpp_in_use.fetch_add(malloc_usable_size(memory), std::memory_order_relaxed);
    }
    return memory;
}

void cpp_free(void *memory) {
    if (memory != nullptr) {
        // The size must be read before the block is freed.
        cpp_in_use.fetch_sub(malloc_usable_size(memory), std::memory_order_relaxed);
        std::free(memory);
    }
}

void *cpp_allocate_or_throw(std::size_t size, std::size_t alignment) {
    void *memory = cpp_allocate(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

const char *allocator_name(Allocator which) {
    switch (which) {
    case Allocator::Cpp:
        return "C++";
    case Allocator::Sqlite:
        return "SQLite";
    case Allocator::Crypto:
        return "libcrypto";
    }
    return "?";
}

void install_allocators() {
    // Fetched before the replacement goes in, since the copy below keeps SQLite's own xFree, xSize
    // and the rest, and only the two allocating methods change.
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &sqlite_default);
    sqlite3_mem_methods failing = sqlite_default;
    failing.xMalloc = sqlite_malloc;
    failing.xRealloc = sqlite_realloc;
    sqlite3_config(SQLITE_CONFIG_MALLOC, &failing);
    CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free);
}

void fail_allocation(Allocator which, long nth) {
    reached = false;
    for_good = false;
    countdown = nth;
    armed = static_cast<int>(which);
}

void fail_allocations_from(Allocator which, long nth) {
    fail_allocation(which, nth);
    // Set after the call, because fail_allocation clears it.
    for_good = true;
}

bool disarm_allocation() {
    armed = -1;
    // Disarming leaves reached as it was; the next arming clears it.
    return reached;
}

Counted::Counted() {
    // A count rather than a flag, so scopes may nest or overlap. It is shared by the process:
    // while one lives, other threads' allocations count too.
    counting.fetch_add(1);
}

Counted::~Counted() {
    counting.fetch_sub(1);
}

// Only allocations of the armed kind inside a Counted scope use up the countdown. Armed with 2,
// successive calls see left as 2, 1, 0, -1: the second fails, and the later ones fail only when
// for_good is set.
bool allocation_fails(Allocator which) {
    if (armed.load(std::memory_order_relaxed) != static_cast<int>(which) ||
        counting.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    const long left = countdown.fetch_sub(1);
    if (left == 1 || (left < 1 && for_good.load(std::memory_order_relaxed))) {
        reached = true;
        return true;
    }
    return false;
}

std::size_t cpp_bytes_in_use() {
    return cpp_in_use.load();
}

} // namespace faults

// The test binary's global allocation functions: every form ends in cpp_allocate or
// cpp_free, so every C++ allocation of the extension can be made to fail.
void *operator new(std::size_t size) {
    return faults::cpp_allocate_or_throw(size, 0);
}
void *operator new[](std::size_t size) {
    return faults::cpp_allocate_or_throw(size, 0);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
    return faults::cpp_allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return faults::cpp_allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    // The nothrow forms hand the null back instead of throwing.
    return faults::cpp_allocate(size, 0);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return faults::cpp_allocate(size, 0);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return faults::cpp_allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept {
    return faults::cpp_allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void *memory) noexcept {
    faults::cpp_free(memory);
}
void operator delete[](void *memory) noexcept {
    faults::cpp_free(memory);
}
void operator delete(void *memory, std::size_t) noexcept {
    // The size passed in is not needed, as cpp_free asks malloc for it.
    faults::cpp_free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept {
    faults::cpp_free(memory);
}
void operator delete(void *memory, std::align_val_t) noexcept {
    // Memory from aligned_alloc is released by free as well, so the aligned forms need no path of
    // their own.
    faults::cpp_free(memory);
}
void operator delete[](void *memory, std::align_val_t) noexcept {
    faults::cpp_free(memory);
}
void operator delete(void *memory, std::size_t, std::align_val_t) noexcept {
    faults::cpp_free(memory);
}
void operator delete[](void *memory, std::size_t, std::align_val_t) noexcept {
    faults::cpp_free(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept {
    faults::cpp_free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept {
    faults::cpp_free(memory);
}
