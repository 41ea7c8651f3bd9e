// load.cpp - loads the extension into a connection: the table BFILE_DIRECTORY, the SQL
// functions and the table-valued function BFILE_LIST.
#include "connection_state.h"
#include "core.h"
#include "directory_table.h"
#include "list_vtab.h"
#include "sql_functions.h"
#include "toolkit_functions.h"

#include <memory>
#include <new>
#include <string_view>

namespace bfile {

namespace {

// Registers function as impl on db with a reference to state. Gives an SQLite code.
int register_function(sqlite3 *db, const SqlFunction &function, SqlFunc impl,
                      const std::shared_ptr<ConnectionState> &state) {
    auto user_data = std::make_unique<std::shared_ptr<ConnectionState>>(state);
    // SQLite owns the user data from here on, even when the call fails.
    return sqlite3_create_function_v2(db, function.name, function.arg_count, function.flags,
                                      user_data.release(), impl, nullptr, nullptr,
                                      release_function_state);
}

void report(sqlite3 *db, char **err, const char *what) {
    if (err != nullptr) {
        *err = sqlite3_mprintf("BFILE: %s: %s", what, sqlite3_errmsg(db));
    }
}

} // namespace

std::shared_ptr<ConnectionState> kept_state(sqlite3 *db) {
    if (std::shared_ptr<ConnectionState> state = find_state(db)) {
        return state;
    }
    std::shared_ptr<ConnectionState> state = attach_state(db);
    std::size_t count = 0;
    const SqlFunction *functions = sql_functions(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::string_view(functions[i].name) != "BFILE_POLICY") {
            continue;
        }
        const int rc = register_function(db, functions[i], functions[i].func, state);
        if (rc == SQLITE_NOMEM) {
            throw std::bad_alloc();
        }
        return rc == SQLITE_OK ? state : nullptr;
    }
    return nullptr;
}

int load(sqlite3 *db, char **err, SqlFuncChooser chooser) {
    if (db == nullptr) {
        return SQLITE_MISUSE;
    }
    try {
        std::shared_ptr<ConnectionState> state = attach_state(db);
        // A read-only or busy database keeps the extension usable: the functions that
        // need the table report its absence when they are called. Running out of memory
        // fails the load, as it would any other step of it.
        if (create_directory_table(db) == SQLITE_NOMEM) {
            throw std::bad_alloc();
        }
        for (auto table : {sql_functions, toolkit_functions}) {
            std::size_t count = 0;
            const SqlFunction *functions = table(&count);
            for (std::size_t i = 0; i < count; ++i) {
                SqlFunc impl = chooser != nullptr ? chooser(functions[i]) : functions[i].func;
                if (impl == nullptr) {
                    continue;
                }
                int rc = register_function(db, functions[i], impl, state);
                if (rc != SQLITE_OK) {
                    report(db, err, "cannot register the SQL functions");
                    return rc;
                }
            }
        }
        int rc = register_list_table(db, state);
        if (rc != SQLITE_OK) {
            report(db, err, "cannot register BFILE_LIST");
        }
        return rc;
    } catch (const std::bad_alloc &) {
        if (err != nullptr) {
            *err = sqlite3_mprintf("BFILE: out of memory");
        }
        return SQLITE_NOMEM;
    }
}

} // namespace bfile
