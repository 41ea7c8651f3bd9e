// fitted_error.cpp - error messages cut to fit the length limit (see fitted_error.h).
#include "base/fitted_error.h"

namespace bfile {

namespace {

// The length limit of db: the most bytes a message may have.
sqlite3_int64 length_limit(sqlite3 *db) {
    return sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
}

bool continues_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xc0U) == 0x80U;
}

} // namespace

std::size_t fitted_size(std::string_view text, sqlite3_int64 limit) {
    if (limit < 0 || static_cast<sqlite3_uint64>(limit) >= text.size()) {
        return text.size();
    }
    const auto room = static_cast<std::size_t>(limit);
    std::size_t size = room;
    while (size > 0 && continues_character(text[size])) {
        --size;
    }
    return size > 0 ? size : room;
}

void result_error(sqlite3_context *ctx, std::string_view text) noexcept {
    const std::size_t size = fitted_size(text, length_limit(sqlite3_context_db_handle(ctx)));
    sqlite3_result_error(ctx, text.data(), static_cast<int>(size));
}

int table_error(sqlite3_vtab *table, sqlite3 *db, const char *module, const char *cause) noexcept {
    sqlite3_free(table->zErrMsg);
    table->zErrMsg = sqlite3_mprintf("%s: %s", module, cause);
    if (table->zErrMsg == nullptr) {
        return SQLITE_NOMEM;
    }
    table->zErrMsg[fitted_size(table->zErrMsg, length_limit(db))] = '\0';
    return SQLITE_ERROR;
}

} // namespace bfile
