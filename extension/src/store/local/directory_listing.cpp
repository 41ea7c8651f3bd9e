// directory_listing.cpp - the streaming walk of a directory (see directory_listing.h).
#include "store/local/directory_listing.h"

#include "base/quoted_text.h"
#include "confine/pseudo_fs.h"
#include "store/local/local_store.h"
#include "sys/system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace bfile {

namespace {

// The bytes read from a directory at a time.
constexpr std::size_t kEntryBufferBytes = std::size_t{32} * 1024;

// Reads the names of the entries of the open directory fd (opened for reading, and read
// only here), but "." and "..", into *names, each ended by a NUL byte, and where each
// starts into *starts, sorted by the names' bytes; through *buffer (made kEntryBufferBytes
// long). Gives 0, or the errno value of the failure when they cannot be read.
int read_names(int fd, std::vector<char> *buffer, std::string *names,
               std::vector<std::size_t> *starts) {
    // linux_dirent64: d_ino (8 bytes), d_off (8), d_reclen (2), d_type (1), d_name.
    constexpr std::size_t kReclenAt = 16;
    constexpr std::size_t kNameAt = 19;
    buffer->resize(kEntryBufferBytes);
    for (;;) {
        const long got = sys::getdents(fd, buffer->data(), buffer->size());
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
        for (long at = 0; at + static_cast<long>(kNameAt) < got;) {
            unsigned short reclen;
            std::memcpy(&reclen, buffer->data() + at + kReclenAt, sizeof reclen);
            if (reclen <= kNameAt || at + reclen > got) {
                return EIO; // the kernel never gives such a record
            }
            const char *name = buffer->data() + at + kNameAt;
            const std::size_t length = strnlen(name, reclen - kNameAt);
            const std::string_view entry(name, length);
            if (entry != "." && entry != "..") {
                starts->push_back(names->size());
                names->append(entry).push_back('\0');
            }
            at += reclen;
        }
    }
    // strcmp compares the bytes as unsigned, and a name ends before any byte of a longer
    // one that it begins.
    const char *bytes = names->data();
    std::sort(starts->begin(), starts->end(), [bytes](std::size_t a, std::size_t b) {
        return std::strcmp(bytes + a, bytes + b) < 0;
    });
    return 0;
}

// Tells whether the open directory fd may be searched, so that its entries can be looked
// up (a lookup of "." needs the same permission as any name in it).
bool searchable(int fd) {
    struct stat info;
    return sys::fstatat(fd, ".", &info, 0) == 0;
}

// Opens the directory dir for listing. Gives an empty descriptor with errno set on
// failure.
UniqueFd open_top(const Directory &dir) {
    if (dir.refused()) {
        errno = ENOENT;
        return UniqueFd();
    }
    if (dir.fd() >= 0 && !dir.opened().pseudo) {
        UniqueFd top = open_directory_for_listing(dir.fd(), ".");
        struct stat info;
        // A directory removed since dir was made has no link left; its path may name a new
        // one.
        if (top && sys::fstat(top.get(), &info) == 0 && info.st_nlink > 0) {
            return top;
        }
    }
    // Opened afresh as dir was, beneath the locked roots when there are any.
    OpenedDirectory fresh = dir.reopen();
    if (!fresh.fd) {
        return UniqueFd();
    }
    if (fresh.pseudo) {
        errno = ENOENT; // nothing on a pseudo file system counts
        return UniqueFd();
    }
    return open_directory_for_listing(fresh.fd.get(), ".");
}

// Tells whether the subdirectory open as fd, whose device goes to *device, lies on a
// pseudo file system (a mount such as /proc beneath the listed directory), whose entries
// are passed over; *known is false (errno set) when that cannot be told.
bool pseudo_below(int fd, dev_t parent_device, dev_t *device, bool *known) {
    struct stat info;
    *known = sys::fstat(fd, &info) == 0;
    if (!*known) {
        return false;
    }
    *device = info.st_dev;
    return info.st_dev != parent_device && on_pseudo_file_system(fd, known);
}

// Looks up the entry name of the open directory fd, which lies on device, without
// following a link: its status into *info and, for a regular file, whether it lies on a
// pseudo file system mounted there (a file of /proc bind-mounted into the tree), which no
// function opens. Only a file on another device can: the walk is never inside a directory
// on one. Gives 0, or the errno value of the failure.
int look_up_entry(int fd, dev_t device, const char *name, struct stat *info, bool *pseudo) {
    *pseudo = false;
    if (sys::fstatat(fd, name, info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISREG(info->st_mode) || info->st_dev == device) {
        return 0;
    }
    // O_PATH runs no open routine, and O_NOFOLLOW opens a link swapped in as the link.
    UniqueFd file(sys::openat(fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    bool known = false;
    *pseudo = file && on_pseudo_file_system(file.get(), &known);
    return file && known ? 0 : errno;
}

// Tells whether a failure to open a subdirectory for listing only means that it is not to
// be gone into: no permission, or it was removed or replaced by something else (a file or
// a link: ENOTDIR, ELOOP) since its directory was read.
bool passed_over(int error) {
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR ||
           error == ELOOP;
}

} // namespace

int DirectoryListing::start(const Directory &dir, bool recursive) {
    frames_.clear();
    recursive_ = recursive;
    descend_next_ = false;
    Frame top;
    top.fd = open_top(dir);
    struct stat info;
    if (!top.fd || sys::fstat(top.fd.get(), &info) != 0) {
        return errno;
    }
    top.device = info.st_dev;
    if (const int error = read_names(top.fd.get(), &entry_buffer_, &top.names, &top.starts)) {
        return error;
    }
    frames_.push_back(std::move(top));
    return 0;
}

bool DirectoryListing::descend() {
    const Frame &parent = frames_.back();
    const std::string name(parent.name(parent.next - 1));
    Frame child;
    child.prefix = parent.prefix + name + '/';
    child.fd = open_directory_for_listing(parent.fd.get(), name);
    bool known = true;
    if (child.fd && pseudo_below(child.fd.get(), parent.device, &child.device, &known)) {
        return true;
    }
    if (!child.fd || !known || !searchable(child.fd.get())) {
        const int error = errno;
        if (passed_over(error)) {
            return true;
        }
        error_ = "cannot open the directory " + quoted(parent.prefix + name) + ": " +
                 std::strerror(error);
        return false;
    }
    if (const int error = read_names(child.fd.get(), &entry_buffer_, &child.names, &child.starts)) {
        // A directory removed after it was opened reads as gone (ENOENT): passed over as
        // one removed before.
        if (error == ENOENT) {
            return true;
        }
        error_ = "cannot read the directory " + quoted(parent.prefix + name) + ": " +
                 std::strerror(error);
        return false;
    }
    frames_.push_back(std::move(child));
    return true;
}

DirectoryListing::Step DirectoryListing::next() {
    if (descend_next_) {
        descend_next_ = false;
        if (!descend()) {
            return Step::Failed;
        }
    }
    while (!frames_.empty()) {
        Frame &frame = frames_.back();
        if (frame.next == frame.starts.size()) {
            frames_.pop_back();
            continue;
        }
        const char *name = frame.name(frame.next++);
        struct stat info;
        bool pseudo = false;
        if (const int error = look_up_entry(frame.fd.get(), frame.device, name, &info, &pseudo)) {
            if (error == ENOENT) {
                continue; // removed since its directory was read
            }
            error_ = "cannot look up " + quoted(frame.prefix + name) + ": " + std::strerror(error);
            return Step::Failed;
        }
        entry_.name.assign(frame.prefix).append(name);
        entry_.info = local_file_info(info);
        if (pseudo) {
            // Shown as the functions see it: no file they open, as a FIFO or a device.
            entry_.info.type = FileInfo::Type::Other;
        }
        descend_next_ = recursive_ && entry_.info.type == FileInfo::Type::Directory;
        return Step::Entry;
    }
    return Step::End;
}

} // namespace bfile
