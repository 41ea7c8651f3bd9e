// mapping_functions.cpp - BFILE_FULLPATH, BFILE_CREATE_DIRECTORY and
// BFILE_REPLACE_DIRECTORY: aliases and the directories they map to.
#include "sql/functions.h"
#include "sql/guarded_function.h"

#include "base/names.h"
#include "connection/directory_table.h"
#include "sql/sql_support.h"
#include "store/stores.h"

#include <string>
#include <string_view>

namespace bfile {

namespace {

// Tells whether dir lies outside the roots in force for state's connection.
bool refused_by_roots(ConnectionState &state, std::string_view dir) {
    RootBounds bounds = current_bounds(&state.policy());
    if (bounds.empty()) {
        return false;
    }
    std::string location(dir);
    const Store &store = store_for(location, &state.stores());
    return store.place(std::move(location), bounds, false)->refused();
}

// The body of BFILE_CREATE_DIRECTORY and BFILE_REPLACE_DIRECTORY: gives NULL.
void map_alias(sqlite3_context *ctx, sqlite3_value **argv, const char *function, bool replace) {
    std::string_view alias;
    std::string_view dir;
    if (!text_arg(ctx, function, "alias", argv[0], &alias) ||
        !text_arg(ctx, function, "directory", argv[1], &dir)) {
        return;
    }
    const char *problem = alias_problem(alias);
    if (problem == nullptr) {
        problem = location_problem(dir);
    }
    if (problem != nullptr) {
        raise(ctx, function, problem);
        return;
    }
    ConnectionState &state = state_of(ctx);
    if (mappings_locked(&state.policy())) {
        raise(ctx, function, "mappings are locked on this connection");
        return;
    }
    if (refused_by_roots(state, dir)) {
        raise_answer(ctx, function, CallKind::FullPath, Answer{Outcome::Refused, {}},
                     BfileRef{alias, {}});
        return;
    }
    std::string error;
    int rc = map_directory(sqlite3_context_db_handle(ctx), alias, dir, replace, &error);
    state.aliases().clear();
    if (rc != SQLITE_OK) {
        raise(ctx, function, error);
        return;
    }
    sqlite3_result_null(ctx);
}

} // namespace

// BFILE_FULLPATH(b): the directory and the file name joined with one '/'; NULL for NULL
// and for an alias that is not mapped.
void bfile_fullpath(sqlite3_context *ctx, int, sqlite3_value **argv) {
    ResolvedFile file = resolve_arg(ctx, "BFILE_FULLPATH", CallKind::FullPath, argv[0]);
    if (file.asked == Asked::Value) {
        std::string path = join_path(file.place->location(), file.name);
        sqlite3_result_text64(ctx, path.data(), path.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (file.asked != Asked::Settled) {
        sqlite3_result_null(ctx);
    }
}

// BFILE_CREATE_DIRECTORY(alias, dir): maps an alias that is not mapped yet.
void bfile_create_directory(sqlite3_context *ctx, int, sqlite3_value **argv) {
    map_alias(ctx, argv, "BFILE_CREATE_DIRECTORY", false);
}

// BFILE_REPLACE_DIRECTORY(alias, dir): maps or re-maps an alias.
void bfile_replace_directory(sqlite3_context *ctx, int, sqlite3_value **argv) {
    map_alias(ctx, argv, "BFILE_REPLACE_DIRECTORY", true);
}

// The guarded entry points that the registry registers.
template void guarded_function<bfile_fullpath>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_create_directory>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_replace_directory>(sqlite3_context *, int, sqlite3_value **);

} // namespace bfile
