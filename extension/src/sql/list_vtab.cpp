// list_vtab.cpp - the virtual table BFILE_LIST (see list_vtab.h).
//
// Every method catches what it could throw: running out of memory gives SQLITE_NOMEM, any
// other failure SQLITE_ERROR with a message that names BFILE_LIST.
#include "sql/list_vtab.h"

#include "base/fitted_error.h"
#include "base/guard.h"
#include "base/names.h"
#include "base/quoted_text.h"
#include "base/value.h"
#include "sql/interruption.h"
#include "sql/sql_support.h"

#include <memory>
#include <string>
#include <utility>

namespace bfile {

namespace {

constexpr char kName[] = "BFILE_LIST";

// The columns, in the order of the declaration below: numbers compared with SQLite's int
// iColumn, named as the int constants beside them.
// NOLINTNEXTLINE(readability-identifier-naming)
enum Column { kNameColumn, kType, kSize, kMtime, kMode, kBfile, kAlias, kRecursive };

constexpr char kDeclaration[] = "CREATE TABLE x(name TEXT, type TEXT, size INTEGER, "
                                "mtime INTEGER, mode INTEGER, bfile BLOB, "
                                "alias HIDDEN, recursive HIDDEN)";

// The bits of idxNum: which arguments xFilter gets, in this order.
constexpr int kHasAlias = 1;
constexpr int kHasRecursive = 2;

struct ListTable : sqlite3_vtab {
    ListTable() : sqlite3_vtab{} {}
    StateRef state;
    sqlite3 *db = nullptr;
};

// What the module keeps: the connection's state, and whether it is direct-only.
struct ListModule {
    StateRef state;
    bool direct_only = true;
};

struct ListCursor : sqlite3_vtab_cursor {
    ListCursor() : sqlite3_vtab_cursor{} {}
    std::string alias;
    sqlite3_int64 recursive = 0;
    std::unique_ptr<Listing> listing;
    bool at_end = true;
    sqlite3_int64 rowid = 0;
};

ListTable &table_of(sqlite3_vtab_cursor *cursor) {
    return *static_cast<ListTable *>(cursor->pVtab);
}

// The connection of table.
sqlite3 *db_of(sqlite3_vtab *table) {
    return static_cast<ListTable *>(table)->db;
}

// Sets "BFILE_LIST: cause" as the table's message, cut to fit the connection's length
// limit. Gives SQLITE_ERROR, or SQLITE_NOMEM when the message cannot be made. Throws
// nothing.
int fail(sqlite3_vtab *table, const char *cause) {
    return table_error(table, db_of(table), kName, cause);
}

int list_connect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **) {
    int rc = sqlite3_declare_vtab(db, kDeclaration);
    if (rc != SQLITE_OK) {
        return rc;
    }
    const auto &module = *static_cast<const ListModule *>(aux);
    if (module.direct_only) {
        sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    }
    return guarded_call([&] {
        auto table = std::make_unique<ListTable>();
        table->state = module.state;
        table->db = db;
        *out = table.release();
        return SQLITE_OK;
    });
}

int list_disconnect(sqlite3_vtab *vtab) {
    std::unique_ptr<ListTable> table(static_cast<ListTable *>(vtab));
    sqlite3_free(table->zErrMsg);
    return SQLITE_OK;
}

// Takes the first usable equality constraint on alias, and on recursive, as the arguments
// of xFilter. Without one on alias BFILE_LIST cannot run; a constraint that cannot be used
// yet (its value comes from a table later in the join) makes the planner try another
// order.
int list_best_index(sqlite3_vtab *vtab, sqlite3_index_info *info) {
    // For alias and for recursive: the index of the constraint taken, and whether one
    // that cannot be used yet was seen.
    int taken[2] = {-1, -1};
    bool waiting[2] = {false, false};
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &constraint = info->aConstraint[i];
        if (constraint.op != SQLITE_INDEX_CONSTRAINT_EQ ||
            (constraint.iColumn != kAlias && constraint.iColumn != kRecursive)) {
            continue;
        }
        const int argument = constraint.iColumn - kAlias;
        if (constraint.usable == 0) {
            waiting[argument] = true;
        } else if (taken[argument] < 0) {
            taken[argument] = i;
        }
    }
    if ((waiting[0] && taken[0] < 0) || (waiting[1] && taken[1] < 0)) {
        return SQLITE_CONSTRAINT;
    }
    if (taken[0] < 0) {
        return fail(vtab, "an alias is required, as in BFILE_LIST('IMG')");
    }
    info->idxNum = kHasAlias;
    info->aConstraintUsage[taken[0]].argvIndex = 1;
    info->aConstraintUsage[taken[0]].omit = 1;
    if (taken[1] >= 0) {
        info->idxNum |= kHasRecursive;
        info->aConstraintUsage[taken[1]].argvIndex = 2;
        info->aConstraintUsage[taken[1]].omit = 1;
    }
    info->estimatedCost = 1000;
    info->estimatedRows = 1000;
    return SQLITE_OK;
}

