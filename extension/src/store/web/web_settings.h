// web_settings.h - registering a web folder's server for a location: its settings, a JSON
// object (store/kind_settings.h reads it).
//
//   {"connect_timeout_ms": 5000, "request_timeout_ms": 30000, "retries": 3,
//    "ca_file": "/etc/bfile/ca.pem", "whole_file_max_bytes": 16777216,
//    "credentials": "none"}
//
// Every setting is optional, with the defaults shown; "ca_file" (a PEM bundle that https
// answers are verified against) has none: the system's certificates are trusted.
// "whole_file_max_bytes" is the largest file fetched whole at its open when its server
// names no version of it (no strong ETag, no Last-Modified), 0 to 1 GiB. "credentials" is
// "none" (no Authorization) or "callback": a bearer token that the host's callback gives
// (sqlite3_bfile_store_credentials), never a setting; until the callback is given, no
// request is sent. A token among the settings is refused, as is a setting given twice,
// unknown, or of the wrong kind, naming it.
#ifndef BFILE_STORE_WEB_WEB_SETTINGS_H
#define BFILE_STORE_WEB_WEB_SETTINGS_H

#include "store/credentials.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bfile {

// The default of whole_file_max_bytes, 16 MiB.
constexpr std::int64_t kDefaultWholeFileBytes = std::int64_t{16} << 20;

// What a registered web folder was given: how to talk to its server.
struct WebServer {
    long connect_timeout_ms = 5000;
    long request_timeout_ms = 30000;
    int retries = 3;
    std::string ca_file; // empty: the system's certificates
    std::int64_t whole_file_max_bytes = kDefaultWholeFileBytes;
    bool callback = false; // "credentials": "callback"
    // Where the bearer token comes from: null for none, yet or at all.
    std::shared_ptr<CredentialSource> credentials;
};

// Reads settings into *server; take_secrets tells whether they came through the C
// interface rather than SQL (neither takes a token). Gives true, or false with *error the
// reason (such as "unknown setting 'colour'"). Throws std::bad_alloc.
bool read_web_settings(std::string_view settings, bool take_secrets, WebServer *server,
                       std::string *error);

} // namespace bfile

#endif // BFILE_STORE_WEB_WEB_SETTINGS_H
