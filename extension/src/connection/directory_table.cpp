// directory_table.cpp - the SQL on BFILE_DIRECTORY (see directory_table.h).
#include "connection/directory_table.h"

#include "base/statement.h"
#include "store/stores.h"

namespace bfile {

namespace {

// The rows of the alias ?1, byte for byte whatever the table declares: COLLATE BINARY beats
// a collation of the column or of an index (with NOCASE 'img' would find 'IMG') and is the
// collation of the key that create_directory_table makes, whose index it uses; and the
// value must be text, since a column of INTEGER or NUMERIC affinity turns ?1 '012' into 12
// as it turned the row's '12'.
#define BFILE_EXACT_ALIAS " WHERE alias = ?1 COLLATE BINARY AND typeof(alias) = 'text'"

// Runs a one-step statement that changes BFILE_DIRECTORY with alias as ?1 and dir as ?2.
int run_change(sqlite3 *db, const char *sql, std::string_view alias, std::string_view dir,
               std::string *error) {
    Statement stmt(db, sql);
    int rc = stmt.rc();
    if (stmt.ok()) {
        rc = stmt.bind_text(1, alias);
    }
    if (rc == SQLITE_OK) {
        rc = stmt.bind_text(2, dir);
    }
    if (rc == SQLITE_OK) {
        rc = stmt.step();
        if (rc == SQLITE_DONE) {
            return SQLITE_OK;
        }
    }
    *error = sqlite3_errmsg(db);
    return rc == SQLITE_OK ? SQLITE_ERROR : rc;
}

// Gives "" when main.BFILE_DIRECTORY is missing (the lookup then says so) or an ordinary
// table with the columns alias and directory, else why it is not. A database may come
// from anyone: a view under that name would run whatever query it was made to run at
// every lookup (a recursive one never ends), and a virtual table whatever its module does
// with the arguments the database gave it. The columns are asked of the schema itself,
// which knows no columns of a view or of a virtual table that was not used yet, so no SQL
// of the database runs for the check.
std::string table_problem(sqlite3 *db) {
    bool usable = true;
    for (const char *column : {"alias", "directory"}) {
        usable = usable && unless_out_of_memory(sqlite3_table_column_metadata(
                               db, "main", "BFILE_DIRECTORY", column, nullptr, nullptr, nullptr,
                               nullptr, nullptr)) == SQLITE_OK;
    }
    // A virtual table that the connection has used already shows its columns: only
    // SQLite's own list of tables tells what kind of table it is.
    Statement stmt(db, usable ? "SELECT type = 'table' FROM main.pragma_table_list("
                                "'BFILE_DIRECTORY') WHERE schema = 'main'"
                              : "SELECT 0 FROM main.sqlite_schema WHERE type IN ('table', 'view') "
                                "AND name = 'BFILE_DIRECTORY' COLLATE NOCASE");
    if (!stmt.ok()) {
        return sqlite3_errmsg(db);
    }
    switch (stmt.step()) {
    case SQLITE_DONE:
        return std::string();
    case SQLITE_ROW:
        if (sqlite3_column_int(stmt.get(), 0) != 0) {
            return std::string();
        }
        return "BFILE_DIRECTORY is not an ordinary table with the columns alias and directory";
    default:
        return sqlite3_errmsg(db);
    }
}

} // namespace

int create_directory_table(sqlite3 *db) {
    return sqlite3_exec(db,
                        "CREATE TABLE IF NOT EXISTS main.BFILE_DIRECTORY("
                        "alias TEXT PRIMARY KEY NOT NULL, directory TEXT NOT NULL)",
                        nullptr, nullptr, nullptr);
}

DirectoryLookup lookup_directory(sqlite3 *db, std::string_view alias) {
    DirectoryLookup result;
    result.error = table_problem(db);
    if (!result.error.empty()) {
        return result;
    }
    Statement stmt(db, "SELECT directory FROM main.BFILE_DIRECTORY" BFILE_EXACT_ALIAS);
    int rc = stmt.ok() ? stmt.bind_text(1, alias) : stmt.rc();
    if (rc == SQLITE_OK) {
        rc = stmt.step();
    }
    if (rc == SQLITE_DONE) {
        result.mapping = DirectoryLookup::Unmapped;
    } else if (rc == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
        if (text == nullptr && sqlite3_column_type(stmt.get(), 0) != SQLITE_NULL) {
            throw std::bad_alloc(); // the value could not be made text
        }
        std::string_view dir;
        if (text != nullptr) {
            dir = std::string_view(text,
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
        }
        if (text == nullptr || location_problem(dir) != nullptr) {
            result.mapping = DirectoryLookup::Unmapped;
        } else {
            result.mapping = DirectoryLookup::Mapped;
            result.directory.assign(dir);
        }
    } else {
        result.error = sqlite3_errmsg(db);
    }
    return result;
}

int map_directory(sqlite3 *db, std::string_view alias, std::string_view dir, bool replace,
                  std::string *error) {
    *error = table_problem(db);
    if (!error->empty()) {
        return SQLITE_ERROR;
    }
    if (!replace) {
        DirectoryLookup found = lookup_directory(db, alias);
        if (found.mapping == DirectoryLookup::Failed) {
            *error = found.error;
            return SQLITE_ERROR;
        }
        if (found.mapping == DirectoryLookup::Mapped) {
            *error = "alias '" + std::string(alias) + "' exists already";
            return SQLITE_ERROR;
        }
        // An alias kept with an unusable directory is replaced below.
    }
    // OR ABORT beats an ON CONFLICT REPLACE of the table's own constraints, which would
    // delete another alias's row (one its collation takes for the same, or one with the
    // same directory) rather than fail.
    int rc =
        run_change(db, "UPDATE OR ABORT main.BFILE_DIRECTORY SET directory = ?2" BFILE_EXACT_ALIAS,
                   alias, dir, error);
    if (rc != SQLITE_OK || sqlite3_changes(db) > 0) {
        return rc;
    }
    return run_change(db,
                      "INSERT OR ABORT INTO main.BFILE_DIRECTORY(alias, directory) VALUES(?1, ?2)",
                      alias, dir, error);
}

#undef BFILE_EXACT_ALIAS

} // namespace bfile
