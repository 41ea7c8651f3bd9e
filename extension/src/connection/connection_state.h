// connection_state.h - what the extension keeps per connection, and the process-wide
// registry that finds it from a sqlite3 pointer.
//
// Every SQL function registered on a connection holds a shared_ptr to the connection's
// state as its user data, released by the function's destructor. So the state lives as
// long as the last of them: a function that the user overrides frees nothing the others
// use, loading the extension again reuses the same state (open bHdls stay valid), and
// when the connection closes the last release closes its open files. The registry holds
// only weak references, so the C interface can reach the state of a statement's
// connection without keeping it alive and never sees freed state.
//
// The state of a connection is used only under the connection's mutex (the SQL functions
// run while a statement steps; the C interface takes the mutex itself), so a connection
// shared by threads is safe; many connections may be used in many threads at once (the
// registry has its own mutex).
#ifndef BFILE_CONNECTION_STATE_H
#define BFILE_CONNECTION_STATE_H

#include "confine/policy.h"
#include "connection/alias_cache.h"
#include "connection/handle_table.h"
#include "content/mime_sniff.h"
#include "store/stores.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>

namespace bfile {

class ConnectionState {
  public:
    ConnectionState(sqlite3 *db, std::uint32_t serial) : db_(db), handles_(serial) {}
    ConnectionState(const ConnectionState &) = delete;
    ConnectionState &operator=(const ConnectionState &) = delete;
    // Removes the state from the registry; the open files close with the handle table.
    ~ConnectionState();

    sqlite3 *db() const { return db_; }
    AliasCache &aliases() { return aliases_; }
    HandleTable &handles() { return handles_; }
    // What the host locked on this connection (policy.h).
    Policy &policy() { return policy_; }

    // The stores that the host registered on this connection alone, of every kind, and
    // the stores that reach them and the process's.
    StoreScopes &stores() { return stores_; }

    // Resolves alias through the cache, within the roots in force.
    ResolvedAlias resolve(std::string_view alias) {
        return aliases_.lookup(db_, alias, policy_, stores_);
    }
    // libmagic with its database, loaded at the first BFILE_MIME of the connection, and the
    // connection's own choice of database (sqlite3_bfile_set_magic_database).
    MimeSniffer &mime() { return mime_; }

    // Whether a load registered the extension's functions on the connection, rather than
    // a C lock keeping state on a connection the extension is not loaded into.
    bool loaded() const { return loaded_; }
    void mark_loaded() { loaded_ = true; }
    // Whether the host let views and triggers use the functions that only read
    // (sqlite3_bfile_allow_in_schema): kept here, so that a later load registers them so
    // again. Nothing takes it back.
    bool schema_allowed() const { return schema_allowed_; }
    void allow_in_schema() { schema_allowed_ = true; }

  private:
    sqlite3 *db_;
    Policy policy_;
    StoreScopes stores_;
    AliasCache aliases_;
    HandleTable handles_;
    MimeSniffer mime_;
    bool loaded_ = false;
    bool schema_allowed_ = false;
};

// Gives the state of db, making and registering it when db has none. Throws
// std::bad_alloc.
std::shared_ptr<ConnectionState> attach_state(sqlite3 *db);

// Gives the state of db, or null when the extension is not loaded into db.
std::shared_ptr<ConnectionState> find_state(sqlite3 *db);

// Gives which open of db (from 1) gave bhdl, or 0 when bhdl is not open on db: how a
// stand-in of the extension tells the opens of a connection apart, whatever their bHdls.
// Call it where db's mutex is held (in an SQL function on db).
unsigned handle_sequence(sqlite3 *db, sqlite3_int64 bhdl);

} // namespace bfile

#endif // BFILE_CONNECTION_STATE_H
