// object_listing.h - the listing of an object-store place, in the local listing's order.
//
// A level (the keys and common prefixes beneath one prefix, asked with delimiter '/') is
// read whole and ordered by name before it is given: S3 orders keys by their bytes, so
// "sub.d" comes before "sub/", where the local order puts a subdirectory's entries right
// after it. Memory is bounded by the depth times the largest level, as for the local
// listing. Common prefixes are directories, with no size and no time; objects are files
// with their size and time from the listing, and no mode. A key that no acceptable name
// reaches is listed all the same, unnamed (Listing::Entry::nameable).
#ifndef BFILE_STORE_OBJECT_LISTING_H
#define BFILE_STORE_OBJECT_LISTING_H

#include "base/object_location.h"
#include "store/object_client.h"
#include "store/store.h"

#include <memory>

namespace bfile {

// The keys a listing page asks for: 1,000, what S3 gives at most.
constexpr int kObjectListPageKeys = 1000;

// Starts a listing of location (its bucket and prefix) through client, of one level or,
// with recursive, of every level beneath it; page_keys keys a page (1 to 1000). Throws
// std::bad_alloc.
std::unique_ptr<Listing> object_listing(std::shared_ptr<ObjectClient> client,
                                        const ObjectLocation &location, bool recursive,
                                        int page_keys);

} // namespace bfile

#endif // BFILE_STORE_OBJECT_LISTING_H
