// directory_listing.cpp - the streaming walk of a directory (see directory_listing.h).
#include "directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace bfile {

namespace {

struct DirClose {
    void operator()(DIR *dir) const { closedir(dir); }
};

// Reads the names of the entries of the open directory fd, but "." and "..", into *names,
// sorted by their bytes. fd itself stays open and unread (the entries are read through a
// duplicate). Gives 0, or the errno value of the failure when they cannot be read.
int read_names(int fd, std::vector<std::string> *names) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return errno;
    }
    std::unique_ptr<DIR, DirClose> dir(fdopendir(copy));
    if (!dir) {
        const int error = errno;
        close(copy);
        return error;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return errno;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names->emplace_back(entry->d_name);
        }
    }
    // std::string compares its chars as unsigned bytes.
    std::sort(names->begin(), names->end());
    return 0;
}

// Tells whether the open directory fd may be searched, so that its entries can be looked
// up (a lookup of "." needs the same permission as any name in it).
bool searchable(int fd) {
    struct stat info;
    return fstatat(fd, ".", &info, 0) == 0;
}

// Opens the directory dir for listing. Gives an empty descriptor with errno set on
// failure.
UniqueFd open_top(const Directory &dir) {
    if (dir.fd() >= 0) {
        UniqueFd top = open_directory_for_listing(dir.fd(), ".");
        struct stat info;
        // A directory removed since dir was made has no link left; its path may name a new
        // one.
        if (top && fstat(top.get(), &info) == 0 && info.st_nlink > 0) {
            return top;
        }
    }
    Directory fresh(dir.path());
    if (fresh.fd() < 0) {
        return UniqueFd();
    }
    return open_directory_for_listing(fresh.fd(), ".");
}

ListedEntry::Type type_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return ListedEntry::Type::File;
    }
    if (S_ISDIR(mode)) {
        return ListedEntry::Type::Directory;
    }
    if (S_ISLNK(mode)) {
        return ListedEntry::Type::Link;
    }
    return ListedEntry::Type::Other;
}

// Tells whether a failure to open a subdirectory for listing only means that it is not to
// be gone into: no permission, or it was removed or replaced by something else (a file or
// a link: ENOTDIR, ELOOP) since its directory was read.
bool passed_over(int error) {
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR ||
           error == ELOOP;
}

} // namespace

const char *type_name(ListedEntry::Type type) {
    switch (type) {
    case ListedEntry::Type::File:
        return "file";
    case ListedEntry::Type::Directory:
        return "directory";
    case ListedEntry::Type::Link:
        return "link";
    case ListedEntry::Type::Other:
        return "other";
    }
    return "other";
}

int DirectoryListing::start(const Directory &dir, bool recursive) {
    frames_.clear();
    recursive_ = recursive;
    descend_next_ = false;
    Frame top;
    top.fd = open_top(dir);
    if (!top.fd) {
        return errno;
    }
    if (const int error = read_names(top.fd.get(), &top.names)) {
        return error;
    }
    frames_.push_back(std::move(top));
    return 0;
}

bool DirectoryListing::descend() {
    const Frame &parent = frames_.back();
    const std::string &name = parent.names[parent.next - 1];
    Frame child;
    child.prefix = parent.prefix + name + '/';
    child.fd = open_directory_for_listing(parent.fd.get(), name);
    if (!child.fd || !searchable(child.fd.get())) {
        const int error = errno;
        if (passed_over(error)) {
            return true;
        }
        error_ =
            "cannot open the directory '" + parent.prefix + name + "': " + std::strerror(error);
        return false;
    }
    if (const int error = read_names(child.fd.get(), &child.names)) {
        error_ =
            "cannot read the directory '" + parent.prefix + name + "': " + std::strerror(error);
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
        if (frame.next == frame.names.size()) {
            frames_.pop_back();
            continue;
        }
        const std::string &name = frame.names[frame.next++];
        struct stat info;
        if (fstatat(frame.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT) {
                continue; // removed since its directory was read
            }
            error_ = "cannot look up '" + frame.prefix + name + "': " + std::strerror(error);
            return Step::Failed;
        }
        entry_.name = frame.prefix + name;
        entry_.type = type_of(info.st_mode);
        entry_.info = info;
        descend_next_ = recursive_ && entry_.type == ListedEntry::Type::Directory;
        return Step::Entry;
    }
    return Step::End;
}

} // namespace bfile
