// directory_table.h - the table BFILE_DIRECTORY of a connection's main database, which
// maps each alias to a directory:
//
//   CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY NOT NULL, directory TEXT NOT NULL)
//
// Every statement here binds its values, and finds an alias's row by its bytes alone,
// whatever collation or type a table made elsewhere declares for the column, so that 'img'
// never finds, re-maps or replaces the row of 'IMG'. An alias whose directory is NULL,
// empty or holds a NUL byte (possible only through plain SQL on a table made elsewhere)
// counts as not mapped. A BFILE_DIRECTORY that is not an ordinary table with those two
// columns stored in its rows (a view, a virtual table, a generated column) is never
// queried: every lookup fails, naming the problem.
#ifndef BFILE_DIRECTORY_TABLE_H
#define BFILE_DIRECTORY_TABLE_H

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace bfile {

// What looking an alias up found.
struct DirectoryLookup {
    enum Mapping { Mapped, Unmapped, Failed } mapping = Failed;
    std::string directory; // for Mapped
    std::string error;     // for Failed: the engine's message
};

// Creates BFILE_DIRECTORY in the main database when it is missing. Gives an SQLite code.
int create_directory_table(sqlite3 *db);

// Looks alias up in BFILE_DIRECTORY. Throws std::bad_alloc.
DirectoryLookup lookup_directory(sqlite3 *db, std::string_view alias);

// Maps alias to dir. With replace false, an alias that is mapped already is refused.
// Gives SQLITE_OK or an error code with *error set to the reason. Throws std::bad_alloc.
int map_directory(sqlite3 *db, std::string_view alias, std::string_view dir, bool replace,
                  std::string *error);

} // namespace bfile

#endif // BFILE_DIRECTORY_TABLE_H
