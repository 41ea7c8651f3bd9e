// object_registry.cpp - the registered object stores (see object_registry.h).
#include "store/object_registry.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace bfile {

namespace {

// One counter serves every registry, so sequences from a connection's registry and from the
// process's can be compared.
std::atomic<std::uint64_t> generation{0};

// fetch_add gives the value from before the change, hence the + 1: the first change gets 1, which
// object_registry_generation() then gives too.
std::uint64_t next_sequence() {
    return generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

} // namespace

ObjectRegistration *ObjectRegistry::find(const ObjectLocation &location) {
    for (ObjectRegistration &registration : registrations_) {
        if (registration.location.bucket == location.bucket &&
            registration.location.prefix == location.prefix) {
            return &registration;
        }
    }
    return nullptr;
}

void ObjectRegistry::add(const ObjectLocation &location,
                         std::shared_ptr<const ObjectEndpoint> endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The sequence is taken under mutex_, so a thread that sees the new generation and then calls
    // serving() waits until this change is in place.
    ObjectRegistration registration{location, std::move(endpoint), next_sequence()};
    if (ObjectRegistration *same = find(location)) {
        *same = std::move(registration);
    } else {
        registrations_.push_back(std::move(registration));
    }
}

bool ObjectRegistry::set_credentials(const ObjectLocation &location,
                                     std::shared_ptr<CredentialSource> source) {
    std::lock_guard<std::mutex> guard(mutex_);
    ObjectRegistration *registration = find(location);
    if (registration == nullptr) {
        return false;
    }
    // The endpoint is copied, not changed, since others may still share the old one. The new
    // pointer also makes ObjectStore::client_for() build a new client.
    auto endpoint = std::make_shared<ObjectEndpoint>(*registration->endpoint);
    endpoint->credentials = std::move(source);
    registration->endpoint = std::move(endpoint);
    // New credentials count as a new registration: one that moves from 3 to 6 is passed over when
    // until is 5.
    registration->sequence = next_sequence();
    return true;
}

ObjectRegistration ObjectRegistry::serving(const ObjectLocation &location,
                                           std::uint64_t until) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const ObjectRegistration *best = nullptr;
    for (const ObjectRegistration &registration : registrations_) {
        if (registration.sequence <= until &&
            object_location_beneath(location, registration.location) &&
            (best == nullptr ||
             registration.location.prefix.size() > best->location.prefix.size())) {
            best = &registration;
        }
    }
    // Given as a copy, so it stays valid once mutex_ is released and the vector changes.
    return best != nullptr ? *best : ObjectRegistration();
}

std::vector<ObjectRegistration> ObjectRegistry::all() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<ObjectRegistration> all = registrations_;
    std::sort(all.begin(), all.end(), [](const ObjectRegistration &a, const ObjectRegistration &b) {
        return a.location.text() < b.location.text();
    });
    return all;
}

ObjectRegistry &process_object_registry() {
    // Placement new into static storage registers no destructor, so code that runs while the
    // process exits can still use the registry.
    alignas(ObjectRegistry) static unsigned char storage[sizeof(ObjectRegistry)];
    static ObjectRegistry *const instance = new (storage) ObjectRegistry;
    return *instance;
}

std::uint64_t object_registry_generation() {
    return generation.load(std::memory_order_acquire);
}

} // namespace bfile
