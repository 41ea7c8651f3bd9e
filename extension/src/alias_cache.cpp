// alias_cache.cpp - the validated alias cache (see alias_cache.h).
#include "alias_cache.h"

namespace bfile {

bool AliasCache::usable(sqlite3 *db) {
    unsigned data_version = 0;
    // Inside an open transaction, or when the data version cannot be read, nothing is cached and
    // lookup() queries the table each time.
    if (sqlite3_get_autocommit(db) == 0 ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &data_version) != SQLITE_OK) {
        entries_.clear();
        // No real change count is negative, so the next usable call starts afresh.
        total_changes_ = -1;
        return false;
    }
    sqlite3_int64 total_changes = sqlite3_total_changes64(db);
    // The change count catches this connection's own row changes; the data version also catches
    // commits by other connections.
    if (total_changes != total_changes_ || data_version != data_version_) {
        entries_.clear();
        total_changes_ = total_changes;
        data_version_ = data_version;
    }
    return true;
}

DirectoryLookup AliasCache::lookup(sqlite3 *db, std::string_view alias) {
    if (!usable(db)) {
        return lookup_directory(db, alias);
    }
    std::string key(alias);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        return found->second;
    }
    DirectoryLookup result = lookup_directory(db, alias);
    // A failed lookup is not kept, so the next call tries again.
    if (result.status != DirectoryLookup::Failed) {
        entries_.emplace(std::move(key), result);
    }
    return result;
}

} // namespace bfile
