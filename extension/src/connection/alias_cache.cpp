// alias_cache.cpp - the validated alias cache (see alias_cache.h).
#include "connection/alias_cache.h"

#include "store/stores.h"

#include <time.h>

#include <utility>

namespace bfile {

CoarseClock::time_point CoarseClock::now() noexcept {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

// Works on a copy, so the stored entry keeps its memory null; the copy shares the place through
// its shared_ptr but only borrows the entry's PlaceMemory.
ResolvedAlias AliasCache::given(Entries::value_type &entry) {
    ResolvedAlias alias = entry.second.alias;
    alias.cached = true;
    alias.memory = entry.second.memory.get();
    return alias;
}

void AliasCache::clear() {
    // last_ points into entries_, so it must not outlive the elements erased next.
    last_ = nullptr;
    entries_.clear();
}

bool AliasCache::usable(sqlite3 *db) {
    unsigned data_version = 0;
    // A null name is the main database, and spares file_control looking the name up.
    if (sqlite3_get_autocommit(db) == 0 || sqlite3_txn_state(db, "main") == SQLITE_TXN_NONE ||
        sqlite3_file_control(db, nullptr, SQLITE_FCNTL_DATA_VERSION, &data_version) != SQLITE_OK) {
        clear();
        // No real change count is -1, so the next call that may use the cache records all four
        // counters afresh.
        total_changes_ = -1;
        return false;
    }
    sqlite3_int64 total_changes = sqlite3_total_changes64(db);
    const unsigned generation = policy_generation();
    const std::uint64_t registrations = stores_generation();
    if (total_changes != total_changes_ || data_version != data_version_ ||
        generation != policy_generation_ || registrations != stores_generation_) {
        // Entries go before the new counters are recorded, so whatever is stored later belongs to
        // these values: a total going from 5 to 6 empties the cache once, and the next call at 6
        // keeps it.
        clear();
        total_changes_ = total_changes;
        data_version_ = data_version;
        policy_generation_ = generation;
        stores_generation_ = registrations;
    }
    return true;
}

ResolvedAlias resolve_alias_uncached(sqlite3 *db, std::string_view alias, const RootBounds &bounds,
                                     bool keep_open, const StoreScopes *connection_stores) {
    DirectoryLookup found = lookup_directory(db, alias);
    ResolvedAlias resolved;
    switch (found.mapping) {
    case DirectoryLookup::Failed:
        resolved.answer = Answer{Outcome::Unresolved, std::move(found.error)};
        return resolved;
    case DirectoryLookup::Unmapped:
        resolved.answer.outcome = Outcome::Unmapped;
        return resolved;
    case DirectoryLookup::Mapped:
        break;
    }
    // The store is chosen while found.directory still holds its text; the next line moves it away.
    const Store &store = store_for(found.directory, connection_stores);
    std::shared_ptr<const Place> place = store.place(std::move(found.directory), bounds, keep_open);
    if (place->refused()) {
        resolved.answer.outcome = Outcome::Refused;
    } else {
        resolved.place = std::move(place);
    }
    return resolved;
}

ResolvedAlias AliasCache::lookup(sqlite3 *db, std::string_view alias, const Policy &policy,
                                 const StoreScopes &stores) {
    if (!usable(db)) {
        // Nothing shares what is resolved here: it holds no descriptor (a C handle made
        // from it may live long).
        return resolve_alias_uncached(db, alias, current_bounds(&policy), false, &stores);
    }
    // Read before resolving, so the time a slow resolution takes counts towards the entry's age.
    const Clock::time_point now = Clock::now();
    // The bound is strict: an entry made at 10.0 s serves until just before 11.0 s. An aged one
    // falls through to the map, which finds it again to be replaced.
    if (last_ != nullptr && last_->first == alias && now - last_->second.made < kAliasCacheMaxAge) {
        return given(*last_);
    }
    std::string key(alias);
    auto found = entries_.find(key);
    if (found != entries_.end() && now - found->second.made < kAliasCacheMaxAge) {
        // Elements of an unordered_map keep their address when it rehashes, so this pointer holds
        // until the entry is erased or the map cleared.
        last_ = &*found;
        return given(*last_);
    }
    ResolvedAlias result =
        resolve_alias_uncached(db, alias, current_bounds(&policy), true, &stores);
    // Only Unresolved stays out of the cache; Unmapped and Refused are stored like Found, with a
    // null place. The aged entry is dropped too, and last_ with it, since it may point there.
    if (result.answer.outcome == Outcome::Unresolved) {
        if (found != entries_.end()) {
            last_ = nullptr;
            entries_.erase(found);
        }
        return result;
    }
    // Must come before result is moved into the entry, which would leave its place null.
    std::unique_ptr<PlaceMemory> memory = result.place ? result.place->new_memory() : nullptr;
    if (found != entries_.end()) {
        found->second = Entry{std::move(result), now, std::move(memory)};
        last_ = &*found;
    } else {
        // With 64 entries held, a 65th alias empties the map and is then stored alone. Replacing
        // an aged entry adds nothing, so it skips this test.
        if (entries_.size() >= kMaxCachedAliases) {
            clear();
        }
        last_ = &*entries_.emplace(std::move(key), Entry{std::move(result), now, std::move(memory)})
                      .first;
    }
    return given(*last_);
}

} // namespace bfile
