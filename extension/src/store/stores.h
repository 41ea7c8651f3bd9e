// stores.h - the stores of every kind together (store/kinds.h): which store serves a
// location, whether a directory follows the rules of its kind, the roots of the kinds, the
// registrations of the process and of each connection, and the number that moves when one
// changes.
//
// A location is served by a connection's own store of the kind that claims it, else by a
// store added to the process (newest first), else by the process's store of that kind
// (where no connection's is at hand), else by the local store, which serves every location
// that no other one does.
#ifndef BFILE_STORE_STORES_H
#define BFILE_STORE_STORES_H

#include "store/store.h"
#include "store/store_kind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bfile {

// A scope of every kind: the process's (process_stores()) or one connection's. Safe from
// any thread.
class StoreScopes {
  public:
    // A connection's scopes: a new one of every kind. Throws std::bad_alloc.
    StoreScopes();
    StoreScopes(const StoreScopes &) = delete;
    StoreScopes &operator=(const StoreScopes &) = delete;

    // Registers the store that settings describe for location in the scope of the kind
    // that claims it (KindScope::register_store); when no kind that takes registrations
    // claims it, false with *error "the location must be s3://BUCKET/[PREFIX/],
    // http://HOST[:PORT]/[PREFIX/] or https://HOST[:PORT]/[PREFIX/]" (every such kind's
    // forms, in the order of the kinds). Throws std::bad_alloc.
    bool register_store(std::string_view location, std::string_view settings, bool take_secrets,
                        std::string *error);

    // Gives the store registered for location the credentials of source
    // (KindScope::set_credentials); false when none is. Throws std::bad_alloc.
    bool set_credentials(std::string_view location, std::shared_ptr<CredentialSource> source);

    // KindScope::keep_process_registrations, of every kind.
    void keep_process_registrations();

    // The stores in force, as the member that BFILE_POLICY adds: ',"stores":[...]', by
    // location (KindScope::describe). Throws std::bad_alloc.
    std::string describe() const;

    // The scope of kind.
    KindScope &scope_of(const StoreKind &kind);

  private:
    friend StoreScopes &process_stores();
    friend const Store &store_for(std::string_view, const StoreScopes *);
    struct ProcessScopes {};
    explicit StoreScopes(ProcessScopes);

    // A connection's own; none for the process's, which every kind keeps itself.
    std::vector<std::unique_ptr<KindScope>> owned_;
    std::vector<KindScope *> scopes_; // one a kind, in the order of store_kinds()
};

// The scopes of the process. Never destroyed.
StoreScopes &process_stores();

// Gives the store that serves location: a store of connection first, when it is not null
// and one of its kinds claims location. Safe from any thread.
const Store &store_for(std::string_view location, const StoreScopes *connection = nullptr);

// Adds store for every connection of the process, ahead of those added before; it stays
// for the life of the process. Safe from any thread. Throws std::bad_alloc.
void add_store(std::shared_ptr<const Store> store);

// Gives nullptr when dir is an acceptable directory (base/names.h) that follows the rules
// of the kind that claims it (StoreKind::location_problem), else the rule it breaks (a
// static text).
const char *location_problem(std::string_view dir);

// What makes the roots of the kinds that are not local, for Policy::lock_roots.
const KindRootMaker &kind_roots();

// Moves at every change of any kind's registrations in the process.
std::uint64_t stores_generation();

} // namespace bfile

#endif // BFILE_STORE_STORES_H
