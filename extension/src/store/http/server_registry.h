// server_registry.h - the servers that a host registered for the locations of a kind on a
// server (S3 buckets, web folders): which settings serve each location, for one connection
// or for the whole process, and the one client a store keeps for each.
//
// Only the host decides where requests go: a database names locations, never servers, so
// a location that no registration lies above sends no request at all. Registering a
// location again replaces what it had; the longest registered location that a directory
// lies beneath serves it, a connection's before the process's for the same location. Every
// change anywhere moves the registry's generation(), so that places resolved under the
// old registrations are dropped.
//
// Location is a kind's parsed location, with a prefix (its length orders them) and its
// canonical text(); Server what a registration holds, with a `credentials` member that
// set_credentials replaces; Beneath tells whether a location lies beneath another.
#ifndef BFILE_STORE_HTTP_SERVER_REGISTRY_H
#define BFILE_STORE_HTTP_SERVER_REGISTRY_H

#include "store/credentials.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace bfile {

// One registered location.
template <typename Location, typename Server> struct Registration {
    Location location;
    std::shared_ptr<const Server> server; // null: none registered
    std::uint64_t sequence = 0;           // of the change that made it, across the process
};

// The registrations of one scope. Safe from any thread.
template <typename Location, typename Server, bool (*Beneath)(const Location &, const Location &)>
class ServerRegistry {
  public:
    using Entry = Registration<Location, Server>;

    // Registers server for location, replacing what location had. Throws std::bad_alloc.
    void add(const Location &location, std::shared_ptr<const Server> server) {
        std::lock_guard<std::mutex> guard(mutex_);
        Entry registration{location, std::move(server), next_sequence()};
        if (Entry *same = find(location)) {
            *same = std::move(registration);
        } else {
            registrations_.push_back(std::move(registration));
        }
    }

    // Gives location's registration the credentials of source from now on; false when
    // location is not registered here. Throws std::bad_alloc.
    bool set_credentials(const Location &location, std::shared_ptr<CredentialSource> source) {
        std::lock_guard<std::mutex> guard(mutex_);
        Entry *registration = find(location);
        if (registration == nullptr) {
            return false;
        }
        Server changed = *registration->server;
        changed.credentials.swap(source);
        registration->server = std::make_shared<const Server>(std::move(changed));
        registration->sequence = next_sequence();
        return true;
    }

    // The registration of the longest location that location lies beneath, made no later
    // than sequence `until`, or none (a null server).
    Entry serving(const Location &location, std::uint64_t until) const {
        std::lock_guard<std::mutex> guard(mutex_);
        const Entry *best = nullptr;
        for (const Entry &registration : registrations_) {
            if (registration.sequence <= until && Beneath(location, registration.location) &&
                (best == nullptr ||
                 registration.location.prefix.size() > best->location.prefix.size())) {
                best = &registration;
            }
        }
        return best != nullptr ? *best : Entry();
    }

    // Every registration, by location. Throws std::bad_alloc.
    std::vector<Entry> all() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Entry> all = registrations_;
        sort_by_location(&all);
        return all;
    }

    // Moves at every registration of this registry's kind anywhere in the process; also the
    // sequence of the newest.
    static std::uint64_t generation() { return counter().load(std::memory_order_acquire); }

    // The registration that serves location for a store of a connection whose own
    // registrations are connection (null for none), the process's made no later than
    // process_until: the longer location of the two, the connection's for the same one.
    static Entry serving_in(const ServerRegistry *connection, const ServerRegistry &process,
                            std::uint64_t process_until, const Location &location) {
        Entry registration;
        if (connection != nullptr) {
            registration = connection->serving(location, std::numeric_limits<std::uint64_t>::max());
        }
        Entry other = process.serving(location, process_until);
        if (!registration.server ||
            (other.server && other.location.prefix.size() > registration.location.prefix.size())) {
            registration = std::move(other);
        }
        return registration;
    }

    // The registrations in force for such a store, by location: the connection's own, and
    // the process's made no later than process_until at locations it has none of. Throws
    // std::bad_alloc.
    static std::vector<Entry> in_force(const ServerRegistry *connection,
                                       const ServerRegistry &process, std::uint64_t process_until) {
        std::vector<Entry> all;
        if (connection != nullptr) {
            all = connection->all();
        }
        for (Entry &registration : process.all()) {
            const auto text = registration.location.text();
            const bool shadowed = std::any_of(all.begin(), all.end(), [&](const Entry &own) {
                return own.location.text() == text;
            });
            if (registration.sequence <= process_until && !shadowed) {
                all.push_back(std::move(registration));
            }
        }
        sort_by_location(&all);
        return all;
    }

  private:
    static std::atomic<std::uint64_t> &counter() {
        static std::atomic<std::uint64_t> count{0};
        return count;
    }

    static std::uint64_t next_sequence() {
        return counter().fetch_add(1, std::memory_order_acq_rel) + 1;
    }

    static void sort_by_location(std::vector<Entry> *entries) {
        std::sort(entries->begin(), entries->end(), [](const Entry &a, const Entry &b) {
            return a.location.text() < b.location.text();
        });
    }

    // The registration of exactly location, or null. Call it under mutex_.
    Entry *find(const Location &location) {
        const auto text = location.text();
        for (Entry &registration : registrations_) {
            if (registration.location.text() == text) {
                return &registration;
            }
        }
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<Entry> registrations_;
};

// The one client that a store keeps for each registered server it has used, made at its
// first use, shared by the places and files of a connection. Safe from any thread.
template <typename Server, typename Client> class ServerClients {
  public:
    // The client of server. Throws std::bad_alloc.
    std::shared_ptr<Client> client_for(const std::shared_ptr<const Server> &server) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto &[known, client] : clients_) {
            if (known == server) {
                return client;
            }
        }
        // A replaced registration's client goes once nothing else uses its server.
        clients_.erase(
            std::remove_if(clients_.begin(), clients_.end(),
                           [](const auto &entry) { return entry.first.use_count() == 1; }),
            clients_.end());
        auto client = std::make_shared<Client>(server);
        clients_.emplace_back(server, client);
        return client;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::shared_ptr<const Server>, std::shared_ptr<Client>>> clients_;
};

} // namespace bfile

#endif // BFILE_STORE_HTTP_SERVER_REGISTRY_H
