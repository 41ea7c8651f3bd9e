// sql_support.h - what every SQL function of the extension shares: the connection's state
// as user data, errors that name the function, argument checks, and the guard that keeps
// exceptions away from SQLite.
//
// Error texts name the function and the cause ("BFILE_READ: offset must not be
// negative"). Running out of memory raises SQLite's out-of-memory error.
#ifndef BFILE_SQL_SUPPORT_H
#define BFILE_SQL_SUPPORT_H

#include "connection_state.h"
#include "core.h"

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <new>
#include <string_view>

namespace bfile {

// Flags of the functions that touch the file system, BFILE_DIRECTORY or the policy: a
// view or trigger of an untrusted database cannot call them.
constexpr int kFileSystem = SQLITE_UTF8 | SQLITE_DIRECTONLY;
// Flags of the pure functions.
constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

// The state of the connection that the function runs on (its user data).
inline ConnectionState &state_of(sqlite3_context *ctx) {
    return **static_cast<std::shared_ptr<ConnectionState> *>(sqlite3_user_data(ctx));
}

// Raises "NAME: cause".
void raise(sqlite3_context *ctx, const char *function, std::string_view cause);

// Gives the text of a TEXT argument, or raises "NAME: WHAT must be text" and gives false.
bool text_arg(sqlite3_context *ctx, const char *function, const char *what, sqlite3_value *value,
              std::string_view *text);

// Gives an integer argument, or raises "NAME: WHAT must be an integer" and gives false.
bool integer_arg(sqlite3_context *ctx, const char *function, const char *what, sqlite3_value *value,
                 sqlite3_int64 *number);

// Raises "NAME: WHAT: " and the system's text for error (an errno value), or SQLite's
// out-of-memory error for ENOMEM.
void raise_file_error(sqlite3_context *ctx, const char *function, const char *what, int error);

// Raises "NAME: the directory of alias 'ALIAS' is outside the locked roots".
void raise_refused(sqlite3_context *ctx, const char *function, std::string_view alias);

// Wraps a function so that no exception reaches SQLite.
template <SqlFunc Body> void guarded(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    try {
        Body(ctx, argc, argv);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(ctx);
    } catch (const std::exception &error) {
        sqlite3_result_error(ctx, error.what(), -1);
    } catch (...) {
        sqlite3_result_error(ctx, "BFILE: unexpected internal error", -1);
    }
}

} // namespace bfile

#endif // BFILE_SQL_SUPPORT_H
