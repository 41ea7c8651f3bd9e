// policy_functions.cpp - BFILE_LOCK_ROOTS, BFILE_LOCK_MAPPINGS, BFILE_WRITABLE_ROOTS and
// BFILE_POLICY: what the host locks and allows on a connection, and what is in force,
// views and triggers included.
#include "sql/functions.h"
#include "sql/guarded_function.h"

#include "confine/policy.h"
#include "sql/sql_support.h"
#include "store/stores.h"

#include <string>
#include <string_view>
#include <vector>

namespace bfile {

namespace {

// Takes every argument as a root into *roots; false once one is not text (raised).
bool root_args(sqlite3_context *ctx, const char *function, int argc, sqlite3_value **argv,
               std::vector<std::string_view> *roots) {
    roots->resize(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (!text_arg(ctx, function, "root", argv[i], &(*roots)[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    return true;
}

} // namespace

void bfile_lock_roots(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    static const char kName[] = "BFILE_LOCK_ROOTS";
    std::vector<std::string_view> roots;
    if (!root_args(ctx, kName, argc, argv, &roots)) {
        return;
    }
    std::string error;
    if (!state_of(ctx).policy().lock_roots(roots, &error, &kind_roots())) {
        raise(ctx, kName, error);
        return;
    }
    sqlite3_result_null(ctx);
}

void bfile_writable_roots(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    static const char kName[] = "BFILE_WRITABLE_ROOTS";
    std::vector<std::string_view> roots;
    if (!root_args(ctx, kName, argc, argv, &roots)) {
        return;
    }
    std::string error;
    if (!state_of(ctx).policy().set_writable_roots(roots, &error)) {
        raise(ctx, kName, error);
        return;
    }
    sqlite3_result_null(ctx);
}

void bfile_lock_mappings(sqlite3_context *ctx, int, sqlite3_value **) {
    ConnectionState &state = state_of(ctx);
    state.policy().lock_mappings();
    state.stores().keep_process_registrations();
    sqlite3_result_null(ctx);
}

void bfile_policy(sqlite3_context *ctx, int, sqlite3_value **) {
    ConnectionState &state = state_of(ctx);
    std::string more = state.stores().describe();
    more.append(",\"schema\":\"")
        .append(state.schema_allowed() ? "allowed" : "refused")
        .append("\"")
        .append(describe_writable_roots(&state.policy()));
    std::string json = describe_policy(&state.policy(), more);
    sqlite3_result_text64(ctx, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The guarded entry points that the registry registers.
template void guarded_function<bfile_policy>(sqlite3_context *, int, sqlite3_value **);

} // namespace bfile
