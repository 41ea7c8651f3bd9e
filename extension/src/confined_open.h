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

// A directory that files are opened beneath: its path as given and, when it could be
// opened, a descriptor of it (O_PATH, which reads nothing), so that each file beneath it
// opens with one system call instead of three (open the directory, open the file, close
// the directory). Nothing in it changes after it is made, so handles on several threads
// may share one.
//
// A file that is not found beneath the descriptor is looked for once more by the path,
// so a directory removed and made again since is seen at once; a directory moved away
// and replaced by another of the same name is seen when the holder of the Directory
// makes a new one (the alias cache does so at least once a second).
class Directory {
  public:
    // Opens path; when that fails (the directory is missing, say), every file beneath it
    // is opened by the path.
    explicit Directory(std::string path);

    const std::string &path() const { return path_; }
    // The descriptor, or -1.
    int fd() const { return fd_.get(); }

  private:
    std::string path_;
    UniqueFd fd_;
};

// Opens name beneath dir for reading, as the overload below.
UniqueFd open_regular_beneath(const Directory &dir, const std::string &name,
                              struct stat *info = nullptr);

// Gives the status of name beneath dir, as the overload below.
bool stat_regular_beneath(const Directory &dir, const std::string &name, struct stat *info);

// Opens dir/name for reading. Gives the descriptor, or an empty one when the file is
// missing, not a regular file, or cannot be opened; *info (if not null) receives the
// file's status on success. On failure errno tells why: ENOENT when no regular file of
// that name is there (nothing has the name, a component is not a directory, a link is
// refused by confinement, or it is not a regular file), anything else (EACCES, EMFILE,
// EIO, ...) for an open that failed. The same holds for every function above and below.
UniqueFd open_regular_beneath(const std::string &dir, const std::string &name,
                              struct stat *info = nullptr);

// Gives the status of dir/name without opening it for reading. Gives false when the
// file is missing or not a regular file.
bool stat_regular_beneath(const std::string &dir, const std::string &name, struct stat *info);

// Opens the directory name beneath the open directory parent_fd for reading its entries
// (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC). name is a single component as a
// directory listing gives it, never "..", or "." for parent_fd itself; a symbolic link is
// never followed. Gives the descriptor, or an empty one with errno set (ENOTDIR when name
// is a link or not a directory).
UniqueFd open_directory_for_listing(int parent_fd, const std::string &name);

} // namespace bfile

#endif // BFILE_CONFINED_OPEN_H
