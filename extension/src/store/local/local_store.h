// local_store.h - the local store: directories on this machine's file systems, every name
// beneath them opened confined (confine/confined_open.h), within the locked roots.
//
// This is where a failed system call becomes an Answer: ENOENT and the ways of not being
// there (ENOTDIR, EXDEV, ELOOP, ENAMETOOLONG) are Missing, EACCES and EPERM Denied, EMFILE
// and ENFILE Exhausted, ENOMEM NoMemory, anything else Failed; each with the system's text.
#ifndef BFILE_STORE_LOCAL_LOCAL_STORE_H
#define BFILE_STORE_LOCAL_LOCAL_STORE_H

#include "store/store.h"
#include "sys/unique_fd.h"

#include <sys/stat.h>

#include <memory>

namespace bfile {

// The local store, which serves every location that no other store serves.
const Store &local_store();

// Takes fd (open for reading) as a random-access file of the local store.
std::unique_ptr<RandomAccessFile> local_file(UniqueFd fd);

// What a status from the kernel tells of a name.
FileInfo local_file_info(const struct stat &info);

} // namespace bfile

#endif // BFILE_STORE_LOCAL_LOCAL_STORE_H
