// bfile_handle.h - the handle of the C interface: one referenced file, its alias resolved
// when the handle was made, the file while it is open, and why the last call on it failed.
#ifndef BFILE_CAPI_BFILE_HANDLE_H
#define BFILE_CAPI_BFILE_HANDLE_H

#include "store/read_ahead_file.h"
#include "store/store.h"

#include <memory>
#include <optional>
#include <string>

struct sqlite3_bfile {
    // The place of the alias's directory; null when the alias had none (the file counts
    // as missing).
    std::shared_ptr<const bfile::Place> place;
    std::string alias;                        // as stored, for messages
    std::string name;                         // the file name, checked (base/names.h)
    std::optional<bfile::ReadAheadFile> file; // while open
    // Whether the last call on the handle failed, and why ("CALL: cause"); an empty reason
    // with failed set: the reason itself could not be kept (out of memory).
    bool failed = false;
    std::string reason;
};

#endif // BFILE_CAPI_BFILE_HANDLE_H
