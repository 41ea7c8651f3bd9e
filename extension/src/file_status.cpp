// file_status.cpp - the status of a referenced file (see file_status.h).
#include "file_status.h"

#include "system_calls.h"

#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>

namespace bfile {

namespace {

// Tells whether files beneath dir can be looked up at all: its path opens as a directory
// now (so a directory removed or unmounted since dir was made is seen) and it may be
// searched (a lookup of "." needs the same permission as any name
// beneath it). Gives 0 when so, else the errno value of the failure.
int directory_unreachable(const Directory &dir) {
    OpenedDirectory fresh = dir.reopen(); // beneath the locked roots, as dir was
    if (!fresh.fd) {
        return errno;
    }
    struct stat info;
    return sys::fstatat(fresh.fd.get(), ".", &info, 0) == 0 ? 0 : errno;
}

} // namespace

const char *status_name(FileStatus status) {
    switch (status) {
    case FileStatus::Ok:
        return "ok";
    case FileStatus::Missing:
        return "missing";
    case FileStatus::Unreadable:
        return "unreadable";
    case FileStatus::Unmapped:
        return "unmapped";
    case FileStatus::Offline:
        return "offline";
    case FileStatus::Refused:
        return "refused";
    }
    return "unknown";
}

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

bool find_file_status(const Directory &dir, const std::string &name, FileStatus *status) {
    if (open_regular_beneath(dir, name)) {
        *status = FileStatus::Ok;
        return true;
    }
    const int failure = errno;
    if (out_of_resources(failure)) {
        return false;
    }
    if (const int unreachable = directory_unreachable(dir)) {
        if (out_of_resources(unreachable)) {
            errno = unreachable;
            return false;
        }
        *status = FileStatus::Offline;
        return true;
    }
    *status = failure == ENOENT ? FileStatus::Missing : FileStatus::Unreadable;
    return true;
}

} // namespace bfile
