// tally.h - what the soak's threads count, and the failures they find.
//
// Each thread counts into a Tally of its own, and main adds them up at the end, so
// counting needs no synchronisation. Failures go to one FailureLog that all threads share.
#ifndef SOAK_TALLY_H
#define SOAK_TALLY_H

#include <cstdint>
#include <mutex>
#include <string>

namespace soak {

// The two interfaces through which a reader reads.
enum Interface { kC = 0, kSql = 1 };

// What the soak counts.
enum Count {
    // Readers.
    kOpensC,         // files asked to open through the C interface
    kOpensSql,       // through the SQL functions
    kMissing,        // of them, files that were not there (removed ones)
    kReadsC,         // reads through the C interface
    kReadsSql,       // through the SQL functions
    kSmallReads,     // reads below 64 KiB, served by the read-ahead buffer
    kLargeReads,     // reads of 64 KiB or more, straight from the file
    kEmptyReads,     // reads that gave no bytes: at or past the end
    kCloses,         // files closed
    kBytesVerified,  // bytes read and checked
    kRewrittenWords, // words seen of a version the writer made
    kCutZeros,       // zero bytes of reads that raced a cut (cuts.h)
    // Readers of objects: reads that failed as they may once the object is another.
    kReadsChanged, // through SQL: the object changed since it was opened
    kReadsGone,    // through SQL: the object was removed
    kReadsOffline, // through SQL: the store did not answer
    kReadsFailedC, // through the C interface, which gives no reason
    // The writer.
    kRenamed,     // files rewritten to a temporary name and renamed over
    kInPlace,     // files rewritten in place
    kTruncated,   // files cut shorter
    kOverwritten, // objects put at a new version
    kRemoved,     // files or objects removed
    kRemapped,    // re-mappings of the alias to the other directory
    kCountKinds
};

struct Tally {
    std::uint64_t counts[kCountKinds] = {};

    std::uint64_t &operator[](Count count) { return counts[count]; }
    std::uint64_t operator[](Count count) const { return counts[count]; }
    void add(const Tally &other);
    // One line: every count of a run on local files, or of one on objects, in words.
    std::string summary(bool objects) const;
};

// The failures of a run: counted, and the first few written to standard error as they
// come. Safe from any thread.
class FailureLog {
  public:
    void report(const std::string &what);
    std::uint64_t count() const;

  private:
    static constexpr std::uint64_t kShown = 20;
    mutable std::mutex mutex_;
    std::uint64_t count_ = 0;
};

} // namespace soak

#endif // SOAK_TALLY_H
