// s3_registry.h - the object stores that a host registered: which server serves each
// "s3://BUCKET/PREFIX/" location, for one connection or for the whole process
// (store/http/server_registry.h says how a registration is chosen).
#ifndef BFILE_STORE_S3_S3_REGISTRY_H
#define BFILE_STORE_S3_S3_REGISTRY_H

#include "store/http/server_registry.h"
#include "store/s3/s3_client.h"
#include "store/s3/s3_location.h"

#include <cstdint>

namespace bfile {

// One registered location, and the registrations of one scope.
using S3Registration = Registration<S3Location, S3Endpoint>;
using S3Registry = ServerRegistry<S3Location, S3Endpoint, s3_location_beneath>;

// The registrations of the process, for every connection. Never destroyed.
S3Registry &process_s3_registry();

// Moves at every registration anywhere in the process; also the sequence of the newest.
inline std::uint64_t s3_registry_generation() {
    return S3Registry::generation();
}

} // namespace bfile

#endif // BFILE_STORE_S3_S3_REGISTRY_H
