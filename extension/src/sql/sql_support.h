// sql_support.h - what every SQL function shares: the connection's state from a function's
// context, argument checks that raise errors naming the function, the decoding and alias
// resolution of a BFILE argument, and errors raised for answers (connection/call_results.h).
//
// Error texts name the function and the cause ("BFILE_READ: offset must not be
// negative"), and the file as 'ALIAS/name' or the value that was refused, each shown by
// base/quoted_text.h.
#ifndef BFILE_SQL_SQL_SUPPORT_H
#define BFILE_SQL_SQL_SUPPORT_H

#include "base/value.h"
#include "connection/call_results.h"
#include "connection/connection_state.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace bfile {

// The user data of every SQL function of the extension and of BFILE_LIST, released by
// release_state.
using StateRef = std::shared_ptr<ConnectionState>;

// The destructor of a function's user data.
void release_state(void *user_data);

// The state of the connection that ctx's function was registered on.
inline ConnectionState &state_of(sqlite3_context *ctx) {
    return **static_cast<StateRef *>(sqlite3_user_data(ctx));
}

// Raises "FUNCTION: cause", cut to fit the connection's length limit (base/fitted_error.h).
void raise(sqlite3_context *ctx, const char *function, std::string_view cause);

// Raises the error that a call of kind gives for answer about the file that named names
// (call_results.h): SQLite's out-of-memory error for NoMemory, else "FUNCTION: " and its
// text.
void raise_answer(sqlite3_context *ctx, const char *function, CallKind kind, const Answer &answer,
                  const BfileRef &named);

// Raises "FUNCTION: cannot read 'ALIAS/name': " and why the last read of file, the file
// that named names, failed.
[[gnu::cold, gnu::noinline]] void raise_failed_read(sqlite3_context *ctx, const char *function,
                                                    const ReadAheadFile &file,
                                                    const BfileRef &named);

// Gives what value is, for a message about an argument of the wrong kind: "NULL",
// "integer 42", "real 1.5", "text 'photos/a.jpg'" (quoted) or "blob of 5 bytes". Throws
// std::bad_alloc.
std::string described(sqlite3_value *value);

// Gives the text of a TEXT argument in *text (pointing into value), or raises "FUNCTION:
// WHAT must be text (what it is)" and gives false.
bool text_arg(sqlite3_context *ctx, const char *function, const char *what, sqlite3_value *value,
              std::string_view *text);

// The slow path of integer_arg: a value that is not a bound integer.
[[gnu::cold, gnu::noinline]] bool converted_integer_arg(sqlite3_context *ctx, const char *function,
                                                        const char *what, sqlite3_value *value,
                                                        sqlite3_int64 *number);

// Gives an integer argument in *number, or raises "FUNCTION: WHAT must be an integer (what
// it is)" and gives false.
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

// What a BFILE argument held.
enum class BfileArg {
    Null,   // SQL NULL
    Bfile,  // a valid BFILE value
    Failed, // anything else: an error was raised
};

// Decodes a BFILE argument, the first of every function that takes one, into *ref
// (pointing into value). Raises "FUNCTION: argument 1 is not a BFILE value (what it is);
// make one with BFILE_NAME(alias, name)" or "FUNCTION: stored BFILE value 'ALIAS/name' is
// not valid: ..." and gives Failed for anything but NULL and a valid value.
BfileArg bfile_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value, BfileRef *ref);

// Decodes a BFILE argument into *ref as bfile_arg does. Gives true for a valid value;
// false when the call's result is settled: NULL given for NULL, or an error raised.
bool bfile_value(sqlite3_context *ctx, const char *function, sqlite3_value *value, BfileRef *ref);

// What a call made of a BFILE argument, or of what its place answered.
enum class Asked {
    Value,    // the call gives its value
    Null,     // the argument is NULL
    NotThere, // the call gives what it gives for a missing file
    Settled,  // an error was raised
};

// The file that a BFILE argument names, its alias resolved. With asked Value, place holds
// the alias's place; or, without one, the call's verdict on the alias's answer is Value
// (BFILE_STATUS's 'unmapped', 'refused').
struct ResolvedFile {
    Asked asked = Asked::Settled;
    Answer answer; // of the alias's resolution
    std::shared_ptr<const Place> place;
    bool cached = false;           // as ResolvedAlias::cached (alias_cache.h)
    PlaceMemory *memory = nullptr; // as ResolvedAlias::memory
    BfileRef named;                // pointing into the argument
    std::string name;
};

// Decodes a BFILE argument and resolves its alias through the connection's alias cache,
// within the locked roots, raising the error that a call of kind gives for an alias that
// does not resolve. Throws std::bad_alloc.
ResolvedFile resolve_arg(sqlite3_context *ctx, const char *function, CallKind kind,
                         sqlite3_value *value);

// What a call of kind makes of answer about the file that named names: its verdict, after
// raising the error for one that fails.
Asked settle(sqlite3_context *ctx, const char *function, CallKind kind, const Answer &answer,
             const BfileRef &named);

// Asks the place of file (resolved, with a place) with ask(place, name, memory), which
// gives an Answer, through what the alias cache keeps of the place (the local store's open
// subdirectories). When the process ran short of descriptors, which the cache holds many
// of, the connection's cache is dropped and the place asked once more, keeping nothing.
// Throws std::bad_alloc.
template <typename Ask>
Answer ask_through_cache(sqlite3_context *ctx, const ResolvedFile &file, Ask &&ask) {
    Answer answer = ask(*file.place, file.name, file.memory);
    if (answer.outcome == Outcome::Exhausted && file.cached) {
        state_of(ctx).aliases().clear(); // and with it file.memory
        answer = ask(*file.place, file.name, nullptr);
    }
    return answer;
}

// Resolves a BFILE argument for a call of kind and asks its place as ask_through_cache
// does. With asked Value, *named (if not null) names the file, pointing into value. Throws
// std::bad_alloc.
template <typename Ask>
Asked ask_arg(sqlite3_context *ctx, const char *function, CallKind kind, sqlite3_value *value,
              Ask &&ask, BfileRef *named = nullptr) {
    ResolvedFile file = resolve_arg(ctx, function, kind, value);
    if (file.asked != Asked::Value) {
        return file.asked;
    }
    if (named != nullptr) {
        *named = file.named;
    }
    return settle(ctx, function, kind, ask_through_cache(ctx, file, std::forward<Ask>(ask)),
                  file.named);
}

// How a caller reads the file it opens.
enum class Reading {
    Later,     // at offsets of its own, perhaps never (BFILE_OPEN)
    FromStart, // from the start, at once (BFILE_SHA256, BFILE_MIME)
    Whole,     // all of it, at once (BFILE_CONTENT)
};

// Opens the file that a BFILE argument names for reading, giving it in *file, its alias and
// name in *named (pointing into value) and what it was when it opened in *info (if not
// null), for reading it as reading says (Place::open_to_read), through the subdirectories
// kept as ask_arg says. Throws std::bad_alloc.
inline Asked open_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value,
                      std::unique_ptr<RandomAccessFile> *file, BfileRef *named,
                      FileInfo *info = nullptr, Reading reading = Reading::Later) {
    return ask_arg(
        ctx, function, CallKind::Open, value,
        [&](const Place &place, const std::string &name, PlaceMemory *memory) {
            return reading == Reading::Later
                       ? place.open(name, file, info, memory)
                       : place.open_to_read(name, file, info, reading == Reading::Whole, memory);
        },
        named);
}

} // namespace bfile

#endif // BFILE_SQL_SQL_SUPPORT_H
