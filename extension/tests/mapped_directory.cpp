// mapped_directory.cpp - the fixture of a mapped scratch tree (mapped_directory.h).
#include "mapped_directory.h"

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace robustness {

MappedDirectory::Entry MappedDirectory::file(const std::string &path, const std::string &bytes) {
    return {Entry::Kind::File, path, bytes};
}

MappedDirectory::Entry MappedDirectory::directory(const std::string &path) {
    return {Entry::Kind::Directory, path, ""};
}

MappedDirectory::Entry MappedDirectory::fifo(const std::string &path) {
    return {Entry::Kind::Fifo, path, ""};
}

MappedDirectory::Entry MappedDirectory::symbolic_link(const std::string &path,
                                                      const std::string &target) {
    return {Entry::Kind::SymbolicLink, path, target};
}

// The steps build on each other: the directory has to exist before the alias is mapped to it, and
// the SQL function exists once the extension is loaded. A fatal assertion returns only from the
// function it stands in, so each helper is wrapped to stop this one too.
void MappedDirectory::map_tree(const std::vector<Entry> &tree, const std::string &relative) {
    ASSERT_NO_FATAL_FAILURE(make_tree(tree));
    ASSERT_NO_FATAL_FAILURE(open_database());
    const std::string mapped = relative.empty() ? root_.path() : root_.path(relative);
    // The path goes into the SQL literal as it stands, so it must not hold a single quote.
    ASSERT_EQ(db_->exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + mapped + "')"), "");
}

void MappedDirectory::make_tree(const std::vector<Entry> &tree) const {
    for (const Entry &entry : tree) {
        const std::string path = root_.path(entry.path);
        // An entry such as "a/b.txt" thus needs no entry for "a" before it.
        fs::create_directories(fs::path(path).parent_path());
        switch (entry.kind) {
        case Entry::Kind::File:
            ASSERT_NO_FATAL_FAILURE(root_.write(entry.path, entry.bytes));
            break;
        case Entry::Kind::Directory:
            fs::create_directories(path);
            break;
        case Entry::Kind::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
            break;
        case Entry::Kind::SymbolicLink:
            // The target need not exist, so a dangling link can be made.
            fs::create_symlink(entry.bytes, path);
            break;
        }
    }
}

void MappedDirectory::open_database(const std::string &path) {
    // emplace destroys the connection held before it constructs the new one.
    db_.emplace(path);
    ASSERT_EQ(db_->load(), SQLITE_OK);
}

} // namespace robustness
