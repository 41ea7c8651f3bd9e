// s3_listing.h - the listing of an object-store place, in the local listing's order.
//
// The walk reads a level (the keys and common prefixes beneath one prefix, asked with
// delimiter '/') a page at a time, as far as its next entry needs (s3_level.h), and
// goes into a subdirectory when it gives it. Memory is bounded by the depth times the
// largest level, and a level by its max_entries. Common prefixes are directories, with no
// size and no time; objects are files with their size and time from the listing, and no
// mode. A key that no acceptable name reaches is listed all the same, unnamed
// (Listing::Entry::nameable). A level that fails, or that its level refuses, ends the walk
// with "cannot read the directory 's3://BUCKET/PREFIX/': CAUSE".
#ifndef BFILE_STORE_S3_S3_LISTING_H
#define BFILE_STORE_S3_S3_LISTING_H

#include "store/s3/s3_client.h"
#include "store/s3/s3_location.h"
#include "store/store.h"

#include <cstddef>
#include <memory>

namespace bfile {

// The keys a listing page asks for: 1,000, what S3 gives at most.
constexpr int kS3ListPageKeys = 1000;

// Starts a listing of location (its bucket and prefix) through client, of one level or,
// with recursive, of every level beneath it; page_keys keys a page (1 to 1000), at most
// max_entries (at least 1) entries and pages a level. Throws std::bad_alloc.
std::unique_ptr<Listing> s3_listing(std::shared_ptr<S3Client> client, const S3Location &location,
                                    bool recursive, int page_keys, std::size_t max_entries);

} // namespace bfile

#endif // BFILE_STORE_S3_S3_LISTING_H