int list_open(sqlite3_vtab *vtab, sqlite3_vtab_cursor **out) {
    return guarded_method(vtab, db_of(vtab), kName, [&] {
        *out = std::make_unique<ListCursor>().release();
        return SQLITE_OK;
    });
}

int list_close(sqlite3_vtab_cursor *cursor) {
    std::unique_ptr<ListCursor> owned(static_cast<ListCursor *>(cursor));
    return SQLITE_OK;
}

// Moves the cursor to the next entry of its walk; an interrupted statement
// (interruption.h) ends it with SQLITE_INTERRUPT instead.
int advance(ListCursor &cursor) {
    if (interrupted(table_of(&cursor).db)) {
        cursor.at_end = true;
        return SQLITE_INTERRUPT;
    }
    switch (cursor.listing->next()) {
    case Listing::Step::Entry:
        ++cursor.rowid;
        return SQLITE_OK;
    case Listing::Step::End:
        cursor.at_end = true;
        return SQLITE_OK;
    case Listing::Step::Failed:
        cursor.at_end = true;
        return fail(cursor.pVtab, cursor.listing->error().c_str());
    }
    return SQLITE_OK;
}

// Starts the walk that the arguments ask for.
int start(ListCursor &cursor, int idx_num, sqlite3_value **argv) {
    sqlite3_vtab *vtab = cursor.pVtab;
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        return fail(vtab, ("alias must be text (" + described(argv[0]) + ")").c_str());
    }
    const auto *alias = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    if (alias == nullptr) {
        return SQLITE_NOMEM;
    }
    cursor.alias.assign(alias, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    if (const char *problem = alias_problem(cursor.alias)) {
        return fail(vtab, problem);
    }
    cursor.recursive = 0;
    if ((idx_num & kHasRecursive) != 0) {
        sqlite3_value *recursive = argv[1];
        if (sqlite3_value_numeric_type(recursive) != SQLITE_INTEGER ||
            (sqlite3_value_int64(recursive) != 0 && sqlite3_value_int64(recursive) != 1)) {
            return fail(vtab, ("recursive must be 0 or 1 (" + described(recursive) + ")").c_str());
        }
        cursor.recursive = sqlite3_value_int64(recursive);
    }
    ListTable &table = table_of(&cursor);
    ResolvedAlias found = table.state->resolve(cursor.alias);
    Answer answer = std::move(found.answer);
    if (verdict(CallKind::List, answer.outcome) == Verdict::Value) {
        cursor.listing.reset();
        answer = found.place->list(cursor.recursive != 0, &cursor.listing);
    }
    if (verdict(CallKind::List, answer.outcome) != Verdict::Value) {
        const std::string location = found.place ? found.place->location() : std::string();
        const std::string directory = quoted(cursor.alias) + " (" + location + ")";
        return fail(vtab, error_text(CallKind::List, answer, cursor.alias, directory).c_str());
    }
    cursor.at_end = false;
    cursor.rowid = 0;
    return advance(cursor);
}

// SQLite filters only with a plan that list_best_index accepted: its idx_num, with the
// alias as argv[0].
int list_filter(sqlite3_vtab_cursor *base, int idx_num, const char *, int, sqlite3_value **argv) {
    auto &cursor = *static_cast<ListCursor *>(base);
    cursor.at_end = true;
    return guarded_method(base->pVtab, db_of(base->pVtab), kName,
                          [&] { return start(cursor, idx_num, argv); });
}

