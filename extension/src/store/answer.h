// answer.h - what a store says happened when it was asked about a name: found, missing,
// denied, offline, refused, or failed with its cause.
//
// A store decides what a failure means where it happens, and passes that on as an Answer:
// nothing above the stores sees a system error number. Resolving an alias gives answers of
// the same kind (unmapped, or BFILE_DIRECTORY unreadable), so that one table
// (connection/call_results.h) says what every answer means to every kind of call. An object
// store reaches the same outcomes (docs/architecture.md says which answer of a server
// gives which), and one of its own: changed since it was opened.
#ifndef BFILE_STORE_ANSWER_H
#define BFILE_STORE_ANSWER_H

#include <cstddef>
#include <string>

namespace bfile {

// Each outcome as one of the canonical error codes: Found OK; Missing and Unmapped NOT_FOUND;
// Denied and Refused (by the locked roots) PERMISSION_DENIED; Offline and Unresolved
// UNAVAILABLE; Exhausted and NoMemory RESOURCE_EXHAUSTED; Changed FAILED_PRECONDITION (the
// version it was opened at is gone); Failed UNKNOWN.
enum class Outcome : unsigned char {
    Found,      // there, and done
    Missing,    // no regular file has the name (or the way to it leads nowhere)
    Denied,     // there, but the process may not reach it
    Offline,    // the place itself cannot be reached: removed, unmounted, no permission
    Refused,    // the place lies outside the locked roots
    Unmapped,   // the alias names no place
    Unresolved, // the alias could not be looked up (BFILE_DIRECTORY unreadable)
    Exhausted,  // the process ran short of descriptors: nothing is known about the name
    NoMemory,   // the system ran short of memory
    Changed,    // the object changed since it was opened (another version is there now)
    Failed,     // any other failure
};

// The number of outcomes, for tables indexed by them.
constexpr std::size_t kOutcomeCount = static_cast<std::size_t>(Outcome::Failed) + 1;

struct Answer {
    Outcome outcome = Outcome::Found;
    // Why, for an answer that is not Found: the system's text for a failure ("Permission
    // denied"), the engine's message for Unresolved; empty where the outcome says it all.
    std::string cause;
    // Whether the cause says in the store's own words what the outcome's words would say
    // (a web folder's file "changed since it was opened", not an object): shown in their
    // place.
    bool cause_told = false;
    // Whether the cause tells what the alias's place itself is ("is a web folder, which
    // cannot be listed"): an error then names the alias alone, "alias 'A' " + cause.
    bool of_place = false;

    bool found() const { return outcome == Outcome::Found; }
};

} // namespace bfile

#endif // BFILE_STORE_ANSWER_H
