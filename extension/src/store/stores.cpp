// stores.cpp - the stores of the process (see stores.h), and the names of the kinds of
// entries (store.h).
#include "store/stores.h"

#include "store/local_store.h"
#include "store/object_store.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace bfile {

namespace {

struct Added {
    std::mutex mutex;
    std::vector<std::shared_ptr<const Store>> stores; // oldest first
    std::atomic<bool> any{false};                     // spares the mutex while none is added
};

// Never destroyed: a connection may still close while the process exits.
Added &added() {
    alignas(Added) static unsigned char storage[sizeof(Added)];
    static Added *const instance = new (storage) Added;
    return *instance;
}

} // namespace

// The object store of no connection: the process's registrations alone.
const ObjectStore &process_object_store() {
    alignas(ObjectStore) static unsigned char storage[sizeof(ObjectStore)];
    static ObjectStore *const instance = new (storage) ObjectStore(nullptr);
    return *instance;
}

const Store &store_for(std::string_view location, const Store *connection) {
    if (connection != nullptr && connection->serves(location)) {
        return *connection;
    }
    Added &stores = added();
    if (stores.any.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(stores.mutex);
        for (auto store = stores.stores.rbegin(); store != stores.stores.rend(); ++store) {
            if ((*store)->serves(location)) {
                return **store; // kept for the life of the process
            }
        }
    }
    if (process_object_store().serves(location)) {
        return process_object_store();
    }
    return local_store();
}

void add_store(std::shared_ptr<const Store> store) {
    Added &stores = added();
    std::lock_guard<std::mutex> guard(stores.mutex);
    stores.stores.push_back(std::move(store));
    stores.any.store(true, std::memory_order_release);
}

const char *type_name(FileInfo::Type type) {
    switch (type) {
    case FileInfo::Type::File:
        return "file";
    case FileInfo::Type::Directory:
        return "directory";
    case FileInfo::Type::Link:
        return "link";
    case FileInfo::Type::Other:
        return "other";
    }
    return "other";
}

} // namespace bfile
