// sql_support.cpp - the helpers shared by the SQL functions (see sql_support.h).
#include "sql_support.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace bfile {

void raise(sqlite3_context *ctx, const char *function, std::string_view cause) {
    std::string text(function);
    text.append(": ").append(cause);
    // SQLite copies the message before this call returns, so the local string may be destroyed
    // right after it.
    sqlite3_result_error(ctx, text.c_str(), static_cast<int>(text.size()));
}

bool text_arg(sqlite3_context *ctx, const char *function, const char *what, sqlite3_value *value,
              std::string_view *text) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        raise(ctx, function, std::string(what) + " must be text");
        return false;
    }
    // The text is fetched before its byte count: this call may convert the value to UTF-8, and
    // sqlite3_value_bytes then counts the converted form. Null for a value already known to be
    // TEXT means that memory ran out.
    auto chars = reinterpret_cast<const char *>(sqlite3_value_text(value));
    if (chars == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return false;
    }
    *text = std::string_view(chars, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    return true;
}

bool converted_integer_arg(sqlite3_context *ctx, const char *function, const char *what,
                           sqlite3_value *value, sqlite3_int64 *number) {
    // Text that reads as an integer passes, so '42' gives 42. 'abc', NULL, a blob and the REAL 4.0
    // do not, as only text is converted here.
    if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER) {
        raise(ctx, function, std::string(what) + " must be an integer");
        return false;
    }
    *number = sqlite3_value_int64(value);
    return true;
}

void raise_range_error(sqlite3_context *ctx, const char *function, sqlite3_int64 amount) {
    // read_range_args calls this only when one of the two is out of range, so an amount of at
    // least 1 proves that the offset is negative. With amount 0 and offset -1 the amount is
    // reported.
    raise(ctx, function, amount < 1 ? "amount must be at least 1" : "offset must not be negative");
}

void raise_file_error(sqlite3_context *ctx, const char *function, const char *what, int error) {
    if (error == ENOMEM) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    raise(ctx, function, std::string(what) + ": " + std::strerror(error));
}

void raise_refused(sqlite3_context *ctx, const char *function, std::string_view alias) {
    raise(ctx, function,
          "the directory of alias '" + std::string(alias) + "' is outside the locked roots");
}

BfileArg bfile_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value,
                   BfileRef *ref) {
    const char *problem = nullptr;
    // problem is read only for BadName, where it completes the error text.
    switch (decode_bfile(value, ref, &problem)) {
    case Decoded::Null:
        return BfileArg::Null;
    case Decoded::NotBfile:
        raise(ctx, function, "argument is not a BFILE value");
        return BfileArg::Failed;
    case Decoded::BadName:
        raise(ctx, function, std::string("stored BFILE value is not valid: ") + problem);
        return BfileArg::Failed;
    case Decoded::Bfile:
        break;
    }
    return BfileArg::Bfile;
}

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

ResolvedFile resolve_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value) {
    // The status starts as Failed, so each return after a raised error needs no assignment.
    ResolvedFile file;
    BfileRef ref;
    switch (bfile_arg(ctx, function, value, &ref)) {
    case BfileArg::Null:
        // No result is set for Null or Unmapped, because callers answer differently:
        // BFILE_FULLPATH gives NULL, BFILE_SIZE -1 and BFILE_OPEN 0.
        file.status = ResolvedFile::Null;
        return file;
    case BfileArg::Failed:
        return file;
    case BfileArg::Bfile:
        break;
    }
    ResolvedAlias found = state_of(ctx).resolve(ref.alias);
    switch (found.status) {
    case ResolvedAlias::Failed:
        raise(ctx, function, found.error);
        return file;
    case ResolvedAlias::Refused:
        raise_refused(ctx, function, ref.alias);
        return file;
    case ResolvedAlias::Unmapped:
        file.status = ResolvedFile::Unmapped;
        return file;
    case ResolvedAlias::Mapped:
        break;
    }
    file.status = ResolvedFile::Mapped;
    // Shared ownership keeps the directory alive for the caller even if the alias cache is cleared
    // meanwhile.
    file.directory = std::move(found.directory);
    // The name is copied because ref only points into the argument's value, while the result owns
    // its string.
    file.name.assign(ref.name);
    return file;
}

} // namespace bfile
