// listers.h - the two ways the benchmarks list a directory tree, every entry beneath it:
// a plain loop of openat, getdents64 and fstatat, and BFILE_LIST(alias, 1) stepped row by
// row. The listing benchmarks and the peak-memory child share them.
#ifndef BENCH_LISTERS_H
#define BENCH_LISTERS_H

#include "bfile.h"

#include <cstdint>

namespace bench {

// What one listing saw.
struct ListTotals {
    std::int64_t entries = 0;    // files and directories beneath the tree
    std::int64_t name_bytes = 0; // the lengths of their paths beneath the tree, added up
    std::int64_t sum = 0;        // their sizes, times and modes added up, so none goes unread
};

// Walks the tree beneath the open directory dirfd (O_RDONLY | O_DIRECTORY), depth first:
// reads each directory with getdents64, looks each entry up with fstatat
// (AT_SYMLINK_NOFOLLOW), makes its path beneath the tree as BFILE_LIST names it, tells its
// type and takes its size (for a regular file), mtime and mode, and goes into each
// subdirectory, opened with openat (O_NOFOLLOW). Throws Failure on a failed call.
ListTotals walk_with_fstatat(int dirfd);

// Steps list_stmt, a prepared "SELECT name, type, size, mtime, mode FROM BFILE_LIST(?1,
// 1)" whose ?1 is bound, to its end, taking every column of every row, then resets it.
// Throws Failure when a step fails.
ListTotals list_with_sql(sqlite3_stmt *list_stmt);

// The query that list_with_sql steps.
constexpr const char *kListQuery = "SELECT name, type, size, mtime, mode FROM BFILE_LIST(?1, 1)";

} // namespace bench

#endif // BENCH_LISTERS_H
