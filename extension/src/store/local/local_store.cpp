// local_store.cpp - the local store (see local_store.h).
#include "store/local/local_store.h"

#include "confine/confined_open.h"
#include "confine/subdirectory_cache.h"
#include "store/local/directory_listing.h"
#include "sys/system_calls.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace bfile {

namespace {

// The answer for a system call that failed with error.
Answer answer_of(int error) {
    Outcome outcome = Outcome::Failed;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:
    case ELOOP:
    case ENAMETOOLONG:
        outcome = Outcome::Missing;
        break;
    case EACCES:
    case EPERM:
        outcome = Outcome::Denied;
        break;
    case EMFILE:
    case ENFILE:
        outcome = Outcome::Exhausted;
        break;
    case ENOMEM:
        outcome = Outcome::NoMemory;
        break;
    default:
        break;
    }
    return Answer{outcome, std::strerror(error)};
}

// Tells whether the process ran short, so that a failure says nothing about the file.
bool ran_short(const Answer &answer) {
    return answer.outcome == Outcome::Exhausted || answer.outcome == Outcome::NoMemory;
}

class LocalFile final : public RandomAccessFile {
  public:
    explicit LocalFile(UniqueFd fd) : fd_(std::move(fd)) {}

    Answer read_at(void *dest, std::size_t wanted, std::int64_t offset, std::size_t *got) override {
        char *out = static_cast<char *>(dest);
        std::size_t done = 0;
        // A regular file gives all it holds in one pread; the loop covers reads that the
        // kernel splits (it moves at most about 2 GiB per call).
        while (done < wanted) {
            const ssize_t count = sys::pread(fd_.get(), out + done, wanted - done,
                                             offset + static_cast<std::int64_t>(done));
            if (count < 0) {
                *got = 0;
                return answer_of(errno);
            }
            if (count == 0) {
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        *got = done;
        return Answer();
    }

    Answer size(std::int64_t *size) override {
        // The end of a regular file is its size: lseek finds it without the whole struct stat
        // that fstat fills (a third of fstat's time here), and moves an offset that nothing
        // uses, since every read is a pread.
        const off_t end = sys::lseek(fd_.get(), 0, SEEK_END);
        if (end >= 0) {
            *size = end;
            return Answer();
        }
        // A file that cannot seek to its end (some pseudo files) tells its size by fstat.
        struct stat info;
        if (sys::fstat(fd_.get(), &info) != 0) {
            return answer_of(errno);
        }
        *size = info.st_size;
        return Answer();
    }

  private:
    UniqueFd fd_;
};

// What a caller keeps of a local place: the subdirectories opened beneath it.
struct LocalMemory final : PlaceMemory {
    SubdirectoryCache subdirs;
};

// The subdirectories kept in memory (one that a LocalPlace made), or null.
SubdirectoryCache *subdirs_of(PlaceMemory *memory) {
    return memory != nullptr ? &static_cast<LocalMemory *>(memory)->subdirs : nullptr;
}

class LocalPlace final : public Place {
  public:
    LocalPlace(std::string location, const RootBounds &bounds, bool keep_open)
        : Place(location), directory_(std::move(location), bounds,
                                      keep_open ? DirectoryHold::Open : DirectoryHold::Never) {}

    bool refused() const override { return directory_.refused(); }

    std::unique_ptr<PlaceMemory> new_memory() const override {
        return std::make_unique<LocalMemory>();
    }

    Answer look_up(const std::string &name, FileInfo *info, PlaceMemory *memory) const override {
        struct stat found;
        if (!stat_regular_beneath(directory_, name, &found, subdirs_of(memory))) {
            return answer_of(errno);
        }
        *info = local_file_info(found);
        return Answer();
    }

    Answer open(const std::string &name, std::unique_ptr<RandomAccessFile> *file, FileInfo *info,
                PlaceMemory *memory) const override {
        struct stat opened;
        UniqueFd fd = open_regular_beneath(directory_, name, &opened, subdirs_of(memory));
        if (!fd) {
            return answer_of(errno);
        }
        *file = local_file(std::move(fd));
        if (info != nullptr) {
            *info = local_file_info(opened);
        }
        return Answer();
    }

    Answer status(const std::string &name, PlaceMemory *memory) const override {
        if (open_regular_beneath(directory_, name, nullptr, subdirs_of(memory))) {
            return Answer();
        }
        Answer opened = answer_of(errno);
        if (ran_short(opened)) {
            return opened;
        }
        // A file that does not open may lie in a directory that is gone.
        if (const int error = directory_unreachable(directory_)) {
            Answer unreachable = answer_of(error);
            if (!ran_short(unreachable)) {
                unreachable.outcome = Outcome::Offline;
            }
            return unreachable;
        }
        return opened;
    }

    Answer list(bool recursive, std::unique_ptr<Listing> *listing) const override {
        auto walk = std::make_unique<DirectoryListing>();
        if (const int error = walk->start(directory_, recursive)) {
            return answer_of(error);
        }
        *listing = std::move(walk);
        return Answer();
    }

  private:
    Directory directory_;
};

class LocalStore final : public Store {
  public:
    bool serves(std::string_view) const override { return true; }

    std::shared_ptr<const Place> place(std::string location, const RootBounds &bounds,
                                       bool keep_open) const override {
        return std::make_shared<const LocalPlace>(std::move(location), bounds, keep_open);
    }
};

FileInfo::Type type_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileInfo::Type::File;
    }
    if (S_ISDIR(mode)) {
        return FileInfo::Type::Directory;
    }
    if (S_ISLNK(mode)) {
        return FileInfo::Type::Link;
    }
    return FileInfo::Type::Other;
}

} // namespace

const Store &local_store() {
    // Never destroyed: a connection may still close while the process exits.
    alignas(LocalStore) static unsigned char storage[sizeof(LocalStore)];
    static const LocalStore *const store = new (storage) LocalStore;
    return *store;
}

std::unique_ptr<RandomAccessFile> local_file(UniqueFd fd) {
    return std::make_unique<LocalFile>(std::move(fd));
}

FileInfo local_file_info(const struct stat &info) {
    FileInfo file;
    file.type = type_of(info.st_mode);
    file.size = static_cast<std::int64_t>(info.st_size);
    file.mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    file.mode = static_cast<unsigned>(info.st_mode & 07777);
    file.device = static_cast<std::uint64_t>(info.st_dev);
    file.inode = static_cast<std::uint64_t>(info.st_ino);
    return file;
}

} // namespace bfile
