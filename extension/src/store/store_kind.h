// store_kind.h - a kind of store (local directories, S3 buckets, ...): everything that the
// layers above the stores may ask of one, so that none of them names a kind.
//
// A kind knows its locations' syntax and canonical form, makes its own roots from a root's
// text (the local kind's roots are confine/'s own), reads the settings of a registration
// of its stores, takes their credentials, and counts its registrations' changes. What a
// kind keeps is kept per scope: the process's registrations, and a connection's; the
// store of a connection's scope reads both. The list of kinds is kinds.cpp.
#ifndef BFILE_STORE_STORE_KIND_H
#define BFILE_STORE_STORE_KIND_H

#include "confine/locked_roots.h"
#include "store/credentials.h"
#include "store/store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bfile {

// A store registered in force, as BFILE_POLICY shows it: its location, and the JSON object
// that describes it (never a secret).
using DescribedStore = std::pair<std::string, std::string>;

// What a kind keeps for one scope: the stores registered there and the store that serves
// the kind's locations. Safe from any thread.
class KindScope {
  public:
    virtual ~KindScope() = default;

    // The store that serves the kind's locations in this scope.
    virtual const Store &store() const = 0;

    // Registers the store that settings (a JSON object) describe for location (one that the
    // kind claims), replacing what location had; with take_secrets false a secret among
    // the settings is refused. Gives true, or false with *error the reason (never holding
    // a secret) and nothing changed. Throws std::bad_alloc.
    virtual bool register_store(std::string_view location, std::string_view settings,
                                bool take_secrets, std::string *error) = 0;

    // Gives the store registered for exactly location the credentials of source from now
    // on; false when none is. Throws std::bad_alloc.
    virtual bool set_credentials(std::string_view location,
                                 std::shared_ptr<CredentialSource> source) = 0;

    // From now on the process's registrations made later are not used here: the
    // connection locked its mappings.
    virtual void keep_process_registrations() = 0;

    // Adds the stores in force here to *stores. Throws std::bad_alloc.
    virtual void describe(std::vector<DescribedStore> *stores) const = 0;
};

// A kind lives as long as the process, and is never destroyed through this interface.
class StoreKind {
  public:
    // Tells whether location is written as one of this kind's, valid or not.
    virtual bool claims(std::string_view location) const = 0;

    // Gives nullptr when location (one that the kind claims) follows the kind's rules,
    // else the rule that it breaks (a static text).
    virtual const char *location_problem(std::string_view location) const = 0;

    // The forms that a registration's location takes, joined by " or " where there are
    // several ("http://HOST[:PORT]/[PREFIX/] or https://HOST[:PORT]/[PREFIX/]"), or null for
    // a kind that takes no registration.
    virtual const char *registered_form() const = 0;

    // Makes the root of text (a location that the kind claims) in *root; gives nullptr,
    // or the rule that text breaks (a static text). Throws std::bad_alloc.
    virtual const char *make_root(std::string_view text,
                                  std::shared_ptr<const KindRoot> *root) const = 0;

    // The process's scope. Never destroyed.
    virtual KindScope &process_scope() const = 0;

    // A new scope of a connection, which reads the process's too. Throws std::bad_alloc.
    virtual std::unique_ptr<KindScope> connection_scope() const = 0;

    // A number that moves at every change of the kind's registrations in the process.
    virtual std::uint64_t generation() const = 0;

  protected:
    ~StoreKind() = default;
};

} // namespace bfile

#endif // BFILE_STORE_STORE_KIND_H
