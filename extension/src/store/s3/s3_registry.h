// s3_registry.h - the object stores that a host registered: which server serves each
// "s3://BUCKET/PREFIX/" location, for one connection or for the whole process.
//
// Only the host decides where requests go: a database names locations, never servers, so
// a location that no registration serves sends no request at all. Registering a location
// again replaces what it had; a connection's registrations come before the process's for
// the same location, and the longest registered location that a directory lies beneath
// serves it. Every change anywhere moves s3_registry_generation(), so that places
// resolved under the old registrations are dropped.
#ifndef BFILE_STORE_S3_S3_REGISTRY_H
#define BFILE_STORE_S3_S3_REGISTRY_H

#include "store/s3/s3_client.h"
#include "store/s3/s3_location.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace bfile {

// One registered location.
struct S3Registration {
    S3Location location;
    std::shared_ptr<const S3Endpoint> endpoint;
    std::uint64_t sequence = 0; // of the change that made it, across the process
};

// The registrations of one scope. Safe from any thread.
class S3Registry {
  public:
    // Registers endpoint for location, replacing what location had. Throws std::bad_alloc.
    void add(const S3Location &location, std::shared_ptr<const S3Endpoint> endpoint);

    // Gives location's registration the credentials of source from now on; false when
    // location is not registered here. Throws std::bad_alloc.
    bool set_credentials(const S3Location &location, std::shared_ptr<CredentialSource> source);

    // The registration of the longest location that location lies beneath, made no later
    // than sequence `until`, or none (a null endpoint).
    S3Registration serving(const S3Location &location, std::uint64_t until) const;

    // Every registration, by location. Throws std::bad_alloc.
    std::vector<S3Registration> all() const;

  private:
    // The registration of exactly location, or null. Call it under mutex_.
    S3Registration *find(const S3Location &location);

    mutable std::mutex mutex_;
    std::vector<S3Registration> registrations_;
};

// The registrations of the process, for every connection. Never destroyed.
S3Registry &process_s3_registry();

// Moves at every registration anywhere in the process; also the sequence of the newest.
std::uint64_t s3_registry_generation();

} // namespace bfile

#endif // BFILE_STORE_S3_S3_REGISTRY_H
