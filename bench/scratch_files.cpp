// scratch_files.cpp - the files a benchmark run reads (see scratch_files.h).
#include "scratch_files.h"

#include "connection.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// Makes the benchmark files in a fresh directory and sees that they are removed however the run
// ends. The constructor first lists in paths_ every path the run may create, then installs signal
// handlers, and only then writes, so an interrupted run can remove whatever exists by then. The
// handler reaches that list through the global paths_to_remove, which allows one live ScratchFiles
// at a time. Listing and writing are separate passes that build their paths from the same name
// functions and the same Sizes, so a file added to one must be added to the other.
constexpr std::int64_t kMiB = 1 << 20;

// Fills buf with bytes that differ from block to block (no file is sparse or all zero).
void fill(std::vector<char> &buf, std::uint64_t &state) {
    // A xorshift generator: state carries over from call to call, so successive blocks differ, and
    // the same seed gives the same bytes in each run. The top byte of the state is the one used.
    for (char &byte : buf) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 56);
    }
}

// Writes size bytes to a new file at path.
void write_file(const std::string &path, std::int64_t size, std::uint64_t seed) {
    // O_EXCL makes an existing file an error instead of overwriting it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail_errno("creating " + path);
    // For an empty file the block has no bytes and the loop below doesn't run, so the file is just
    // created.
    std::vector<char> block(static_cast<size_t>(size < kMiB ? size : kMiB));
    // Xorshift never leaves zero, so the low bit is set to keep the state nonzero: seed 0 starts
    // as 1.
    std::uint64_t state = seed | 1;
    std::int64_t left = size;
    while (left > 0) {
        fill(block, state);
        size_t want = static_cast<size_t>(left < kMiB ? left : kMiB);
        ssize_t put = ::write(fd, block.data(), want);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            fail_errno("writing " + path);
        }
        // After a short write only the bytes taken are counted, and the rest comes from a newly
        // filled block; the size stays exact.
        left -= put;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        fail_errno("closing " + path);
}

void make_directory(const std::string &path) {
    // Creates one level only, so callers make a parent before its children; an existing directory
    // is an error.
    if (::mkdir(path.c_str(), 0755) != 0)
        fail_errno("making " + path);
}

// Makes the directory tree with dirs subdirectories of files empty files each.
void write_tree(const std::string &tree, int dirs, int files) {
    make_directory(tree);
    for (int dir = 0; dir < dirs; ++dir) {
        std::string dir_path = tree + "/" + tree_dir_name(dir);
        make_directory(dir_path);
        for (int file = 0; file < files; ++file)
            write_file(dir_path + "/" + tree_file_name(file), 0, 0);
    }
}

// Flushes the file system that holds dir, so that no write-back of the new files competes
// with the measurements.
void flush_to_disk(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail_errno("opening " + dir);
    // The descriptor only selects the file system: syncfs writes back all of it, not just this
    // directory.
    bool synced = ::syncfs(fd) == 0;
    // close may change errno, so the value left by syncfs is kept for the message.
    int saved = errno;
    ::close(fd);
    if (!synced) {
        errno = saved;
        fail_errno("flushing " + dir);
    }
}

// What a signal that ends the run removes: the paths_ of the live ScratchFiles.
const std::vector<std::string> *paths_to_remove = nullptr;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes the run's files with calls that are safe in a signal handler, then ends the
// process by the signal as it would have ended without the handler.
void remove_and_end(int signal) {
    // The list mixes files and directories without marking them: unlink fails on a directory, and
    // rmdir is tried then. Each directory stands after its contents, so it is empty when its turn
    // comes. Paths not yet created fail both calls harmlessly.
    if (paths_to_remove != nullptr)
        for (const std::string &path : *paths_to_remove)
            if (::unlink(path.c_str()) != 0)
                ::rmdir(path.c_str());
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its own handler runs, so the raised one stays pending and ends
    // the process when the handler returns.
    std::raise(signal);
}

