// guard.h - keeps exceptions out of SQLite and out of C callers: runs a body and turns what
// escapes it into an SQLite result code, with one adapter each for SQL functions,
// virtual-table methods and C calls.
//
// Running out of memory (std::bad_alloc) is SQLite's out-of-memory error everywhere; any
// other exception is an error whose text is the exception's, or "unexpected internal
// error" for one that is not a std::exception; either cut to fit the connection's length
// limit (fitted_error.h).
#ifndef BFILE_BASE_GUARD_H
#define BFILE_BASE_GUARD_H

#include "base/fitted_error.h"

#include <sqlite3.h>

#include <exception>
#include <new>

namespace bfile {

// Runs body, which gives an SQLite result code. For an escaping exception gives
// SQLITE_NOMEM (std::bad_alloc), or what other gives for its text (nullptr when the
// exception is not a std::exception); other must not throw.
template <typename Body, typename Other> int guarded(Body &&body, Other &&other) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM;
    } catch (const std::exception &error) {
        return other(error.what());
    } catch (...) {
        return other(nullptr);
    }
}

// A C call: SQLITE_NOMEM or SQLITE_ERROR for an escaping exception.
template <typename Body> int guarded_call(Body &&body) noexcept {
    return guarded(body, [](const char *) { return SQLITE_ERROR; });
}

// An SQL function's body (giving nothing): an escaping exception becomes ctx's error,
// prefixed with who (such as "BFILE" or "BFILE_LIST") when it is not a std::exception.
template <typename Body>
void guarded_result(sqlite3_context *ctx, const char *who, Body &&body) noexcept {
    const int rc = guarded(
        [&] {
            body();
            return SQLITE_OK;
        },
        [&](const char *what) {
            if (what != nullptr) {
                result_error(ctx, what);
            } else {
                char *text = sqlite3_mprintf("%s: unexpected internal error", who);
                result_error(ctx, text != nullptr ? text : "unexpected internal error");
                sqlite3_free(text);
            }
            return SQLITE_ERROR;
        });
    if (rc == SQLITE_NOMEM) {
        sqlite3_result_error_nomem(ctx);
    }
}

// A method of a virtual table of module on db: an escaping exception becomes the table's
// message "MODULE: text" and SQLITE_ERROR (SQLITE_NOMEM when even the message cannot be
// made).
template <typename Body>
int guarded_method(sqlite3_vtab *table, sqlite3 *db, const char *module, Body &&body) noexcept {
    return guarded(body, [&](const char *what) {
        return table_error(table, db, module, what != nullptr ? what : "unexpected internal error");
    });
}

} // namespace bfile

#endif // BFILE_BASE_GUARD_H
