// sql_support.h - what every file of SQL functions shares: the connection's state from a
// function's context, argument checks that raise errors naming the function, the decoding
// and alias resolution of a BFILE argument, the guard that keeps exceptions from SQLite,
// and the registration flags.
//
// Error texts name the function and the cause ("BFILE_READ: offset must not be
// negative").
#ifndef BFILE_SQL_SUPPORT_H
#define BFILE_SQL_SUPPORT_H

#include "confined_open.h"
#include "connection_state.h"
#include "core.h"
#include "value.h"

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace bfile {

// The user data of every SQL function of the extension (see sql_functions.h).
using StateRef = std::shared_ptr<ConnectionState>;

// The state of the connection that ctx's function was registered on.
inline ConnectionState &state_of(sqlite3_context *ctx) {
    return **static_cast<StateRef *>(sqlite3_user_data(ctx));
}

// Raises "FUNCTION: cause".
void raise(sqlite3_context *ctx, const char *function, std::string_view cause);

// Gives the text of a TEXT argument in *text (pointing into value), or raises "FUNCTION:
// WHAT must be text" and gives false.
bool text_arg(sqlite3_context *ctx, const char *function, const char *what, sqlite3_value *value,
              std::string_view *text);

// The slow path of integer_arg: a value that is not a bound integer.
[[gnu::cold, gnu::noinline]] bool converted_integer_arg(sqlite3_context *ctx, const char *function,
                                                        const char *what, sqlite3_value *value,
                                                        sqlite3_int64 *number);

// Gives an integer argument in *number, or raises "FUNCTION: WHAT must be an integer" and
// gives false.
inline bool integer_arg(sqlite3_context *ctx, const char *function, const char *what,
                        sqlite3_value *value, sqlite3_int64 *number) {
    // Bound integers, the usual case, skip the numeric conversion that text would need.
    if (sqlite3_value_type(value) == SQLITE_INTEGER) {
        *number = sqlite3_value_int64(value);
        return true;
    }
    return converted_integer_arg(ctx, function, what, value, number);
}

// Raises the error of a read's range that read_range_args refused.
[[gnu::cold, gnu::noinline]] void raise_range_error(sqlite3_context *ctx, const char *function,
                                                    sqlite3_int64 amount);

// Gives the amount (at least 1) and offset (not negative) arguments of a read, or raises
// "FUNCTION: amount must be at least 1" or "FUNCTION: offset must not be negative" (or that
// either is not an integer) and gives false.
inline bool read_range_args(sqlite3_context *ctx, const char *function, sqlite3_value *amount_value,
                            sqlite3_value *offset_value, sqlite3_int64 *amount,
                            sqlite3_int64 *offset) {
    if (!integer_arg(ctx, function, "amount", amount_value, amount) ||
        !integer_arg(ctx, function, "offset", offset_value, offset)) {
        return false;
    }
    if (*amount >= 1 && *offset >= 0) {
        return true;
    }
    raise_range_error(ctx, function, *amount);
    return false;
}

// Raises "FUNCTION: WHAT: " and the system's text for error (an errno value), or SQLite's
// out-of-memory error for ENOMEM.
void raise_file_error(sqlite3_context *ctx, const char *function, const char *what, int error);

// Raises "FUNCTION: the directory of alias 'ALIAS' is outside the locked roots".
void raise_refused(sqlite3_context *ctx, const char *function, std::string_view alias);

// What a BFILE argument held.
enum class BfileArg {
    Null,   // SQL NULL
    Bfile,  // a valid BFILE value
    Failed, // anything else: an error was raised
};

// Decodes a BFILE argument into *ref (pointing into value). Raises "FUNCTION: argument is
// not a BFILE value" or "FUNCTION: stored BFILE value is not valid: ..." and gives Failed
// for anything but NULL and a valid value.
BfileArg bfile_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value, BfileRef *ref);

// Decodes a BFILE argument into *ref as bfile_arg does. Gives true for a valid value;
// false when the call's result is settled: NULL given for NULL, or an error raised.
bool bfile_value(sqlite3_context *ctx, const char *function, sqlite3_value *value, BfileRef *ref);

// The file that a BFILE argument names, its alias resolved.
struct ResolvedFile {
    enum Status { Null, Unmapped, Mapped, Failed } status = Failed;
    std::shared_ptr<const Directory> directory; // for Mapped
    std::string name;
};

// Decodes a BFILE argument and resolves its alias through the connection's alias cache,
// within the locked roots. Failed means an error was raised (also for an alias whose
// directory lies outside the roots). Throws std::bad_alloc.
ResolvedFile resolve_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value);

// Wraps a function so that no exception reaches SQLite: running out of memory raises
// SQLite's out-of-memory error.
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

// The flags of a function that touches the file system, BFILE_DIRECTORY or the policy (no
// view or trigger may call it), and of a pure one.
constexpr int kFileSystem = SQLITE_UTF8 | SQLITE_DIRECTONLY;
constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

} // namespace bfile

#endif // BFILE_SQL_SUPPORT_H
