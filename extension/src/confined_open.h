// confined_open.h - opens a file beneath a directory, read-only, and only if it is a
// regular file.
//
// The directory is opened as given (relative to the current directory when relative).
// The file is then opened relative to it with openat2 and RESOLVE_BENEATH, so neither a
// ".." nor a symbolic link can lead outside the directory: a link that stays inside is
// followed, one that leads outside is refused. Where the kernel lacks openat2 (ENOSYS)
// or a sandbox forbids it (EPERM), plain openat is used: file names are still checked
// for ".." (names.h), but a symbolic link inside the directory is then followed wherever
// it leads.
//
// Files are opened O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, so opening a FIFO or a
// device never blocks; anything that is not a regular file is closed again at once and
// counts as missing.
#ifndef BFILE_CONFINED_OPEN_H
#define BFILE_CONFINED_OPEN_H

#include "unique_fd.h"

#include <sys/stat.h>

#include <string>

namespace bfile {

// Opens dir/name for reading. Gives the descriptor, or an empty one when the file is
// missing, not a regular file, or cannot be opened; *info (if not null) receives the
// file's status on success.
UniqueFd open_regular_beneath(const std::string &dir, const std::string &name,
                              struct stat *info = nullptr);

// Gives the status of dir/name without opening it for reading. Gives false when the
// file is missing or not a regular file.
bool stat_regular_beneath(const std::string &dir, const std::string &name, struct stat *info);

} // namespace bfile

#endif // BFILE_CONFINED_OPEN_H
