// policy_functions.cpp - BFILE_LOCK_ROOTS, BFILE_LOCK_MAPPINGS and BFILE_POLICY: what the
// host locks on a connection, and what is in force, views and triggers included.
#include "sql/functions.h"
#include "sql/guarded_function.h"

#include "confine/policy.h"
#include "sql/sql_support.h"
#include "store/stores.h"

#include <string>
#include <string_view>
#include <vector>

namespace bfile {

void bfile_lock_roots(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    static const char kName[] = "BFILE_LOCK_ROOTS";
    std::vector<std::string_view> roots(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (!text_arg(ctx, kName, "root", argv[i], &roots[static_cast<std::size_t>(i)])) {
            return;
        }
    }
    std::string error;
    if (!state_of(ctx).policy().lock_roots(roots, &error, &kind_roots())) {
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
        .append("\"");
    std::string json = describe_policy(&state.policy(), more);
    sqlite3_result_text64(ctx, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The guarded entry points that the registry registers.
template void guarded_function<bfile_policy>(sqlite3_context *, int, sqlite3_value **);

} // namespace bfile
