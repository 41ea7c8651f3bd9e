// tally.cpp - counts and failures of the soak (see tally.h).
#include "tally.h"

#include <cstdio>

namespace soak {

// Takes no lock: each thread counts into a Tally of its own, and run() adds them up only after
// joining every thread.
void Tally::add(const Tally &other) {
    for (int count = 0; count < kCountKinds; ++count) {
        counts[count] += other.counts[count];
    }
}

std::string Tally::summary(bool objects) const {
    auto n = [this](Count count) { return std::to_string(counts[count]); };
    // Missing files are part of the opens, since a reader counts an open before trying it: 10 by C
    // and 5 by SQL, 3 of them missing, print as 15 opens. Likewise each read counts once by
    // interface and once by size, so both pairs add up to the same total.
    const std::string reads =
        "opens " + std::to_string(counts[kOpensC] + counts[kOpensSql]) + " (C " + n(kOpensC) +
        ", SQL " + n(kOpensSql) + ", " + n(kMissing) + " missing), reads " +
        std::to_string(counts[kReadsC] + counts[kReadsSql]) + " (C " + n(kReadsC) + ", SQL " +
        n(kReadsSql) + "; " + n(kSmallReads) + " below 64 KiB, " + n(kLargeReads) +
        " of 64 KiB or more, " + n(kEmptyReads) + " at or past the end), closes " + n(kCloses);
    const std::string rewritten = n(kRewrittenWords) + " words of rewritten versions";
    if (objects) {
        // These failed reads are also in the read total above, because check() counts a read
        // before it looks at the result.
        return reads + "; reads failed as allowed: SQL " + n(kReadsChanged) + " changed, " +
               n(kReadsGone) + " removed, " + n(kReadsOffline) + " offline, C " + n(kReadsFailedC) +
               "; writer: " + n(kOverwritten) + " overwritten, " + n(kRemoved) + " removed, " +
               n(kRemapped) + " alias re-mappings; bytes verified " + n(kBytesVerified) + " (" +
               rewritten + ")";
    }
    return reads + "; writer: " + n(kRenamed) + " renamed over, " + n(kInPlace) +
           " rewritten in place, " + n(kTruncated) + " truncated, " + n(kRemoved) + " removed, " +
           n(kRemapped) + " alias re-mappings; bytes verified " + n(kBytesVerified) + " (" +
           rewritten + ", " + n(kCutZeros) + " zero bytes of reads that raced a cut)";
}

void FailureLog::report(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock spans counting and printing, so concurrent reports get distinct counts and the
    // closing notice appears once, in place of the message of failure kShown + 1.
    if (++count_ <= kShown) {
        std::fprintf(stderr, "soak: FAILURE: %s\n", what.c_str());
    } else if (count_ == kShown + 1) {
        std::fprintf(stderr, "soak: further failures are only counted\n");
    }
}

// Includes failures that were not printed; run() takes the exit status from it.
std::uint64_t FailureLog::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

} // namespace soak
