// connection_state.cpp - the registry of per-connection state (see connection_state.h).
#include "connection/connection_state.h"

#include "connection/handle_numbers.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace bfile {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<sqlite3 *, std::weak_ptr<ConnectionState>> states;
    std::uint32_t last_serial = 0;
};

// Built in the library's own static storage and never destroyed: a connection may still
// close while the process exits, after static objects are gone. Not on the heap either:
// sqlite3_close unloads an extension that nothing else holds, and a heap object whose only
// pointer went with the library would leak at every unload.
Registry &registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry *const instance = new (storage) Registry;
    return *instance;
}

} // namespace

ConnectionState::~ConnectionState() {
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto found = reg.states.find(db_);
    // The entry may already name a newer state of the same connection, made after this
    // one lost its last reference.
    if (found != reg.states.end() && found->second.expired()) {
        reg.states.erase(found);
    }
    // With no connection left, give the map's buckets back too (see registry()).
    if (reg.states.empty()) {
        decltype(reg.states)().swap(reg.states);
    }
}

std::shared_ptr<ConnectionState> attach_state(sqlite3 *db) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    std::weak_ptr<ConnectionState> &slot = reg.states[db];
    if (auto state = slot.lock()) {
        return state;
    }
    // Serials run from 1 to 2^31 - 1, the 31 bits a bHdl has for them (handle_numbers.h),
    // and then start again.
    reg.last_serial = reg.last_serial >= kLastHandlePart ? 1 : reg.last_serial + 1;
    try {
        auto state = std::make_shared<ConnectionState>(db, reg.last_serial);
        slot = state;
        return state;
    } catch (const std::bad_alloc &) {
        // No state of this connection would ever remove the slot.
        reg.states.erase(db);
        throw;
    }
}

std::shared_ptr<ConnectionState> find_state(sqlite3 *db) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto found = reg.states.find(db);
    return found == reg.states.end() ? nullptr : found->second.lock();
}

unsigned handle_sequence(sqlite3 *db, sqlite3_int64 bhdl) {
    std::shared_ptr<ConnectionState> state = find_state(db);
    return state ? state->handles().sequence_of(bhdl) : 0;
}

} // namespace bfile
