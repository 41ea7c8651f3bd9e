// registry.cpp - the table of every SQL function, and their registration (see
// registry.h).
#include "sql/registry.h"

#include "base/guard.h"
#include "sql/functions.h"
#include "sql/list_vtab.h"
#include "sql/sql_support.h"

namespace bfile {

namespace {

// Wraps a body so that no exception reaches SQLite.
template <SqlFunc Body>
void guarded_function(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    guarded_result(ctx, "BFILE", [&] { Body(ctx, argc, argv); });
}

template <SqlFunc Body>
constexpr SqlFunction function(const char *name, int arg_count, FunctionKind kind) {
    return SqlFunction{name, arg_count, kind, flags_of(kind), guarded_function<Body>};
}

using K = FunctionKind;

constexpr SqlFunction kPolicy = function<bfile_policy>("BFILE_POLICY", 0, K::ReadsFiles);

const SqlFunction kFunctions[] = {
    function<bfile_name>("BFILE_NAME", 2, K::Pure),
    function<bfile_fullpath>("BFILE_FULLPATH", 1, K::ReadsFiles),
    function<bfile_create_directory>("BFILE_CREATE_DIRECTORY", 2, K::ReadsFiles),
    function<bfile_replace_directory>("BFILE_REPLACE_DIRECTORY", 2, K::ReadsFiles),
    function<bfile_size>("BFILE_SIZE", 1, K::ReadsFiles),
    function<bfile_open>("BFILE_OPEN", 1, K::ReadsFiles),
    function<bfile_read>("BFILE_READ", 3, K::ReadsFiles),
    function<bfile_close>("BFILE_CLOSE", 1, K::ReadsFiles),
    function<bfile_version>("BFILE_VERSION", 0, K::Pure),
    function<bfile_lock_roots>("BFILE_LOCK_ROOTS", -1, K::ChangesState),
    function<bfile_lock_mappings>("BFILE_LOCK_MAPPINGS", 0, K::ChangesState),
    kPolicy,
    function<bfile_close_all>("BFILE_CLOSE_ALL", 0, K::ChangesState),
    function<bfile_status>("BFILE_STATUS", 1, K::ReadsFiles),
    function<bfile_exists>("BFILE_EXISTS", 1, K::ReadsFiles),
    function<bfile_mtime>("BFILE_MTIME", 1, K::ReadsFiles),
    function<bfile_alias>("BFILE_ALIAS", 1, K::Pure),
    function<bfile_filename>("BFILE_FILENAME", 1, K::Pure),
    function<bfile_content>("BFILE_CONTENT", 1, K::ReadsFiles),
    function<bfile_content>("BFILE_CONTENT", 3, K::ReadsFiles),
    function<bfile_sha256>("BFILE_SHA256", 1, K::ReadsFiles),
    function<bfile_mime>("BFILE_MIME", 1, K::ReadsFiles),
};

// BFILE_LIST, the table-valued function that comes last in the reference.
constexpr FunctionKind kListKind = K::ReadsFiles;

// Registers function as impl on db with a reference to state. Gives an SQLite code.
int register_function(sqlite3 *db, const SqlFunction &function, SqlFunc impl,
                      const std::shared_ptr<ConnectionState> &state) {
    auto user_data = std::make_unique<StateRef>(state);
    // SQLite owns the user data from here on, even when the call fails.
    return sqlite3_create_function_v2(db, function.name, function.arg_count, function.flags,
                                      user_data.release(), impl, nullptr, nullptr, release_state);
}

} // namespace

const SqlFunction *sql_functions(std::size_t *count) {
    *count = sizeof kFunctions / sizeof kFunctions[0];
    return kFunctions;
}

int register_all(sqlite3 *db, const std::shared_ptr<ConnectionState> &state, SqlFuncChooser chooser,
                 const char **what) {
    for (const SqlFunction &function : kFunctions) {
        SqlFunc impl = chooser != nullptr ? chooser(function) : function.func;
        if (impl == nullptr) {
            continue;
        }
        if (int rc = register_function(db, function, impl, state); rc != SQLITE_OK) {
            if (what != nullptr) {
                *what = "the SQL functions";
            }
            return rc;
        }
    }
    const int rc = register_list_table(db, state, (flags_of(kListKind) & SQLITE_DIRECTONLY) != 0);
    if (rc != SQLITE_OK && what != nullptr) {
        *what = "BFILE_LIST";
    }
    return rc;
}

int register_policy(sqlite3 *db, const std::shared_ptr<ConnectionState> &state) {
    return register_function(db, kPolicy, kPolicy.func, state);
}

} // namespace bfile
