// s3_store.h - the object store: "s3://BUCKET/PREFIX/" directories, whose files are
// the objects of a bucket on a server that speaks the S3 API, reached as the host
// registered it (s3_registry.h).
//
// One store serves one connection: it keeps one client (one kept-alive HTTP session) per
// registration it has used, so the places and files of the connection share it, and a C
// handle that outlives the connection keeps its own. A place that keeps what it asks (the
// alias cache's) keeps the answers of its HEADs for at most kHeadAnswerAge, so the calls
// of one row ask the server once; the alias cache drops the place itself on every change
// of mapping. A directory that no registration serves is Offline and sends no request.
#ifndef BFILE_STORE_S3_S3_STORE_H
#define BFILE_STORE_S3_S3_STORE_H

#include "store/s3/s3_listing.h"
#include "store/s3/s3_registry.h"
#include "store/store.h"
#include "store/store_kind.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bfile {

// How long a place keeps what a HEAD answered.
constexpr std::chrono::seconds kHeadAnswerAge{1};

class S3Store final : public Store {
  public:
    // The store of a connection whose own registrations are connection (null for none).
    explicit S3Store(const S3Registry *connection) : connection_(connection) {}

    bool serves(std::string_view location) const override;
    std::shared_ptr<const Place> place(std::string location, const RootBounds &bounds,
                                       bool keep_open) const override;

    // From now on, the process's registrations made later are not used: the connection
    // locked its mappings, and the host decided where its requests go.
    void keep_process_registrations() {
        process_until_.store(s3_registry_generation(), std::memory_order_release);
    }

    // Adds the stores in force as BFILE_POLICY shows them: '{"location":"s3://photos/",
    // "endpoint":"http://127.0.0.1:7480","region":"us-east-1","credentials":"environment",
    // "max_list_entries":1000000,"max_object_size":5497558138880}', by location, the
    // connection's own where both scopes registered one; "credentials" is "environment",
    // "none", "inline" or "callback", never a secret. Throws std::bad_alloc.
    void describe(std::vector<DescribedStore> *stores) const;

    // The keys that a listing page asks for; tests ask for small pages.
    void set_list_page_keys(int keys) { list_page_keys_ = keys; }

  private:
    const S3Registry *connection_;
    std::atomic<std::uint64_t> process_until_{std::numeric_limits<std::uint64_t>::max()};
    int list_page_keys_ = kS3ListPageKeys;
    ServerClients<S3Endpoint, S3Client> clients_;
};

} // namespace bfile

#endif // BFILE_STORE_S3_S3_STORE_H
