// call_results.h - what every answer (store/answer.h) means to every kind of call, for the
// SQL functions and the C calls alike: the call's value, "not there" (the NULL, -1, 0 or
// empty handle that the call gives for a missing file), or an error; the status word of
// BFILE_STATUS; and the text of every such error.
#ifndef BFILE_CONNECTION_CALL_RESULTS_H
#define BFILE_CONNECTION_CALL_RESULTS_H

#include "store/answer.h"

#include <string>
#include <string_view>

namespace bfile {

// The kinds of calls, by what they make of an answer.
enum class CallKind {
    FullPath,       // BFILE_FULLPATH: asks nothing of the file
    LookUpSize,     // BFILE_SIZE: -1 when not there
    LookUpPresence, // BFILE_EXISTS, BFILE_MTIME: 0 or NULL when not there; a name that the
                    // process may not look up is not there for it
    Open,           // BFILE_OPEN, BFILE_CONTENT, BFILE_SHA256, BFILE_MIME: 0 or NULL
    Read,           // BFILE_READ, and the reads of the whole-file functions
    Status,         // BFILE_STATUS: a status word for everything the file can be
    List,           // BFILE_LIST: an error for anything but a listing
    CHandle,        // sqlite3_column_bfile: a handle of a missing file when not there
    CExists,        // sqlite3_bfile_file_exists: 0 when not there
    CSize,          // sqlite3_bfile_size, sqlite3_bfile_is_open: SQLITE_ERROR when not there
    COpen,          // sqlite3_bfile_open: a missing file stays unopened, with SQLITE_OK
    CRead,          // sqlite3_bfile_read
};

// What a call makes of an answer.
enum class Verdict {
    Value,    // it gives its value (for Status: the status word of the answer)
    NotThere, // it gives what it gives for a missing file
    Error,    // it fails: an SQL error (error_text), SQLITE_ERROR in C
};

// One kind of call: how its error texts start, for an answer of a store, and the outcomes
// it gives its value for and those it takes for a missing file, as sets of bits by
// Outcome. Every other outcome is an error.
struct CallRow {
    CallKind kind;
    const char *action; // such as "cannot open", followed by what it is about
    unsigned value;
    unsigned not_there;
};

// The table, indexed by CallKind (call_results.cpp).
extern const CallRow kCallRows[];

// What a call of kind makes of outcome. Inline: the SQL functions ask it for every row.
inline Verdict verdict(CallKind kind, Outcome outcome) {
    const CallRow &row = kCallRows[static_cast<unsigned>(kind)];
    const unsigned bit = 1U << static_cast<unsigned>(outcome);
    if ((row.value & bit) != 0) {
        return Verdict::Value;
    }
    return (row.not_there & bit) != 0 ? Verdict::NotThere : Verdict::Error;
}

// The word that BFILE_STATUS gives for outcome where its verdict is Value: "ok",
// "missing", "unreadable", "offline", "refused" or "unmapped" (a static text).
const char *status_word(Outcome outcome);

// The text of the error that a call of kind gives for answer (the text that follows
// "FUNCTION: "), about subject: a file of alias, shown by quoted_file (base/quoted_text.h),
// or for a listing the directory of alias. Such as "cannot open 'IMG/Kavo.jpg': Permission
// denied", or "cannot look up 'IMG/a.jpg': the directory of alias 'IMG' is offline: No such
// file or directory"; an alias that is not mapped or lies outside the locked roots, or
// whose place the answer tells of (Answer::of_place), is named alone.
// Throws std::bad_alloc.
std::string error_text(CallKind kind, const Answer &answer, std::string_view alias,
                       std::string_view subject);

} // namespace bfile

#endif // BFILE_CONNECTION_CALL_RESULTS_H
