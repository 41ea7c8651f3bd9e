// cuts.h - which files the writer has cut, for the readers' checks.
//
// Linux zeroes the part of a file that a truncation cuts away inside a page, or inside a
// large folio, which may span many pages, before it drops that part; a read that races
// the truncation may copy those zeros (a plain pread loop shows it), and a read-ahead
// buffer filled then keeps them. For an instant the file held them. So a reader accepts a
// zero byte in place of a file's own byte only in a read of a file that was cut (by a
// truncation, or a rewrite in place) while the reader had it open; every other read must
// give the file's own bytes. Truncating to 0 or writing a new file cuts nothing.
#ifndef SOAK_CUTS_H
#define SOAK_CUTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace soak {

class Cuts {
  public:
    // For the file ids 1 to largest_id.
    explicit Cuts(unsigned largest_id) : files_(largest_id + 1) {}

    // The writer calls begin(id) before it cuts file id (in either directory) and end(id)
    // once the cut is done.
    void begin(unsigned id) { files_[id].begun.fetch_add(1); }
    void end(unsigned id) { files_[id].ended.fetch_add(1); }

    // A reader takes a mark just before it opens file id...
    std::uint64_t mark(unsigned id) const { return files_[id].ended.load(); }
    // ...and asks, after each read, whether a cut may have overlapped the time since: one
    // that was under way at the mark or began after it.
    bool cut_since(unsigned id, std::uint64_t mark) const { return files_[id].begun.load() > mark; }

  private:
    struct File {
        std::atomic<std::uint64_t> begun{0};
        std::atomic<std::uint64_t> ended{0};
    };
    std::vector<File> files_;
};

} // namespace soak

#endif // SOAK_CUTS_H
