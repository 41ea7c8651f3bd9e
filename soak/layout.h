// layout.h - the soak's scratch tree and its files.
//
// Two directories, a/ and b/, hold files of the same names, and a file has the same id
// (the id in its every byte, see content.h) in both: the writer re-maps the alias between
// the two while readers use it, and a reader may get the file of either directory, so
// what a read must give depends only on the name. Some files are stable: the writer never
// touches them, so a read of one must give exactly what it holds, and opening one must
// always succeed. The others it rewrites, truncates and removes.
//
// In an object store, a/ and b/ are two prefixes of one bucket, and their files objects.
//
// The database soak.db (in WAL mode, so that readers never wait for the writer) holds
// BFILE_DIRECTORY, with the alias kAlias mapped to a/ at first, and the table
// files(name TEXT PRIMARY KEY, photo BFILE) with one row per file.
#ifndef SOAK_LAYOUT_H
#define SOAK_LAYOUT_H

#include "db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

class Bucket;

constexpr const char *kAlias = "SOAK";

// The largest file the writer makes on the local disk.
constexpr std::int64_t kLargestFile = 400000;
// The largest object: past the 1 MiB that an object's handle reads ahead, which it fetches
// whole when the object is no larger.
constexpr std::int64_t kObjectReadAhead = 1 << 20;
constexpr std::int64_t kLargestObject = kObjectReadAhead * 3 / 2 + 3;

struct SoakFile {
    std::string name;         // the same in a/ and b/
    unsigned id;              // from 1, the same in a/ and b/
    std::int64_t stable_size; // the size of a stable file; -1 for one that the writer changes
    bool stable() const { return stable_size >= 0; }
};

// The files of a run.
struct FileSet {
    std::vector<SoakFile> files;           // stable ones first, ids from 1
    std::vector<std::int64_t> first_sizes; // the changing files' sizes at version 0
    std::int64_t largest;                  // the largest size the writer gives one
    // Whether a handle keeps one version and its size, as an object's does; a local
    // file's handle sees what the file holds at each read.
    bool whole_versions;
};

// The files on the local disk, and those in an object store: fewer, some above 1 MiB.
const FileSet &local_files();
const FileSet &object_files();

// How write_file treats a file that is there already.
enum class WriteMode {
    Emptied, // emptied first, then written
    InPlace, // written over from offset 0 on, then cut to the new size
};

// Writes bytes to the file at path, made if missing. Throws std::runtime_error.
void write_file(const std::string &path, const std::string &bytes, WriteMode mode);

class Scratch {
  public:
    // Makes a fresh directory "bfile-soak-XXXXXX" under parent (made if missing) with
    // soak.db, and both directories with every file of files at version 0: in that
    // directory or, given a bucket, in the bucket. Throws std::runtime_error, having
    // removed what it made on the local disk.
    Scratch(const std::string &parent, const FileSet &files, Bucket *bucket);
    // Removes the directory with everything in it.
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &root() const { return root_; }
    const FileSet &files() const { return files_; }
    // The bucket that holds the files; null when they are on the local disk.
    Bucket *bucket() const { return bucket_; }
    // The directory a/ (which 0) or b/ (which 1), as the alias is mapped to it.
    std::string dir(int which) const;
    std::string db_path() const { return root_ + "/soak.db"; }
    // A connection to soak.db (see open_connection), the bucket's store registered on it.
    Db connect(int mutex_flag) const;

  private:
    void make_tree() const;
    std::string root_;
    const FileSet &files_;
    Bucket *bucket_;
};

} // namespace soak

#endif // SOAK_LAYOUT_H
