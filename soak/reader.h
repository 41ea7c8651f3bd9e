// reader.h - a reader thread of the soak.
//
// Round after round, a reader picks one of the soak's files, an interface (the C calls
// sqlite3_column_bfile, sqlite3_bfile_open, _read, _close and _final, or the SQL
// functions BFILE_OPEN, BFILE_READ and BFILE_CLOSE with bound parameters) and a way to
// name the file (its row of the table files, or BFILE_NAME of the alias and the name),
// opens the file, reads it, either at random offsets (any offset, unaligned ones and ones
// past the end included) or from the start on, in chunks of mixed sizes below
// and above the 64 KiB read-ahead buffer, and closes it. Every byte read is checked (see
// content.h).
//
// What counts as a failure: a byte that no version of the file held at its offset, more
// bytes than asked for, an SQL error, a C call that fails where it must not, and, for a
// stable file (which the writer never changes), a file that does not open, a read that
// gives other than exactly what the file holds, or a size other than its own. A changing
// file may be missing, end early or give bytes of any version it had, and zero bytes when
// it was cut while open (see cuts.h).
//
// An object is stricter: a handle keeps the version and the size that it opened, so every
// read of one handle must give bytes of one version and end at that size; or, once the
// object was overwritten or removed, or the store is away, fail with that error and give
// nothing.
#ifndef SOAK_READER_H
#define SOAK_READER_H

#include "cuts.h"
#include "layout.h"
#include "tally.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace soak {

// Runs one reader named name on db until deadline. db is a connection of the reader's own,
// or one that it shares with other readers in serialized mode (SQLITE_OPEN_FULLMUTEX).
// seed chooses its files (of files), interfaces, chunks and offsets; cuts tells which files
// the writer cut. Counts into tally (the reader's own) and reports to failures; never
// throws.
void run_reader(const std::string &name, sqlite3 *db, std::uint64_t seed, const FileSet &files,
                const Cuts &cuts, std::chrono::steady_clock::time_point deadline, Tally &tally,
                FailureLog &failures);

} // namespace soak

#endif // SOAK_READER_H
