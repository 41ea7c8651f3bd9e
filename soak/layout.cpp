// layout.cpp - the soak's scratch tree (see layout.h).
#include "layout.h"

#include "bucket.h"
#include "content.h"
#include "db.h"
#include "sys/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>

namespace soak {

namespace {

using bfile::UniqueFd;

// The sizes that the files have at first: around the 64 KiB read-ahead buffer, below and
// above it, and sizes that end inside a word.
constexpr std::int64_t kStableSizes[] = {0, 21, 65536, 65539, 250001};
// The order matters: make_tree gives the first changing file the first size, and so on. After the
// five stable files, f06.bin starts with 1 byte and f13.bin with kLargestFile.
constexpr std::int64_t kChangingSizes[] = {1, 8, 4099, 65535, 65537, 131072, 200007, kLargestFile};
// Objects: below and above the 64 KiB buffer, and below, at and above the 1 MiB read-ahead.
constexpr std::int64_t kStableObjectSizes[] = {21, 250001, kObjectReadAhead + 13};
constexpr std::int64_t kChangingObjectSizes[] = {8, 65537, 600003, kObjectReadAhead,
                                                 kLargestObject};

// The array lengths are deduced, so the set gets exactly one changing file for each entry of
// changing_sizes. make_tree relies on that when it walks first_sizes without a bounds check.
template <std::size_t Stable, std::size_t Changing>
FileSet make_files(const std::int64_t (&stable_sizes)[Stable],
                   const std::int64_t (&changing_sizes)[Changing], std::int64_t largest,
                   bool whole_versions) {
    FileSet set{
        {}, {std::begin(changing_sizes), std::end(changing_sizes)}, largest, whole_versions};
    auto add = [&set](std::int64_t stable_size) {
        // Ids count from 1 in the order of adding, stable files first. The number in the name is
        // padded to two digits: id 7 gives f07.bin, id 12 gives f12.bin.
        const auto id = static_cast<unsigned>(set.files.size() + 1);
        const std::string number = std::to_string(id);
        set.files.push_back(
            {"f" + std::string(number.size() < 2 ? "0" : "") + number + ".bin", id, stable_size});
    };
    for (std::int64_t size : stable_sizes) {
        add(size);
    }
    for (std::size_t i = 0; i < Changing; ++i) {
        // -1 stands for no fixed size; 0 could not, as it is a real stable size.
        add(-1);
    }
    return set;
}

} // namespace

const FileSet &local_files() {
    static const FileSet files = make_files(kStableSizes, kChangingSizes, kLargestFile, false);
    return files;
}

const FileSet &object_files() {
    static const FileSet files =
        make_files(kStableObjectSizes, kChangingObjectSizes, kLargestObject, true);
    return files;
}

// Emptied drops the old bytes at opening. InPlace writes over them from offset 0 and cuts the tail
// last, so until then a reader can meet new bytes followed by old ones.
void write_file(const std::string &path, const std::string &bytes, WriteMode mode) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::Emptied ? O_TRUNC : 0);
    UniqueFd fd(::open(path.c_str(), flags, 0644));
    if (fd.get() < 0) {
        throw std::runtime_error("cannot open " + path + " for writing: " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may take only part of the bytes, so the loop goes on from done. An interrupted
        // call is repeated, while a result of 0 counts as a failure and cannot make the loop spin.
        const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Needed when the new content is shorter: 8 bytes written over a file of 4099 would otherwise
    // leave 4091 old ones behind.
    if (mode == WriteMode::InPlace &&
        ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
        throw std::runtime_error("cannot cut " + path + ": " + std::strerror(errno));
    }
}

Scratch::Scratch(const std::string &parent, const FileSet &files, Bucket *bucket)
    : files_(files), bucket_(bucket) {
    std::filesystem::create_directories(parent);
    std::string pattern = parent + "/bfile-soak-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a directory under " + parent + ": " +
                                 std::strerror(errno));
    }
    root_ = pattern;
    // The destructor does not run when the constructor throws, so a half-made tree is removed
    // here. The error_code overload keeps a failed removal from replacing the exception that is
    // passed on.
    try {
        make_tree();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        throw;
    }
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string Scratch::dir(int which) const {
    // The bucket's form ends in a slash and the local one does not, which is why make_tree adds
    // "/" before a local file name.
    return bucket_ != nullptr ? bucket_->dir(which) : root_ + (which == 0 ? "/a" : "/b");
}

Db Scratch::connect(int mutex_flag) const {
    Db db = open_connection(db_path(), mutex_flag);
    // The store is registered on each connection separately, so a connection to a bucket-backed
    // tree should come from here and not from open_connection directly.
    if (bucket_ != nullptr) {
        bucket_->register_store(db.get());
    }
    return db;
}

void Scratch::make_tree() const {
    for (int which : {0, 1}) {
        if (bucket_ == nullptr) {
            std::filesystem::create_directory(dir(which));
        }
        // Starts again at 0 for each directory, so a file has the same size in both. With the same
        // id and version 0 its bytes match too, whichever directory the alias is mapped to.
        std::size_t changing = 0;
        for (const SoakFile &file : files_.files) {
            const std::int64_t size =
                file.stable() ? file.stable_size : files_.first_sizes[changing++];
            const std::string bytes = file_content(file.id, 0, static_cast<std::size_t>(size));
            if (bucket_ != nullptr) {
                bucket_->put(which, file.name, bytes);
            } else {
                write_file(dir(which) + "/" + file.name, bytes, WriteMode::Emptied);
            }
        }
    }
    Db db = connect(SQLITE_OPEN_NOMUTEX);
    // WAL lets readers go on while another connection writes. The mode is stored in the database
    // file, so connections opened later get it as well.
    exec(db.get(), "PRAGMA journal_mode=WAL");
    Statement map(db.get(), "SELECT BFILE_CREATE_DIRECTORY(?1, ?2)");
    map.bind(1, std::string(kAlias));
    map.bind(2, dir(0));
    // The function runs during this step, and its single result row is the sign of success.
    if (map.step() != SQLITE_ROW) {
        throw std::runtime_error("BFILE_CREATE_DIRECTORY: " + map.error());
    }
    exec(db.get(), "CREATE TABLE files(name TEXT PRIMARY KEY, photo BFILE)");
    // ?1 serves twice, as the row's key and as the file name given to BFILE_NAME. The row is built
    // from the alias, not from a directory path.
    Statement insert(db.get(), "INSERT INTO files VALUES(?1, BFILE_NAME(?2, ?1))");
    for (const SoakFile &file : files_.files) {
        insert.reset();
        insert.bind(1, file.name);
        insert.bind(2, std::string(kAlias));
        if (insert.step() != SQLITE_DONE) {
            throw std::runtime_error("adding " + file.name + " to files: " + insert.error());
        }
    }
}

} // namespace soak
