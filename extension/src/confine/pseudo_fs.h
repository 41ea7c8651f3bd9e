// pseudo_fs.h - tells the kernel's pseudo file systems (/proc, /sys and the like) from
// file systems that hold files.
//
// A file on a pseudo file system is a window into the kernel or a process (a process's
// environment, its memory, device settings), not a file anyone keeps beside a database,
// so such files count as missing, whatever the roots. The kind of file system is told by
// fstatfs, never by a path.
#ifndef BFILE_PSEUDO_FS_H
#define BFILE_PSEUDO_FS_H

namespace bfile {

// Tells whether fd (any open descriptor, O_PATH included) lies on a pseudo file system:
// gives true or false, and false with errno set when fstatfs fails (*known false then).
bool on_pseudo_file_system(int fd, bool *known);

} // namespace bfile

#endif // BFILE_PSEUDO_FS_H
