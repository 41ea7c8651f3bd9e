// writer.h - the writer thread of the soak.
//
// Change after change, the writer picks one of the changing files in one of the two
// directories and rewrites it at a new version and a new size (to a temporary name that
// is then renamed over it, or in place), truncates it to a shorter size, or removes it;
// or it re-maps the alias to the other directory with BFILE_REPLACE_DIRECTORY. It never
// touches a stable file. A rewrite that finds the file removed makes it anew. Objects it
// overwrites with a new version or removes, with a short pause after each change.
#ifndef SOAK_WRITER_H
#define SOAK_WRITER_H

#include "cuts.h"
#include "layout.h"
#include "tally.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>

namespace soak {

// Runs the writer on the files of scratch until deadline, re-mapping the alias through db
// (a connection of its own). seed chooses its changes; each cut is marked in cuts. Counts
// into tally (its own) and reports to failures; never throws.
void run_writer(const Scratch &scratch, sqlite3 *db, std::uint64_t seed, Cuts &cuts,
                std::chrono::steady_clock::time_point deadline, Tally &tally, FailureLog &failures);

} // namespace soak

#endif // SOAK_WRITER_H
