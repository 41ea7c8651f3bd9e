// store_registration.h - registering an object store for a location: its settings, a JSON
// object parsed by SQLite's own JSON functions on a private in-memory database.
//
//   {"endpoint": "http://127.0.0.1:7480", "region": "us-east-1", "addressing": "path",
//    "connect_timeout_ms": 5000, "request_timeout_ms": 30000, "retries": 3,
//    "max_list_entries": 1000000, "max_object_size": 5497558138880,
//    "credentials": "environment"}
//
// "endpoint" is required (http:// or https://, a host, an optional port, nothing else);
// the rest have the defaults shown ("max_object_size", the most bytes an object may claim,
// from 1 to S3's largest, 5 TiB, which is its default). "credentials" is "environment"
// (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, read at every request) or "none"
// (unsigned requests). Where secrets are taken (the C interface), "access_key_id" and
// "secret_access_key" (with "session_token", optional) give the keys instead. A setting
// given twice, unknown, or of the wrong kind is refused, naming it.
#ifndef BFILE_CONNECTION_STORE_REGISTRATION_H
#define BFILE_CONNECTION_STORE_REGISTRATION_H

#include "store/object_registry.h"

#include <string>
#include <string_view>

namespace bfile {

// Reads settings into *endpoint; with take_secrets false a key of the secrets is refused.
// Gives true, or false with *error the reason (such as "unknown setting 'colour'"), which
// never holds a secret. Throws std::bad_alloc.
bool read_store_settings(std::string_view settings, bool take_secrets, ObjectEndpoint *endpoint,
                         std::string *error);

// Registers in registry the store that settings describe for location ("s3://BUCKET/" or
// "s3://BUCKET/PREFIX/"), replacing what location had. Gives true, or false with *error
// the reason and nothing changed. Throws std::bad_alloc.
bool register_object_store(ObjectRegistry &registry, std::string_view location,
                           std::string_view settings, bool take_secrets, std::string *error);

} // namespace bfile

#endif // BFILE_CONNECTION_STORE_REGISTRATION_H
