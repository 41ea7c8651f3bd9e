// registry.cpp - the table of every SQL function, and their registration (see
// registry.h).
#include "sql/registry.h"

#include "base/guard.h"
#include "sql/functions.h"
#include "sql/list_vtab.h"
#include "sql/sql_support.h"
#include "sql/state_change_guard.h"

namespace bfile {

namespace {

// The name of the function registered as impl.
const char *name_of(SqlFunc impl);

// Wraps the body of a function that changes the connection's state: guarded, and refused
// where a CHECK constraint may be calling it (state_change_guard.h).
template <SqlFunc Body>
void guarded_state_change(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    guarded_result(ctx, "BFILE", [&] {
        if (state_change_allowed(ctx, name_of(guarded_state_change<Body>))) {
            Body(ctx, argc, argv);
        }
    });
}

// The row of a function, its wrapper following from its kind.
template <SqlFunc Body, FunctionKind Kind>
constexpr SqlFunction function(const char *name, int arg_count) {
    if constexpr (Kind == FunctionKind::ChangesState) {
        return SqlFunction{name, arg_count, Kind, guarded_state_change<Body>};
    } else {
        return SqlFunction{name, arg_count, Kind, guarded_function<Body>};
    }
}

using K = FunctionKind;

constexpr SqlFunction kPolicy = function<bfile_policy, K::HostOnly>("BFILE_POLICY", 0);

const SqlFunction kFunctions[] = {
    function<bfile_name, K::Pure>("BFILE_NAME", 2),
    function<bfile_fullpath, K::ReadsFiles>("BFILE_FULLPATH", 1),
    function<bfile_create_directory, K::HostOnly>("BFILE_CREATE_DIRECTORY", 2),
    function<bfile_replace_directory, K::HostOnly>("BFILE_REPLACE_DIRECTORY", 2),
    function<bfile_size, K::ReadsFiles>("BFILE_SIZE", 1),
    function<bfile_open, K::HostOnly>("BFILE_OPEN", 1),
    function<bfile_read, K::HostOnly>("BFILE_READ", 3),
    function<bfile_close, K::HostOnly>("BFILE_CLOSE", 1),
    function<bfile_version, K::Pure>("BFILE_VERSION", 0),
    function<bfile_lock_roots, K::ChangesState>("BFILE_LOCK_ROOTS", -1),
    function<bfile_lock_mappings, K::ChangesState>("BFILE_LOCK_MAPPINGS", 0),
    function<bfile_writable_roots, K::ChangesState>("BFILE_WRITABLE_ROOTS", -1),
    kPolicy,
    function<bfile_close_all, K::ChangesState>("BFILE_CLOSE_ALL", 0),
    function<bfile_status, K::ReadsFiles>("BFILE_STATUS", 1),
    function<bfile_exists, K::ReadsFiles>("BFILE_EXISTS", 1),
    function<bfile_mtime, K::ReadsFiles>("BFILE_MTIME", 1),
    function<bfile_alias, K::Pure>("BFILE_ALIAS", 1),
    function<bfile_filename, K::Pure>("BFILE_FILENAME", 1),
    function<bfile_content, K::ReadsFiles>("BFILE_CONTENT", 1),
    function<bfile_content, K::ReadsFiles>("BFILE_CONTENT", 3),
    function<bfile_sha256, K::ReadsFiles>("BFILE_SHA256", 1),
    function<bfile_mime, K::ReadsFiles>("BFILE_MIME", 1),
    function<bfile_register_store, K::ChangesState>("BFILE_REGISTER_STORE", 2),
};

const char *name_of(SqlFunc impl) {
    for (const SqlFunction &function : kFunctions) {
        if (function.func == impl) {
            return function.name;
        }
    }
    return "BFILE";
}

// BFILE_LIST, the table-valued function that comes last in the reference.
constexpr FunctionKind kListKind = K::ReadsFiles;

// Registers function as impl on db with a reference to state, with the flags of its kind
// and in_schema. Gives an SQLite code. Throws std::bad_alloc.
int register_function(sqlite3 *db, const SqlFunction &function, SqlFunc impl,
                      const std::shared_ptr<ConnectionState> &state, bool in_schema) {
    auto user_data = std::make_unique<StateRef>(state);
    // SQLite owns the user data from here on, even when the call fails.
    return sqlite3_create_function_v2(db, function.name, function.arg_count,
                                      flags_of(function.kind, in_schema), user_data.release(), impl,
                                      nullptr, nullptr, release_state);
}

// Registers BFILE_LIST on db, direct-only unless in_schema allows it in views and
// triggers. Gives an SQLite code. Throws std::bad_alloc.
int register_list(sqlite3 *db, const std::shared_ptr<ConnectionState> &state, bool in_schema) {
    return register_list_table(db, state,
                               (flags_of(kListKind, in_schema) & SQLITE_DIRECTONLY) != 0);
}

} // namespace

const SqlFunction *sql_functions(std::size_t *count) {
    *count = sizeof kFunctions / sizeof kFunctions[0];
    return kFunctions;
}

int register_all(sqlite3 *db, const std::shared_ptr<ConnectionState> &state, SqlFuncChooser chooser,
                 bool in_schema, const char **what) {
    for (const SqlFunction &function : kFunctions) {
        SqlFunc impl = chooser != nullptr ? chooser(function) : function.func;
        if (impl == nullptr) {
            continue;
        }
        if (int rc = register_function(db, function, impl, state, in_schema); rc != SQLITE_OK) {
            *what = "the SQL functions";
            return rc;
        }
    }
    const int rc = register_list(db, state, in_schema);
    if (rc != SQLITE_OK) {
        *what = "BFILE_LIST";
    }
    return rc;
}

int register_readers(sqlite3 *db, const std::shared_ptr<ConnectionState> &state, bool in_schema) {
    return guarded_call([&] {
        for (const SqlFunction &function : kFunctions) {
            if (function.kind != K::ReadsFiles) {
                continue;
            }
            if (int rc = register_function(db, function, function.func, state, in_schema);
                rc != SQLITE_OK) {
                return rc;
            }
        }
        return register_list(db, state, in_schema);
    });
}

void drop_readers(sqlite3 *db) {
    for (const SqlFunction &function : kFunctions) {
        if (function.kind == K::ReadsFiles) {
            sqlite3_create_function_v2(db, function.name, function.arg_count, SQLITE_UTF8, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
        }
    }
    drop_list_table(db);
}

int register_policy(sqlite3 *db, const std::shared_ptr<ConnectionState> &state) {
    return register_function(db, kPolicy, kPolicy.func, state, false);
}

} // namespace bfile
