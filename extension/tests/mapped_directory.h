// mapped_directory.h - a GoogleTest fixture for the tests that read files through an alias:
// a scratch tree of files, directories, FIFOs and symbolic links that the test lists, and a
// connection with the extension loaded and the alias IMG mapped to a directory of that tree.
//
//   class Suite : public robustness::MappedDirectory {
//     protected:
//       void SetUp() override { ASSERT_NO_FATAL_FAILURE(map_tree({file("a.jpg", bytes)})); }
//   };
#ifndef BFILE_MAPPED_DIRECTORY_H
#define BFILE_MAPPED_DIRECTORY_H

#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace robustness {

class MappedDirectory : public ::testing::Test {
  protected:
    // One thing to make in the tree, at a path relative to its root.
    struct Entry {
        enum class Kind { File, Directory, Fifo, SymbolicLink };
        Kind kind;
        std::string path;
        std::string bytes; // a file's content, or a link's target
    };
    // A file holding bytes, a directory, a FIFO, and a symbolic link to target (kept as
    // given: relative to the link, or absolute).
    static Entry file(const std::string &path, const std::string &bytes);
    static Entry directory(const std::string &path);
    static Entry fifo(const std::string &path);
    static Entry symbolic_link(const std::string &path, const std::string &target);

    // Makes tree beneath root_, opens db_ in memory with the extension loaded, and maps IMG
    // to the directory at relative in the tree ("" for root_ itself).
    void map_tree(const std::vector<Entry> &tree, const std::string &relative = "");

    // Makes every entry of tree beneath root_, in order, with the directories it lies in.
    void make_tree(const std::vector<Entry> &tree) const;
    // Opens db_ afresh on the database at path ("" for one in memory), closing the one it
    // had, and loads the extension into it.
    void open_database(const std::string &path = "");

    // The connection that db_ holds.
    sqlite3 *db() const { return db_->get(); }

    bfile_test::ScratchDir root_;
    std::optional<bfile_test::Connection> db_;
};

} // namespace robustness

#endif // BFILE_MAPPED_DIRECTORY_H
