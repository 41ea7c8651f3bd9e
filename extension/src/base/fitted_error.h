// fitted_error.h - error messages that reach the user whole, or cut, but never lost.
//
// SQLite keeps a message only when it fits the connection's SQLITE_LIMIT_LENGTH: a longer
// one is dropped on its way to sqlite3_errmsg, which then shows an empty text or a
// generic one. So every message the extension raises is cut to the limit first, at a
// UTF-8 character boundary.
#ifndef BFILE_BASE_FITTED_ERROR_H
#define BFILE_BASE_FITTED_ERROR_H

#include <sqlite3.h>

#include <cstddef>
#include <string_view>

namespace bfile {

// The bytes of text that fit within limit (a negative one: no limit): all of it when it
// fits, else the longest prefix that ends before a character's first byte. Never 0 for a
// text that is not empty and a limit of at least 1: a prefix that no boundary ends (bytes
// that are not UTF-8) is cut at the limit itself.
std::size_t fitted_size(std::string_view text, sqlite3_int64 limit);

// Sets text, cut to fit db's length limit, as ctx's error. Throws nothing.
void result_error(sqlite3_context *ctx, std::string_view text) noexcept;

// Sets "MODULE: cause", cut to fit db's length limit, as the message of table, a virtual
// table of db. Gives SQLITE_ERROR, or SQLITE_NOMEM when the message cannot be made.
// Throws nothing.
int table_error(sqlite3_vtab *table, sqlite3 *db, const char *module, const char *cause) noexcept;

} // namespace bfile

#endif // BFILE_BASE_FITTED_ERROR_H
