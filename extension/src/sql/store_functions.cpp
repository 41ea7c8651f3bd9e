// store_functions.cpp - BFILE_REGISTER_STORE: which server serves a location of a store kind
// on this connection.
#include "sql/functions.h"

#include "sql/sql_support.h"

#include <string>
#include <string_view>

namespace bfile {

// BFILE_REGISTER_STORE(location, settings): registers the store that settings (a JSON
// object, read by the kind of store that claims location, store/stores.h) describe for
// location on this connection; gives NULL. SQL text reaches traces and histories, so it
// takes no secret.
void bfile_register_store(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_REGISTER_STORE";
    std::string_view location;
    std::string_view settings;
    if (!text_arg(ctx, kName, "location", argv[0], &location) ||
        !text_arg(ctx, kName, "settings", argv[1], &settings)) {
        return;
    }
    ConnectionState &state = state_of(ctx);
    if (mappings_locked(&state.policy())) {
        raise(ctx, kName, "mappings are locked on this connection");
        return;
    }
    std::string error;
    if (!state.stores().register_store(location, settings, false, &error)) {
        raise(ctx, kName, error);
        return;
    }
    sqlite3_result_null(ctx);
}

} // namespace bfile
