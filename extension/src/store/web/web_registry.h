// web_registry.h - the web folders that a host registered: which server settings serve
// each "http(s)://HOST[:PORT]/PREFIX/" location, for one connection or for the process
// (store/http/server_registry.h says how a registration is chosen). A location beneath no
// registration sends no request: no row can make the extension ask a server that the
// host did not name, such as a cloud's metadata address.
#ifndef BFILE_STORE_WEB_WEB_REGISTRY_H
#define BFILE_STORE_WEB_WEB_REGISTRY_H

#include "store/http/server_registry.h"
#include "store/web/web_location.h"
#include "store/web/web_settings.h"

#include <cstdint>

namespace bfile {

// One registered location, and the registrations of one scope.
using WebRegistration = Registration<WebLocation, WebServer>;
using WebRegistry = ServerRegistry<WebLocation, WebServer, web_location_beneath>;

// The registrations of the process, for every connection. Never destroyed.
WebRegistry &process_web_registry();

// Moves at every registration anywhere in the process; also the sequence of the newest.
inline std::uint64_t web_registry_generation() {
    return WebRegistry::generation();
}

} // namespace bfile

#endif // BFILE_STORE_WEB_WEB_REGISTRY_H
