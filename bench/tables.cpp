// tables.cpp - the database of the benchmark's tables (see tables.h).
#include "tables.h"

namespace bench {

namespace {

// Builds the benchmark's database in one transaction and opens connections to it for the readers.
// The functions that return a RowSet only describe a table: they derive its file names from the
// sizes in ScratchFiles and go through named, which works out the row count. make_tables hands
// each description to fill, which maps the alias, creates the table and inserts its rows. A
// benchmark can ask for a description again later and get the names and counts its table was
// filled from, as long as the sizes stay the same.
RowSet named(std::string table, std::string alias, std::string dir, std::int64_t file_size,
             std::vector<std::string> names, int repeats = 1) {
    // Counted before names is moved from below. One name with 8 repeats gives 8 rows, while names
    // keeps its single entry.
    int rows = static_cast<int>(names.size()) * repeats;
    return RowSet{std::move(table), std::move(alias), std::move(dir), rows,
                  file_size,        std::move(names)};
}

// Fills the table of set, each name repeated until the table has set.rows rows.
void fill(sqlite3 *db, const RowSet &set) {
    map_alias(db, set.alias.c_str(), set.dir);
    exec(db, ("CREATE TABLE " + set.table + "(name TEXT, f BFILE, path TEXT)").c_str());
    Stmt insert =
        prepare(db, ("INSERT INTO " + set.table + " VALUES(?1, BFILE_NAME(?2, ?1), ?3)").c_str());
    // Bound once for all rows, because sqlite3_reset keeps the bindings.
    sqlite3_bind_text(insert.get(), 2, set.alias.c_str(), -1, SQLITE_STATIC);
    for (int row = 0; row < set.rows; ++row) {
        // Wraps around: with 3 names and 6 rows, row 4 takes names[1].
        const std::string &name = set.names[static_cast<std::size_t>(row) % set.names.size()];
        std::string path = set.dir + "/" + name;
        sqlite3_bind_text(insert.get(), 1, name.c_str(), -1, SQLITE_STATIC);
        // path dies at the end of each pass, so SQLite must take a copy; name lives on in set and
        // needs none.
        sqlite3_bind_text(insert.get(), 3, path.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            throw Failure("filling " + set.table + ": " + sqlite3_errmsg(db));
        sqlite3_reset(insert.get());
    }
}

} // namespace

RowSet flat_rows(const ScratchFiles &files) {
    std::vector<std::string> names;
    for (int row = 0; row < files.sizes().rows; ++row)
        names.push_back(row_file_name(row));
    return named("files", kRowsAlias, files.path(kRowsDir), files.sizes().row_file_size,
                 std::move(names));
}

RowSet tree_rows(const ScratchFiles &files, int dirs) {
    std::vector<std::string> names;
    for (int dir = 0; dir < dirs; ++dir)
        for (int file = 0; file < files.sizes().tree_dir_files; ++file)
            names.push_back(tree_dir_name(dir) + "/" + tree_file_name(file));
    return named("tree_" + std::to_string(dirs), "T" + std::to_string(dirs),
                 files.dir() + "/" + tree_name(files.sizes(), dirs), 0, std::move(names));
}

RowSet small_rows(const ScratchFiles &files) {
    std::vector<std::string> names;
    for (int file = 0; file < files.sizes().small_files; ++file)
        names.push_back(small_file_name(file));
    return named("small", "SMALL", files.path(kSmallFilesDir), kSmallFileSize, std::move(names));
}

RowSet content_rows(const ScratchFiles &files) {
    return named("content", "CONTENT", files.dir(), files.sizes().content_file, {kContentFile},
                 files.sizes().content_repeats);
}

RowSet big_content_rows(const ScratchFiles &files) {
    return named("content_big", "CONTENT_BIG", files.dir(), files.sizes().big_content_file,
                 {kBigContentFile}, files.sizes().big_content_repeats);
}

void make_tables(const ScratchFiles &files) {
    Db db = open_with_extension(files.path(kRowsDatabase));
    // Without this, every INSERT would commit a transaction of its own.
    exec(db.get(), "BEGIN");
    for (const RowSet &set :
         {flat_rows(files), small_rows(files), content_rows(files), big_content_rows(files)})
        fill(db.get(), set);
    for (int dirs : files.sizes().growth_tree_dirs)
        fill(db.get(), tree_rows(files, dirs));
    exec(db.get(), "COMMIT");
}

Db connect_with_tables(const ScratchFiles &files) {
    Db db = open_with_extension(files.path(kRowsDatabase));
    // A negative cache_size counts KiB, so this is 256 MiB. It holds for this connection only,
    // hence it is set at each opening.
    exec(db.get(), "PRAGMA cache_size = -262144");
    return db;
}

} // namespace bench
