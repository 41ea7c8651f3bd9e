// layout.h - the soak's scratch tree and its files.
//
// Two directories, a/ and b/, hold files of the same names, and a file has the same id
// (the id in its every byte, see content.h) in both: the writer re-maps the alias between
// the two while readers use it, and a reader may get the file of either directory, so
// what a read must give depends only on the name. Some files are stable: the writer never
// touches them, so a read of one must give exactly what it holds, and opening one must
// always succeed. The others it rewrites, truncates and removes.
//
// The database soak.db (in WAL mode, so that readers never wait for the writer) holds
// BFILE_DIRECTORY, with the alias kAlias mapped to a/ at first, and the table
// files(name TEXT PRIMARY KEY, photo BFILE) with one row per file.
#ifndef SOAK_LAYOUT_H
#define SOAK_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

constexpr const char *kAlias = "SOAK";

// The largest file the writer makes.
constexpr std::int64_t kLargestFile = 400000;

struct SoakFile {
    std::string name;         // the same in a/ and b/
    unsigned id;              // from 1, the same in a/ and b/
    std::int64_t stable_size; // the size of a stable file; -1 for one that the writer changes
    bool stable() const { return stable_size >= 0; }
};

// Every file of the soak, stable ones first.
const std::vector<SoakFile> &soak_files();

// How write_file treats a file that is there already.
enum class WriteMode {
    Emptied, // emptied first, then written
    InPlace, // written over from offset 0 on, then cut to the new size
};

// Writes bytes to the file at path, made if missing. Throws std::runtime_error.
void write_file(const std::string &path, const std::string &bytes, WriteMode mode);

class Scratch {
  public:
    // Makes a fresh directory "bfile-soak-XXXXXX" under parent (made if missing), both
    // directories with every file at version 0 and soak.db. Throws std::runtime_error,
    // having removed what it made.
    explicit Scratch(const std::string &parent);
    // Removes the directory with everything in it.
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &root() const { return root_; }
    // The directory a/ (which 0) or b/ (which 1).
    std::string dir(int which) const { return root_ + (which == 0 ? "/a" : "/b"); }
    std::string db_path() const { return root_ + "/soak.db"; }

  private:
    void make_tree() const;
    std::string root_;
};

} // namespace soak

#endif // SOAK_LAYOUT_H