void set_ending_handlers(void (*handler)(int)) {
    for (int signal : kEndingSignals) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

Sizes full_sizes(int max_tree_files) {
    Sizes sizes{256 * kMiB, 1 * kMiB, 16 * kMiB, 1024 * kMiB, 100000, 100,       1000,
                10,         100,      {},        10000,       2000,   64 * kMiB, 4};
    // The two named trees are kept whatever the limit, since other benchmarks use them. With
    // max_tree_files 10,000 and 100 files per directory, 10 and 1000 stay as named trees, 100 fits
    // exactly (100 * 100), and 10000 is dropped.
    for (int dirs : {10, 100, 1000, 10000})
        if (dirs == sizes.tree_dirs || dirs == sizes.small_tree_dirs ||
            std::int64_t{dirs} * sizes.tree_dir_files <= max_tree_files)
            sizes.growth_tree_dirs.push_back(dirs);
    return sizes;
}

Sizes smoke_sizes() {
    // The values follow the field order of Sizes. The growth list {2, 4} must contain both tree
    // sizes, because write_all makes only the trees named there.
    return Sizes{1 * kMiB, 64 * 1024, 256 * 1024, 4 * kMiB, 100, 100,        4,
                 2,        5,         {2, 4},     20,       4,   256 * 1024, 2};
}

std::string row_file_name(int row) {
    char name[32];
    std::snprintf(name, sizeof name, "row%06d.bin", row);
    return name;
}

std::string small_file_name(int file) {
    char name[32];
    std::snprintf(name, sizeof name, "s%05d.bin", file);
    return name;
}

std::string tree_name(const Sizes &sizes, int dirs) {
    if (dirs == sizes.tree_dirs)
        return kTreeDir;
    if (dirs == sizes.small_tree_dirs)
        return kSmallTreeDir;
    return "tree-" + std::to_string(dirs);
}

std::string tree_dir_name(int dir) {
    char name[32];
    std::snprintf(name, sizeof name, "d%04d", dir);
    return name;
}

std::string tree_file_name(int file) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.jpg", file);
    return name;
}

ScratchFiles::ScratchFiles(const std::string &parent, const Sizes &sizes) : sizes_(sizes) {
    std::string pattern = parent + "/bfile-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        fail_errno("making a scratch directory under " + parent);
    dir_ = name.data();
    for (const char *file : {kReadFile, kContentFile, kBigContentFile, kMemorySmallFile,
                             kMemoryLargeFile, kRowsDatabase})
        paths_.push_back(path(file));
    // SQLite's rollback journal may be left beside the database when a signal strikes, and would
    // keep the directory from being removed.
    paths_.push_back(path(kRowsDatabase) + "-journal");
    for (int row = 0; row < sizes_.rows; ++row)
        paths_.push_back(path(kRowsDir) + "/" + row_file_name(row));
    paths_.push_back(path(kRowsDir));
    for (int file = 0; file < sizes_.small_files; ++file)
        paths_.push_back(path(kSmallFilesDir) + "/" + small_file_name(file));
    paths_.push_back(path(kSmallFilesDir));
    for (int dirs : sizes_.growth_tree_dirs)
        list_tree(dirs);
    paths_.push_back(dir_);
    // Published only once the list is complete, because a push_back could move the strings while
    // the handler reads them.
    paths_to_remove = &paths_;
    set_ending_handlers(remove_and_end);
    try {
        write_all();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the same cleanup is done here
        // before the exception goes on.
        set_ending_handlers(SIG_DFL);
        paths_to_remove = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
}

ScratchFiles::~ScratchFiles() {
    // The handlers go first: after this no signal can start walking paths_, which is about to be
    // destroyed. The default actions are set, not whatever handlers were there before the
    // constructor.
    set_ending_handlers(SIG_DFL);
    paths_to_remove = nullptr;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void ScratchFiles::list_tree(int dirs) {
    const std::string tree = dir_ + "/" + tree_name(sizes_, dirs);
    for (int dir = 0; dir < dirs; ++dir) {
        std::string dir_path = tree + "/" + tree_dir_name(dir);
        for (int file = 0; file < sizes_.tree_dir_files; ++file)
            paths_.push_back(dir_path + "/" + tree_file_name(file));
        paths_.push_back(dir_path);
    }
    paths_.push_back(tree);
}

void ScratchFiles::write_all() {
    write_file(path(kReadFile), sizes_.read_file, 1);
    write_file(path(kContentFile), sizes_.content_file, 4);
    write_file(path(kBigContentFile), sizes_.big_content_file, 5);
    write_file(path(kMemorySmallFile), sizes_.memory_small, 2);
    write_file(path(kMemoryLargeFile), sizes_.memory_large, 3);
    std::string rows = path(kRowsDir);
    make_directory(rows);
    for (int row = 0; row < sizes_.rows; ++row)
        write_file(rows + "/" + row_file_name(row), sizes_.row_file_size, 100 + row);
    std::string small = path(kSmallFilesDir);
    make_directory(small);
    for (int file = 0; file < sizes_.small_files; ++file)
        write_file(small + "/" + small_file_name(file), kSmallFileSize, 200000 + file);
    for (int dirs : sizes_.growth_tree_dirs)
        write_tree(dir_ + "/" + tree_name(sizes_, dirs), dirs, sizes_.tree_dir_files);
    // Must stay last, so that the flush covers every file written above.
    flush_to_disk(dir_);
}

} // namespace bench