int list_next(sqlite3_vtab_cursor *base) {
    auto &cursor = *static_cast<ListCursor *>(base);
    return guarded_method(base->pVtab, db_of(base->pVtab), kName, [&] { return advance(cursor); });
}

int list_eof(sqlite3_vtab_cursor *base) {
    return static_cast<ListCursor *>(base)->at_end ? 1 : 0;
}

// Gives the value of column of the cursor's entry as ctx's result.
void column_value(const ListCursor &cursor, sqlite3_context *ctx, int column) {
    const Listing::Entry &entry = cursor.listing->entry();
    const bool is_file = entry.info.type == FileInfo::Type::File;
    switch (column) {
    case kNameColumn:
        // Given with its terminating NUL (a name holds none before it), so that SQLite's copy
        // keeps it and sqlite3_column_text need not grow the copy to add one: that would be
        // a reallocation per row, and another allocation at the next.
        sqlite3_result_text(ctx, entry.name.c_str(), -1, SQLITE_TRANSIENT);
        break;
    case kType:
        sqlite3_result_text(ctx, type_name(entry.info.type), -1, SQLITE_STATIC);
        break;
    case kSize:
        if (is_file) {
            sqlite3_result_int64(ctx, entry.info.size);
        }
        break;
    case kMtime:
        if (entry.info.has_mtime) {
            sqlite3_result_int64(ctx, entry.info.mtime);
        }
        break;
    case kMode:
        if (entry.info.has_mode) {
            sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(entry.info.mode));
        }
        break;
    case kBfile:
        // Exactly what BFILE_NAME(alias, name) gives, so that the values compare equal; a
        // name that BFILE_NAME would refuse (longer than the longest file name) has none.
        if (is_file && entry.nameable && file_name_problem(entry.name) == nullptr) {
            std::string value = encode_bfile({cursor.alias, entry.name});
            sqlite3_result_blob64(ctx, value.data(), value.size(), SQLITE_TRANSIENT);
        }
        break;
    case kAlias:
        sqlite3_result_text64(ctx, cursor.alias.data(), cursor.alias.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8);
        break;
    case kRecursive:
        sqlite3_result_int64(ctx, cursor.recursive);
        break;
    default:
        break;
    }
}

int list_column(sqlite3_vtab_cursor *base, sqlite3_context *ctx, int column) {
    guarded_result(ctx, kName,
                   [&] { column_value(*static_cast<ListCursor *>(base), ctx, column); });
    return SQLITE_OK;
}

int list_rowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid) {
    *rowid = static_cast<ListCursor *>(base)->rowid;
    return SQLITE_OK;
}

// No xCreate: the module is eponymous only, usable by its name alone and never made
// into a table of a schema.
const sqlite3_module kModule = {
    /* iVersion */ 0,
    /* xCreate */ nullptr,
    /* xConnect */ list_connect,
    /* xBestIndex */ list_best_index,
    /* xDisconnect */ list_disconnect,
    /* xDestroy */ nullptr,
    /* xOpen */ list_open,
    /* xClose */ list_close,
    /* xFilter */ list_filter,
    /* xNext */ list_next,
    /* xEof */ list_eof,
    /* xColumn */ list_column,
    /* xRowid */ list_rowid,
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

// The destructor of the module's ListModule.
void release_module(void *aux) {
    std::unique_ptr<ListModule> owned(static_cast<ListModule *>(aux));
}

} // namespace

int register_list_table(sqlite3 *db, const std::shared_ptr<ConnectionState> &state,
                        bool direct_only) {
    auto aux = std::make_unique<ListModule>(ListModule{state, direct_only});
    // SQLite owns aux from here on, even when the call fails.
    return sqlite3_create_module_v2(db, kName, &kModule, aux.release(), release_module);
}

void drop_list_table(sqlite3 *db) {
    sqlite3_create_module_v2(db, kName, nullptr, nullptr, nullptr);
}

} // namespace bfile
