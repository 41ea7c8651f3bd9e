// core.h - the inside of the BFILE extension, as the exported C surface and the test
// stand-ins of the extension see it.
//
// The extension is built in two layers: a static core (this header and the sources
// beside it) and a thin extern "C" surface (capi.cpp, entry.cpp) that forwards to it.
// Test stand-ins link the same core behind a surface of their own, so that they can
// change what one call or one SQL function gives while everything else stays real.
#ifndef BFILE_CORE_H
#define BFILE_CORE_H

#include "bfile.h"

#include <memory>

namespace bfile {

// The C interface, with exactly the contract documented in bfile.h.
namespace api {
int column_bfile(sqlite3_stmt *stmt, int col, sqlite3_bfile **out);
int file_exists(sqlite3_bfile *file, int *exists);
int open(sqlite3_bfile *file);
int is_open(sqlite3_bfile *file, int *open_flag);
int size(sqlite3_bfile *file, sqlite3_int64 *size);
int read(sqlite3_bfile *file, void *buf, int wanted, sqlite3_int64 offset, int *count);
int close(sqlite3_bfile *file);
int final(sqlite3_bfile *file);
int lock_roots(sqlite3 *db, int count, const char *const *roots);
int lock_mappings(sqlite3 *db);
const char *libversion();
} // namespace api

// A bHdl is (connection serial << 32) | sequence. The connection serial counts, from 1,
// the connections of the process that the extension was loaded into; the sequence counts,
// from 1, the files that BFILE_OPEN opened on that connection. So a bHdl is never reused in
// a process, one from another connection is told apart, and a stand-in can tell which
// open of its connection a bHdl came from.
inline unsigned handle_sequence(sqlite3_int64 bhdl) {
    return static_cast<unsigned>(static_cast<sqlite3_uint64>(bhdl) & 0xffffffffu);
}

// One SQL function of the extension.
using SqlFunc = void (*)(sqlite3_context *ctx, int argc, sqlite3_value **argv);
struct SqlFunction {
    const char *name;
    int arg_count;
    int flags; // SQLITE_UTF8 | SQLITE_DIRECTONLY, or SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS
    SqlFunc func;
};

// Decides, for each function about to be registered, what is registered under its name:
// the function itself, another implementation (which may call function.func with the
// same context), or nullptr to leave the name out.
using SqlFuncChooser = SqlFunc (*)(const SqlFunction &function);

// Loads the extension into db: creates BFILE_DIRECTORY if missing and registers the SQL
// functions, each as chooser picks (all of them as they are when chooser is null).
// Gives an SQLite result code; on failure *err (if err is not null) receives a message
// from sqlite3_mprintf, which the caller releases with sqlite3_free.
int load(sqlite3 *db, char **err, SqlFuncChooser chooser = nullptr);

class ConnectionState;

// Gives the state of db for a lock that must last as long as the connection: when the
// extension is not loaded into db, the state is made and BFILE_POLICY alone is registered
// to hold it. Throws std::bad_alloc, also when SQLite runs out of memory registering the
// function; gives null when it cannot be registered for another reason.
std::shared_ptr<ConnectionState> kept_state(sqlite3 *db);

} // namespace bfile

#endif // BFILE_CORE_H
