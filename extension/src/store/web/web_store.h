// web_store.h - read-only web folders: "http(s)://HOST[:PORT]/PREFIX/" directories, whose
// files are what a web server serves beneath that URL, reached as the host registered it
// (web_registry.h).
//
// One store serves one connection: it keeps one client (one kept-alive HTTP session) per
// registration it has used, shared by the places and files of the connection. Every
// look-up, status and open asks the server with a HEAD; a folder cannot be listed. A
// directory that no registration serves is Offline and sends no request.
#ifndef BFILE_STORE_WEB_WEB_STORE_H
#define BFILE_STORE_WEB_WEB_STORE_H

#include "store/store.h"
#include "store/store_kind.h"
#include "store/web/web_client.h"
#include "store/web/web_registry.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace bfile {

class WebStore final : public Store {
  public:
    // The store of a connection whose own registrations are connection (null for none).
    explicit WebStore(const WebRegistry *connection) : connection_(connection) {}

    bool serves(std::string_view location) const override;
    std::shared_ptr<const Place> place(std::string location, const RootBounds &bounds,
                                       bool keep_open) const override;

    // From now on, the process's registrations made later are not used.
    void keep_process_registrations() {
        process_until_.store(web_registry_generation(), std::memory_order_release);
    }

    // Adds the web folders in force as BFILE_POLICY shows them:
    // '{"location":"https://files.example.com/pub/","credentials":"none",
    // "connect_timeout_ms":5000,"request_timeout_ms":30000,"retries":3,
    // "whole_file_max_bytes":16777216}', with "ca_file" when one is given; the
    // connection's own where both scopes registered one location; "credentials" is "none"
    // or "callback", never a token. Throws std::bad_alloc.
    void describe(std::vector<DescribedStore> *stores) const;

  private:
    const WebRegistry *connection_;
    std::atomic<std::uint64_t> process_until_{std::numeric_limits<std::uint64_t>::max()};
    ServerClients<WebServer, WebClient> clients_;
};

} // namespace bfile

#endif // BFILE_STORE_WEB_WEB_STORE_H
