// stores.h - which store serves a location: a connection's own object store, the stores
// added to the process, newest first, the process's object store (for "s3://" locations
// where no connection's is at hand), then the local store, which serves every location
// that no other one does.
#ifndef BFILE_STORE_STORES_H
#define BFILE_STORE_STORES_H

#include "store/store.h"

#include <memory>
#include <string_view>

namespace bfile {

// Gives the store that serves location: connection first, when it is not null and serves
// it. Safe from any thread.
const Store &store_for(std::string_view location, const Store *connection = nullptr);

// Adds store for every connection of the process, ahead of those added before; it stays
// for the life of the process. Safe from any thread. Throws std::bad_alloc.
void add_store(std::shared_ptr<const Store> store);

} // namespace bfile

#endif // BFILE_STORE_STORES_H
