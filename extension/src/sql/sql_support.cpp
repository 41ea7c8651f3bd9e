// sql_support.cpp - the helpers shared by the SQL functions (see sql_support.h).
#include "sql/sql_support.h"

#include "base/fitted_error.h"
#include "base/quoted_text.h"

#include <utility>

namespace bfile {

// SQLite calls this once for each registration, a failed one included, so every registration needs
// a StateRef of its own on the heap. Deleting it drops that function's reference to the
// connection's state.
void release_state(void *user_data) {
    std::unique_ptr<StateRef> owned(static_cast<StateRef *>(user_data));
}

void raise(sqlite3_context *ctx, const char *function, std::string_view cause) {
    std::string text(function);
    text.append(": ").append(cause);
    result_error(ctx, text);
}

void raise_answer(sqlite3_context *ctx, const char *function, CallKind kind, const Answer &answer,
                  const BfileRef &named) {
    // Running out of memory goes to SQLite as its own error, ahead of the message below, which
    // would itself need memory.
    if (answer.outcome == Outcome::NoMemory) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    raise(ctx, function,
          error_text(kind, answer, named.alias, quoted_file(named.alias, named.name)));
}

// Words the failure as one of reading, whatever function is named as the caller.
void raise_failed_read(sqlite3_context *ctx, const char *function, const ReadAheadFile &file,
                       const BfileRef &named) {
    raise_answer(ctx, function, CallKind::Read, file.failure(), named);
}

std::string described(sqlite3_value *value) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return "integer " + std::to_string(sqlite3_value_int64(value));
    case SQLITE_FLOAT: {
        char number[32];
        // The "!" keeps a decimal point in whole numbers, so 2.0 is shown as "real 2.0" and cannot
        // be taken for the integer 2.
        sqlite3_snprintf(sizeof number, number, "%!.15g", sqlite3_value_double(value));
        return std::string("real ") + number;
    }
    case SQLITE_TEXT: {
        // The text is fetched before its size, since fetching may convert the encoding and change
        // the byte count.
        const auto *chars = reinterpret_cast<const char *>(sqlite3_value_text(value));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
        return "text " + quoted(chars != nullptr ? std::string_view(chars, size) : "");
    }
    case SQLITE_BLOB: {
        const int size = sqlite3_value_bytes(value);
        return "blob of " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
    }
    default:
        return "NULL";
    }
}

// Converts nothing: 5 given as alias fails with "alias must be text (integer 5)". *text points
// into SQLite's own memory for value, so it must not be kept beyond the call.
bool text_arg(sqlite3_context *ctx, const char *function, const char *what, sqlite3_value *value,
              std::string_view *text) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        raise(ctx, function, std::string(what) + " must be text (" + described(value) + ")");
        return false;
    }
    const auto *chars = reinterpret_cast<const char *>(sqlite3_value_text(value));
    // The value is known to be text here, so null can only mean that memory ran out.
    if (chars == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return false;
    }
    *text = std::string_view(chars, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    return true;
}

// Unlike text_arg this lets SQLite convert: the text '12' is taken as 12, while 'abc' and the real
// 1.5 are refused.
bool converted_integer_arg(sqlite3_context *ctx, const char *function, const char *what,
                           sqlite3_value *value, sqlite3_int64 *number) {
    if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER) {
        raise(ctx, function, std::string(what) + " must be an integer (" + described(value) + ")");
        return false;
    }
    *number = sqlite3_value_int64(value);
    return true;
}

// Call it only once one of the two is known to be out of range: it sees the amount alone and
// blames the offset whenever that is 1 or more. With amount 0 and offset -1 the amount is named.
void raise_range_error(sqlite3_context *ctx, const char *function, sqlite3_int64 amount) {
    raise(ctx, function, amount < 1 ? "amount must be at least 1" : "offset must not be negative");
}

// Null leaves the result unset, for the caller to choose what NULL gives; Failed means the error
// is already raised.
BfileArg bfile_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value,
                   BfileRef *ref) {
    const char *problem = nullptr;
    switch (decode_bfile(value, ref, &problem)) {
    case Decoded::Null:
        return BfileArg::Null;
    case Decoded::NotBfile:
        raise(ctx, function,
              "argument 1 is not a BFILE value (" + described(value) +
                  "); make one with BFILE_NAME(alias, name)");
        return BfileArg::Failed;
    case Decoded::BadName:
        raise(ctx, function,
              "stored BFILE value " + quoted_file(ref->alias, ref->name) +
                  " is not valid: " + problem);
        return BfileArg::Failed;
    case Decoded::Bfile:
        break;
    }
    return BfileArg::Bfile;
}

// For callers that answer NULL with NULL: on false the result is already set and they only have to
// return.
bool bfile_value(sqlite3_context *ctx, const char *function, sqlite3_value *value, BfileRef *ref) {
    switch (bfile_arg(ctx, function, value, ref)) {
    case BfileArg::Null:
        sqlite3_result_null(ctx);
        return false;
    case BfileArg::Failed:
        return false;
    case BfileArg::Bfile:
        break;
    }
    return true;
}

ResolvedFile resolve_arg(sqlite3_context *ctx, const char *function, CallKind kind,
                         sqlite3_value *value) {
    ResolvedFile file;
    BfileRef ref;
    switch (bfile_arg(ctx, function, value, &ref)) {
    case BfileArg::Null:
        file.asked = Asked::Null;
        return file;
    case BfileArg::Failed:
        // The error is raised already, and asked keeps its initial value, which must not read as
        // Null or NotThere, or a caller would set a result over the error.
        return file;
    case BfileArg::Bfile:
        break;
    }
    file.named = ref;
    ResolvedAlias found = state_of(ctx).resolve(ref.alias);
    // Moved before settling, so from here on the answer is read from file, no longer from found.
    file.answer = std::move(found.answer);
    file.asked = settle(ctx, function, kind, file.answer, ref);
    if (file.asked == Asked::Value) {
        file.place = std::move(found.place);
        file.cached = found.cached;
        file.memory = found.memory;
        file.name.assign(ref.name);
        // Value can come without a place, as when BFILE_STATUS reports on an alias from the answer
        // alone; there is then no store to check the name against.
        if (const char *problem = file.place ? file.place->name_problem(file.name) : nullptr) {
            raise(ctx, function, "cannot use " + quoted_file(ref.alias, ref.name) + ": " + problem);
            file.asked = Asked::Settled;
        }
    }
    return file;
}

// The same outcome can be a value for one kind and an error for another. Only the error case sets
// a result; for Value and NotThere the caller still has to.
Asked settle(sqlite3_context *ctx, const char *function, CallKind kind, const Answer &answer,
             const BfileRef &named) {
    switch (verdict(kind, answer.outcome)) {
    case Verdict::Value:
        return Asked::Value;
    case Verdict::NotThere:
        return Asked::NotThere;
    case Verdict::Error:
        break;
    }
    raise_answer(ctx, function, kind, answer, named);
    return Asked::Settled;
}

} // namespace bfile
