// peer_bench.h - the extension beside the peers a user would otherwise reach for:
//   shell/...   the sqlite3 shell's own readfile() and fsdir() against BFILE_CONTENT and
//               BFILE_LIST, each statement over many rows of the same table in one shell
//               process (/usr/bin/sqlite3 with the extension loaded), so that its start is
//               shared; timed here from the statement written to its answer read;
//   python/...  Python's os.scandir, os.stat and hashlib loops (python_peer.py), shown
//               without targets.
#ifndef BENCH_PEER_BENCH_H
#define BENCH_PEER_BENCH_H

#include "line_peer.h"
#include "scratch_files.h"
#include "summary.h"

#include <memory>
#include <vector>

namespace bench {

// The two peer processes, each started by its first benchmark and kept to the end.
class Peers {
  public:
    explicit Peers(const ScratchFiles &files) : files_(files) {}

    // The sqlite3 shell on the tables' database, in the scratch directory, with the
    // extension loaded. Throws Failure when it does not start.
    LinePeer &shell();
    // python3 running python_peer.py, in the scratch directory.
    LinePeer &python();

  private:
    const ScratchFiles &files_;
    std::unique_ptr<LinePeer> shell_;
    std::unique_ptr<LinePeer> python_;
};

// Registers the benchmarks; peers outlives the run. The tables must have been made
// (tables.h).
void register_peer_benchmarks(const ScratchFiles &files, Peers &peers, bool smoke);

// Their lines of the comparison table.
std::vector<Comparison> peer_comparisons();

} // namespace bench

#endif // BENCH_PEER_BENCH_H
