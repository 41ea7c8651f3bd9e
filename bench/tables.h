// tables.h - the database of the benchmark's tables (kRowsDatabase in the scratch
// directory), made once a run: one row per file for the per-row benchmarks at one and two
// levels, the growth curves, the shell peers and the threads, so that no repetition fills
// a table of its own.
#ifndef BENCH_TABLES_H
#define BENCH_TABLES_H

#include "connection.h"
#include "scratch_files.h"

#include <string>
#include <vector>

namespace bench {

// One table of the database: (name TEXT, f BFILE, path TEXT), a row per file, name beneath
// dir (which alias maps), path the whole path of the file.
struct RowSet {
    std::string table;
    std::string alias;
    std::string dir;
    int rows;                       // rows of the table
    std::int64_t file_size;         // bytes in each file it names
    std::vector<std::string> names; // the names of its files, once each
};

// files: every file of kRowsDir, names of one level ("row000000.bin").
RowSet flat_rows(const ScratchFiles &files);
// tree_<dirs>: every file of the tree of dirs directories, names of two levels
// ("d0000/f0000.jpg").
RowSet tree_rows(const ScratchFiles &files, int dirs);
// small: every file of kSmallFilesDir.
RowSet small_rows(const ScratchFiles &files);
// content and content_big: the content file and the big content file, each named by
// several rows, so that a statement over the table reads it as many times.
RowSet content_rows(const ScratchFiles &files);
RowSet big_content_rows(const ScratchFiles &files);

// Makes the database and every table above, each alias mapped. Throws Failure.
void make_tables(const ScratchFiles &files);

// A connection to the database with the extension loaded and a page cache that holds the
// largest table, so that no pass reads the database file again.
Db connect_with_tables(const ScratchFiles &files);

} // namespace bench

#endif // BENCH_TABLES_H
