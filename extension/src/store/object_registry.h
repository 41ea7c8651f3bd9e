// object_registry.h - the object stores that a host registered: which server serves each
// "s3://BUCKET/PREFIX/" location, for one connection or for the whole process.
//
// Only the host decides where requests go: a database names locations, never servers, so
// a location that no registration serves sends no request at all. Registering a location
// again replaces what it had; a connection's registrations come before the process's for
// the same location, and the longest registered location that a directory lies beneath
// serves it. Every change anywhere moves object_registry_generation(), so that places
// resolved under the old registrations are dropped.
#ifndef BFILE_STORE_OBJECT_REGISTRY_H
#define BFILE_STORE_OBJECT_REGISTRY_H

#include "base/object_location.h"
#include "store/object_client.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace bfile {

// One registered location.
struct ObjectRegistration {
    ObjectLocation location;
    std::shared_ptr<const ObjectEndpoint> endpoint;
    std::uint64_t sequence = 0; // of the change that made it, across the process
};

// The registrations of one scope. Safe from any thread.
class ObjectRegistry {
  public:
    // Registers endpoint for location, replacing what location had. Throws std::bad_alloc.
    void add(const ObjectLocation &location, std::shared_ptr<const ObjectEndpoint> endpoint);

    // Gives location's registration the credentials of source from now on; false when
    // location is not registered here. Throws std::bad_alloc.
    bool set_credentials(const ObjectLocation &location, std::shared_ptr<CredentialSource> source);

    // The registration of the longest location that location lies beneath, made no later
    // than sequence `until`, or none (a null endpoint).
    ObjectRegistration serving(const ObjectLocation &location, std::uint64_t until) const;

    // Every registration, by location. Throws std::bad_alloc.
    std::vector<ObjectRegistration> all() const;

  private:
    // The registration of exactly location, or null. Call it under mutex_.
    ObjectRegistration *find(const ObjectLocation &location);

    mutable std::mutex mutex_;
    std::vector<ObjectRegistration> registrations_;
};

// The registrations of the process, for every connection. Never destroyed.
ObjectRegistry &process_object_registry();

// Moves at every registration anywhere in the process; also the sequence of the newest.
std::uint64_t object_registry_generation();

} // namespace bfile

#endif // BFILE_STORE_OBJECT_REGISTRY_H
