// value_functions.cpp - BFILE_NAME, BFILE_ALIAS, BFILE_FILENAME and BFILE_VERSION: values
// and names, told from their arguments alone.
#include "sql/functions.h"
#include "sql/guarded_function.h"

#include "base/names.h"
#include "base/value.h"
#include "sql/sql_support.h"

#include "bfile.h"

#include <string>
#include <string_view>

namespace bfile {

namespace {

// The body of BFILE_ALIAS and BFILE_FILENAME: the alias, or the file name, of a BFILE
// value as text; NULL for NULL.
void value_part(sqlite3_context *ctx, sqlite3_value *value, const char *function, bool alias) {
    BfileRef ref;
    if (!bfile_value(ctx, function, value, &ref)) {
        return;
    }
    const std::string_view part = alias ? ref.alias : ref.name;
    sqlite3_result_text64(ctx, part.data(), part.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

// BFILE_NAME(alias, file): the BFILE value naming file under alias; NULL if either is.
void bfile_name(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_NAME";
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    BfileRef ref;
    if (!text_arg(ctx, kName, "alias", argv[0], &ref.alias) ||
        !text_arg(ctx, kName, "file name", argv[1], &ref.name)) {
        return;
    }
    const char *problem = alias_problem(ref.alias);
    if (problem == nullptr) {
        problem = file_name_problem(ref.name);
    }
    if (problem != nullptr) {
        raise(ctx, kName, problem);
        return;
    }
    std::string stored = encode_bfile(ref);
    sqlite3_result_blob64(ctx, stored.data(), stored.size(), SQLITE_TRANSIENT);
}

void bfile_alias(sqlite3_context *ctx, int, sqlite3_value **argv) {
    value_part(ctx, argv[0], "BFILE_ALIAS", true);
}

void bfile_filename(sqlite3_context *ctx, int, sqlite3_value **argv) {
    value_part(ctx, argv[0], "BFILE_FILENAME", false);
}

// BFILE_VERSION(): the version text of the library, the one string BFILE_VERSION of the
// bfile.h it was built with, as sqlite3_bfile_libversion gives it too.
void bfile_version(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_text(ctx, BFILE_VERSION, -1, SQLITE_STATIC);
}

// The guarded entry points that the registry registers.
template void guarded_function<bfile_name>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_alias>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_filename>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_version>(sqlite3_context *, int, sqlite3_value **);

} // namespace bfile
