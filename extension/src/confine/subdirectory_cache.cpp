// subdirectory_cache.cpp - the bounded cache of open subdirectories (see
// subdirectory_cache.h).
#include "confine/subdirectory_cache.h"

#include <utility>

namespace bfile {

const OpenedDirectory *SubdirectoryCache::reach(const OpenedDirectory &base,
                                                std::string_view path) {
    std::string key(path);
    auto found = opened_.find(key);
    if (found != opened_.end()) {
        return &found->second;
    }
    OpenedDirectory opened = open_subdirectory(base, key);
    if (!opened.fd) {
        return nullptr;
    }
    // Dropping all keeps the bound without the bookkeeping of an order of use: a query
    // over more subdirectories than the bound opens each as often as it would without.
    if (opened_.size() >= kMaxCachedSubdirectories) {
        opened_.clear();
    }
    return &opened_.emplace(std::move(key), std::move(opened)).first->second;
}

} // namespace bfile
