// s3_settings.h - registering an S3 store for a location: its settings, a JSON object
// (store/kind_settings.h reads it).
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
#ifndef BFILE_STORE_S3_S3_SETTINGS_H
#define BFILE_STORE_S3_S3_SETTINGS_H

#include "store/s3/s3_registry.h"

#include <string>
#include <string_view>

namespace bfile {

// Reads settings into *endpoint; with take_secrets false a key of the secrets is refused.
// Gives true, or false with *error the reason (such as "unknown setting 'colour'"), which
// never holds a secret. Throws std::bad_alloc.
bool read_s3_settings(std::string_view settings, bool take_secrets, S3Endpoint *endpoint,
                      std::string *error);

// Registers in registry the store that settings describe for location (one that starts
// "s3://": "s3://BUCKET/" or "s3://BUCKET/PREFIX/"), replacing what location had. Gives
// true, or false with *error the reason and nothing changed. Throws std::bad_alloc.
bool register_s3_store(S3Registry &registry, std::string_view location, std::string_view settings,
                       bool take_secrets, std::string *error);

} // namespace bfile

#endif // BFILE_STORE_S3_S3_SETTINGS_H
