// store_tree.cpp - the tree of files of the tests of stores, and the reads of its files.
#include "store_tree.h"

#include "test_support.h"

#include <random>

namespace bfile_test {

// Makes a fixed set of named byte strings, and the SQL and reads that check them once they are in
// a store. The big content comes from a generator with a constant seed, so it is the same
// 2,101,473 bytes in every run. Like the tree that holds it, it is built on the first call and
// then shared by reference. with_name puts the text of name_of into a query, and read_in_pieces
// needs a handle that is already open.
const std::string &big_bytes() {
    static const std::string bytes = [] {
        std::mt19937 random(11);
        std::string made((std::size_t{2} << 20) + 4321, '\0');
        for (char &c : made) {
            c = static_cast<char>(random());
        }
        return made;
    }();
    return bytes;
}

const std::vector<std::pair<std::string, std::string>> &tree() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"a.jpg", jpeg("tail")},        {"notes.txt", kNotes},
        {"big.bin", big_bytes()},       {"empty.txt", ""},
        {"with space.txt", "spaced\n"}, {"a+b=c.txt", "plus and equals\n"},
        {"100%.txt", "per cent\n"},     {kUtf8Name, "utf-8\n"},
        {"sub/x.txt", "x\n"},           {"sub/deeper/y.txt", "y\n"},
        {"sub.d", "a file\n"},          {"sub-1.txt", "dash\n"},
    };
    return files;
}

std::string name_of(const std::string &alias, const std::string &name) {
    return "BFILE_NAME('" + alias + "', '" + name + "')";
}

// The call "length(%)" with alias IMG and name "100%.txt" becomes "length(BFILE_NAME('IMG',
// '100%.txt'))": one replacement, and the name keeps its own '%'.
std::string with_name(const std::string &call, const std::string &alias, const std::string &name) {
    const std::string value = name_of(alias, name);
    std::string sql = call;
    // Past each value put in, since a name may hold '%' too.
    for (std::size_t at = sql.find('%'); at != std::string::npos;
         at = sql.find('%', at + value.size())) {
        sql.replace(at, 1, value);
    }
    return sql;
}

std::string read_in_pieces(sqlite3 *db, sqlite3_int64 bhdl, int piece, std::string *error) {
    error->clear();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT BFILE_READ(?1, ?2, ?3)", -1, &stmt, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return {};
    }
    std::string bytes;
    for (;;) {
        sqlite3_bind_int64(stmt, 1, bhdl);
        sqlite3_bind_int(stmt, 2, piece);
        // The offset is the count of bytes got so far, not a multiple of piece, so a short read
        // leaves no gap.
        sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(bytes.size()));
        if (sqlite3_step(stmt) != SQLITE_ROW) {
            *error = sqlite3_errmsg(db);
            break;
        }
        const int count = sqlite3_column_bytes(stmt, 0);
        // An empty result ends the loop without an error, so an empty file takes one read; NULL
        // has no bytes either and ends it the same way.
        if (count == 0) {
            break;
        }
        bytes.append(static_cast<const char *>(sqlite3_column_blob(stmt, 0)),
                     static_cast<std::size_t>(count));
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return bytes;
}

} // namespace bfile_test
