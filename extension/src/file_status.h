// file_status.h - what state a referenced file is in: there and readable, not there,
// there but denied, or beyond reach because its alias's directory is.
//
// Integrity checks are built on this: a missing file and an unmounted disk (the alias's
// directory gone) are different problems, and a file that the process may not read is a
// third.
#ifndef BFILE_FILE_STATUS_H
#define BFILE_FILE_STATUS_H

#include "confined_open.h"

#include <string>

namespace bfile {

// The states of a referenced file, as BFILE_STATUS names them (status_name).
enum class FileStatus {
    Ok,         // a regular file that opens for reading
    Missing,    // the alias's directory opens; no regular file has the name beneath it
    Unreadable, // there, but opening it is denied (or fails: EIO, ...)
    Unmapped,   // the alias is not in BFILE_DIRECTORY
    Offline,    // the alias's directory cannot be opened: removed, unmounted, no permission
    Refused,    // alias resolution refuses the alias's directory by policy
};

// The name of status: "ok", "missing", "unreadable", "unmapped", "offline" or "refused"
// (a static text).
const char *status_name(FileStatus status);

// Tells whether an errno value means that the process itself ran short (EMFILE, ENFILE,
// ENOMEM), so that nothing can be told about the file from the failure.
bool out_of_resources(int error);

// Finds the status of name (checked, names.h) beneath dir by opening it for reading and
// closing it again; when it does not open, by opening dir's path afresh and looking
// into it. Gives true with *status Ok, Missing, Unreadable or Offline; false, with errno
// set, when the process ran short of resources (out_of_resources) and the status cannot be
// told.
bool find_file_status(const Directory &dir, const std::string &name, FileStatus *status);

} // namespace bfile

#endif // BFILE_FILE_STATUS_H
