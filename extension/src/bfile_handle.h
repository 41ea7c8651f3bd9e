// bfile_handle.h - the handle of the C interface: one referenced file, its alias resolved
// when the handle was made, and the file while it is open.
#ifndef BFILE_BFILE_HANDLE_H
#define BFILE_BFILE_HANDLE_H

#include "confined_open.h"
#include "read_ahead_file.h"

#include <memory>
#include <optional>
#include <string>

struct sqlite3_bfile {
    bool mapped = false; // false: the alias had no directory; the file counts as missing
    std::shared_ptr<const bfile::Directory> directory; // the alias's directory, when mapped
    std::string name;                                  // the file name, checked (names.h)
    std::optional<bfile::ReadAheadFile> file;          // while open
};

#endif // BFILE_BFILE_HANDLE_H
