// alias_cache.h - a connection's cache of alias -> directory, so that resolving an alias
// per row needs no statement.
//
// The cache is kept only while both of these counters stay as they were when it was
// filled, and is emptied as soon as either moves:
//  - sqlite3_total_changes64: every row that this connection inserts, updates or deletes,
//    in any table, through our functions or plain SQL alike;
//  - the main database's data version (SQLITE_FCNTL_DATA_VERSION): every change of the
//    database file, by this connection or by any other, in this process or another,
//    including schema changes such as dropping BFILE_DIRECTORY.
// The data version is brought up to date only when a read transaction on the main
// database starts, so the cache is used only while the statement that calls holds one
// (it reads a table of the main database); a statement that reads no such table, such as
// "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'a.jpg'))", resolves with a statement of its own
// and so sees another connection's change at once. Inside an explicit transaction the
// cache is not used at all: a ROLLBACK or a schema change there moves neither counter
// until the transaction ends. Each counter costs a
// function call and no system call, far less than preparing a statement per row.
//
// An entry also holds its place, made to keep what it opens (for the local store, its
// directory opened), so a file beneath it opens with one system call, and what the place
// keeps between questions (Place::new_memory: for the local store, the subdirectories
// that names beneath it reached, so a name in a subdirectory is looked up by its last
// component alone). So that a directory or a
// subdirectory moved away and replaced on disk is seen, an entry is made anew once it is a
// second old: no subdirectory is followed for longer, by this cache's clock. The cache
// holds at most kMaxCachedAliases entries and is emptied when a new alias would pass that,
// so a query over many aliases holds neither a descriptor nor memory per alias it has
// seen. It is emptied too when
// roots are locked anywhere in the process (policy_generation), so nothing resolved
// under wider roots outlives the lock, and when a store is registered anywhere
// (stores_generation), so no place asks a server that no longer serves it.
#ifndef BFILE_CONNECTION_ALIAS_CACHE_H
#define BFILE_CONNECTION_ALIAS_CACHE_H

#include "confine/policy.h"
#include "connection/directory_table.h"
#include "store/stores.h"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bfile {

// What resolving an alias gave: Found with the place of its directory, Unmapped (not in
// BFILE_DIRECTORY), Refused (its directory lies outside the locked roots), or Unresolved
// (BFILE_DIRECTORY could not be read; the cause is the engine's message).
struct ResolvedAlias {
    Answer answer;
    std::shared_ptr<const Place> place; // for Found
    // Whether the alias came from the cache, and what the cache keeps of place for its
    // look-ups, opens and statuses (Place::look_up; null when the place keeps nothing).
    // Owned by the cache: valid until its next lookup or clear, so never kept (a C handle
    // takes the place alone; a file opened through it outlives it).
    bool cached = false;
    PlaceMemory *memory = nullptr;
};

// Resolves alias on db with a statement of its own and makes the place of its directory,
// by the store that serves it (the connection's own store first, when not null), within
// bounds; keep_open as Store::place says. Throws std::bad_alloc.
ResolvedAlias resolve_alias_uncached(sqlite3 *db, std::string_view alias, const RootBounds &bounds,
                                     bool keep_open,
                                     const StoreScopes *connection_stores = nullptr);

// How long a cache entry is used before it is made anew.
constexpr std::chrono::seconds kAliasCacheMaxAge{1};

// The clock that cache entries are aged by: monotonic, read from the kernel's last tick
// (CLOCK_MONOTONIC_COARSE, a few milliseconds fine), which costs a fraction of
// steady_clock's precise reading on a lookup made for every row.
struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// The most aliases the cache holds at once.
constexpr std::size_t kMaxCachedAliases = 64;

class AliasCache {
  public:
    // Resolves alias on db (the connection this cache belongs to, whose own policy is
    // policy and whose own store is store), from the cache when it is still valid.
    // Failures are not cached. Throws std::bad_alloc.
    ResolvedAlias lookup(sqlite3 *db, std::string_view alias, const Policy &policy,
                         const StoreScopes &stores);

    // Forgets every entry, closing what they hold open: also what a call that ran short of
    // descriptors does before it is made once more.
    void clear();

  private:
    using Clock = CoarseClock;
    struct Entry {
        ResolvedAlias alias; // its memory null: given out as memory
        Clock::time_point made;
        std::unique_ptr<PlaceMemory> memory; // made with the entry, and aged with it
    };
    using Entries = std::unordered_map<std::string, Entry>;

    // Gives true when the cache may be used, emptying it first if it went stale.
    bool usable(sqlite3 *db);
    // What entry gives a lookup: its alias, with its subdirectories.
    static ResolvedAlias given(Entries::value_type &entry);

    Entries entries_;
    // The entry that the last lookup gave, or null: a query over the files of one alias
    // finds it again without hashing the alias.
    Entries::value_type *last_ = nullptr;
    sqlite3_int64 total_changes_ = -1;
    unsigned data_version_ = 0;
    unsigned policy_generation_ = 0;      // of the roots the entries were resolved within
    std::uint64_t stores_generation_ = 0; // of the stores registered then
};

} // namespace bfile

#endif // BFILE_CONNECTION_ALIAS_CACHE_H
