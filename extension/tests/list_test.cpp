// list_test.cpp - tests of BFILE_LIST, the table-valued function that lists an alias's
// directory, against what the test itself sees through the file system, through the built
// libbfile_ext.so loaded as the programs load it.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using bfile_test::Connection;
using bfile_test::ScratchDir;
namespace fs = std::filesystem;

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines) {
        all += line + '\n';
    }
    return all;
}

constexpr char kColumns[] = "SELECT name, type, size, mtime, mode, quote(bfile) FROM ";

// An entry as the test sees it through the file system: its path's components and its row.
struct SeenEntry {
    std::vector<std::string> components;
    std::string row;
};

// Walks dir with std::filesystem (links not followed) and gives, for every entry beneath
// it (with recursive) or in it, the row that BFILE_LIST('IMG', ...) should give, in
// BFILE_LIST's order: each directory's entries by their bytes, a directory's entries
// right after it. Entries beneath a path of skipped are left out.
std::vector<std::string> seen_rows(const std::string &dir, bool recursive,
                                   const std::vector<std::string> &skipped = {}) {
    std::vector<SeenEntry> seen;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().lexically_relative(dir).string();
        if (!recursive) {
            it.disable_recursion_pending();
        }
        if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) {
            it.disable_recursion_pending();
        }
        struct stat info;
        EXPECT_EQ(lstat(it->path().c_str(), &info), 0) << name;
        const bool file = S_ISREG(info.st_mode);
        const char *type = file                    ? "file"
                           : S_ISDIR(info.st_mode) ? "directory"
                           : S_ISLNK(info.st_mode) ? "link"
                                                   : "other";
        SeenEntry entry;
        for (const fs::path &part : fs::path(name)) {
            entry.components.push_back(part.string());
        }
        entry.row =
            name + "|" + type + "|" + (file ? std::to_string(info.st_size) : "NULL") + "|" +
            std::to_string(info.st_mtim.tv_sec) + "|" + std::to_string(info.st_mode & 07777) + "|" +
            (file ? bfile_test::blob_literal(std::string("BFILE\0IMG\0", 10) + name) : "NULL");
        seen.push_back(entry);
    }
    std::sort(seen.begin(), seen.end(),
              [](const SeenEntry &a, const SeenEntry &b) { return a.components < b.components; });
    std::vector<std::string> out;
    for (const SeenEntry &entry : seen) {
        out.push_back(entry.row);
    }
    return out;
}

// A tree of every kind of entry and name beneath ROOT/photos (the alias IMG):
//   " spaced name.jpg", "B.jpg", "a.jpg", "line\nfeed.jpg", "naïve.jpg" (UTF-8),
//   "\xFF\xFE.bin" (not UTF-8), empty/, nested/y.jpg, nested/deeper/deepest/x.jpg,
//   nested/deeper/e/, sub/x and sub.d/z (a subdirectory's entries come before a sibling
//   that sorts after it but before its entries' paths), links link_in (to a.jpg),
//   link_out (to ROOT/outside/secret.jpg) and link_dir (to nested, never gone into), a
//   FIFO, private/ (mode 0700) and listonly/ (mode 0744: others may read it, not search it).
// ROOT/locked (mode 0700) is the alias LOCKED, ROOT/gone (absent) GONE and a file AFILE.
class ListTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
        for (const char *dir : {"photos/empty", "photos/nested/deeper/deepest",
                                "photos/nested/deeper/e", "photos/sub", "photos/sub.d",
                                "photos/private", "photos/listonly", "outside", "locked"}) {
            fs::create_directories(root_.path(dir));
        }
        for (const std::string name :
             {" spaced name.jpg", "B.jpg", "a.jpg", "line\nfeed.jpg", "na\xC3\xAFve.jpg",
              "\xFF\xFE.bin", "nested/y.jpg", "nested/deeper/deepest/x.jpg", "sub/x", "sub.d/z",
              "private/hidden.jpg", "listonly/seen.jpg"}) {
            root_.write("photos/" + name, "bytes of " + name);
        }
        root_.write("outside/secret.jpg", "secret");
        root_.write("afile", "x");
        fs::create_symlink("a.jpg", photos("link_in"));
        fs::create_symlink("../outside/secret.jpg", photos("link_out"));
        fs::create_symlink("nested", photos("link_dir"));
        ASSERT_EQ(mkfifo(photos("fifo").c_str(), 0600), 0);
        ASSERT_EQ(chmod(photos("private").c_str(), 0700), 0);
        ASSERT_EQ(chmod(photos("listonly").c_str(), 0744), 0);
        ASSERT_EQ(chmod(root_.path("locked").c_str(), 0700), 0);
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec(mappings()), "");
    }

    std::string photos(const std::string &name = "") const {
        return name.empty() ? root_.path("photos") : root_.path("photos/" + name);
    }

    std::string mappings() const {
        return "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + photos() +
               "'); SELECT BFILE_CREATE_DIRECTORY('LOCKED', '" + root_.path("locked") +
               "'); SELECT BFILE_CREATE_DIRECTORY('GONE', '" + root_.path("gone") +
               "'); SELECT BFILE_CREATE_DIRECTORY('AFILE', '" + root_.path("afile") + "');";
    }

    std::vector<std::string> list(const std::string &sql) {
        return bfile_test::query_rows(db_.get(), sql);
    }

    ScratchDir root_;
    Connection db_;
};

TEST_F(ListTable, RecursiveListingIsWhatTheFileSystemHolds) {
    const std::vector<std::string> expected = seen_rows(photos(), true);
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(joined(list(std::string(kColumns) + "BFILE_LIST('IMG', 1)")), joined(expected));
}

TEST_F(ListTable, ListingWithoutRecursionIsTheDirectoryAlone) {
    const std::string expected = joined(seen_rows(photos(), false));
    EXPECT_EQ(joined(list(std::string(kColumns) + "BFILE_LIST('IMG')")), expected);
    EXPECT_EQ(joined(list(std::string(kColumns) + "BFILE_LIST('IMG', 0)")), expected);
}

TEST_F(ListTable, OrderIsByBytesWithASubdirectorysEntriesRightAfterIt) {
    EXPECT_EQ(list("SELECT name FROM BFILE_LIST('IMG', 1) WHERE name GLOB 'sub*'"),
              (std::vector<std::string>{"sub", "sub/x", "sub.d", "sub.d/z"}));
    EXPECT_EQ(list("SELECT name FROM BFILE_LIST('IMG') LIMIT 3"),
              (std::vector<std::string>{" spaced name.jpg", "B.jpg", "a.jpg"}));
    EXPECT_EQ(list("SELECT name FROM BFILE_LIST('IMG') WHERE name > 'sub.d'").back(),
              "\xFF\xFE.bin");
    // The rowid numbers the rows of a walk in that order, from 1.
    EXPECT_EQ(list("SELECT rowid, name FROM BFILE_LIST('IMG') LIMIT 3"),
              (std::vector<std::string>{"1| spaced name.jpg", "2|B.jpg", "3|a.jpg"}));
    EXPECT_EQ(list("SELECT rowid FROM BFILE_LIST('IMG', 1) WHERE name = 'sub/x'"),
              list("SELECT count(*) FROM BFILE_LIST('IMG', 1) WHERE name <= 'sub/x' "
                   "AND name NOT GLOB 'sub.d*'"));
}

// The bfile column is the very value BFILE_NAME makes, so the two compare equal.
TEST_F(ListTable, BfileColumnIsTheBytesOfBfileName) {
    EXPECT_EQ(list("SELECT count(*) FROM BFILE_LIST('IMG', 1) WHERE type = 'file'"),
              (std::vector<std::string>{"12"}));
    EXPECT_EQ(list("SELECT count(*) FROM BFILE_LIST('IMG', 1) "
                   "WHERE (type = 'file') <> (bfile IS BFILE_NAME('IMG', name))"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(list("SELECT count(*) FROM BFILE_LIST('IMG', 1) WHERE type <> 'file' AND bfile "
                   "IS NOT NULL"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(list("SELECT BFILE_STATUS(bfile), count(*) FROM BFILE_LIST('IMG', 1) "
                   "WHERE type = 'file' AND name NOT GLOB 'private/*' GROUP BY 1"),
              (std::vector<std::string>{"ok|11"}));
    EXPECT_EQ(list("SELECT DISTINCT alias, recursive FROM BFILE_LIST('IMG', 1)"),
              (std::vector<std::string>{"IMG|1"}));
    EXPECT_EQ(list("SELECT count(*) FROM BFILE_LIST WHERE alias = 'IMG' AND recursive = 1"),
              list("SELECT count(*) FROM BFILE_LIST('IMG', 1)"));
}

// A name longer than a file name may be (4095 bytes) is listed, without a bfile value.
TEST_F(ListTable, NamesTooLongForABfileHaveNoValue) {
    const std::string component(250, 'd');
    std::vector<int> dirs = {open(photos().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(dirs.back(), 0);
    for (int level = 0; level < 17; ++level) {
        ASSERT_EQ(mkdirat(dirs.back(), component.c_str(), 0755), 0);
        dirs.push_back(openat(dirs.back(), component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(dirs.back(), 0);
        close(openat(dirs.back(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    const std::vector<std::string> seen =
        list("SELECT length(name), bfile IS NOT NULL FROM BFILE_LIST('IMG', 1) "
             "WHERE type = 'file' AND name GLOB 'ddd*' ORDER BY 1");
    // Cleaned up by descriptor: the paths are longer than the system opens.
    for (std::size_t level = dirs.size() - 1; level > 0; --level) {
        unlinkat(dirs[level], "f", 0);
        close(dirs[level]);
        unlinkat(dirs[level - 1], component.c_str(), AT_REMOVEDIR);
    }
    close(dirs[0]);
    ASSERT_EQ(seen.size(), 17u);
    for (std::size_t level = 0; level < seen.size(); ++level) {
        const std::size_t length = (level + 1) * 251 + 1;
        EXPECT_EQ(seen[level], std::to_string(length) + (length <= 4095 ? "|1" : "|0"));
    }
}

// Where permission bits apply, a subdirectory that may not be read, or read but not
// searched, is listed and its entries are passed over; an alias's directory that may not
// be entered is an error.
TEST_F(ListTable, DirectoriesThatMayNotBeReadAsAnUnprivilegedUser) {
    const std::string map = mappings();
    const std::string columns = kColumns;
    auto seen = bfile_test::run_unprivileged([&] {
        Connection db;
        if (db.load() != SQLITE_OK || !db.exec(map).empty()) {
            return std::string("cannot set up");
        }
        return joined(bfile_test::query_rows(db.get(), columns + "BFILE_LIST('IMG', 1)")) + "--\n" +
               joined(
                   bfile_test::query_rows(db.get(), "SELECT count(*) FROM BFILE_LIST('LOCKED')"));
    });
    if (!seen) {
        GTEST_SKIP() << "no unprivileged user to run as";
    }
    EXPECT_EQ(*seen, joined(seen_rows(photos(), true, {"private", "listonly"})) + "--\n" +
                         "BFILE_LIST: cannot list the directory of alias 'LOCKED' (" +
                         root_.path("locked") + "): Permission denied\n");
}

// The walk reads a subdirectory only when it goes into it, and looks each entry up as it
// gives it: what changes beneath a directory not reached yet is seen.
TEST_F(ListTable, TheWalkStreams) {
    ScratchDir tree;
    for (const char *dir : {"a", "b"}) {
        fs::create_directory(tree.path(dir));
    }
    tree.write("a/1", "");
    tree.write("b/1", "");
    tree.write("c", "");
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('TREE', '" + tree.path() + "')"), "");
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_.get(), "SELECT name FROM BFILE_LIST('TREE', 1)", -1, &stmt, nullptr),
        SQLITE_OK);
    std::vector<std::string> names;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        names.push_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        if (names.size() == 1) {
            tree.write("a/late", "");
            tree.write("b/new", "");
            fs::remove(tree.path("b/1"));
            fs::remove(tree.path("c"));
        }
    }
    EXPECT_EQ(sqlite3_finalize(stmt), SQLITE_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a/1", "a/late", "b", "b/new"}));
}

// A subdirectory replaced, after its directory was read, by a file or by a link (here to a
// directory outside), or removed, is passed over when the walk comes to go into it: the
// walk neither fails nor follows the link.
TEST_F(ListTable, ASubdirectoryReplacedBeforeTheWalkGoesIntoItIsPassedOver) {
    enum class Replacement { File, Link, Nothing };
    for (Replacement replacement : {Replacement::File, Replacement::Link, Replacement::Nothing}) {
        SCOPED_TRACE(static_cast<int>(replacement));
        ScratchDir tree;
        fs::create_directory(tree.path("sub"));
        tree.write("a.jpg", "");
        tree.write("sub/in.jpg", "");
        tree.write("z.jpg", "");
        ASSERT_EQ(db_.exec("SELECT BFILE_REPLACE_DIRECTORY('TREE', '" + tree.path() + "')"), "");
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT name FROM BFILE_LIST('TREE', 1)", -1, &stmt,
                                     nullptr),
                  SQLITE_OK);
        std::vector<std::string> names;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            names.push_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
            if (names.back() == "sub") {
                fs::remove_all(tree.path("sub"));
                if (replacement == Replacement::File) {
                    tree.write("sub", "now a file");
                } else if (replacement == Replacement::Link) {
                    fs::create_directory_symlink(root_.path("outside"), tree.path("sub"));
                }
            }
        }
        EXPECT_EQ(sqlite3_finalize(stmt), SQLITE_OK) << sqlite3_errmsg(db_.get());
        EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "sub", "z.jpg"}));
    }
}

// A pseudo file system mounted beneath a listed directory (devpts at /dev/pts, beneath
// /dev) shows as the directory it is mounted on, and the walk does not go into it.
TEST_F(ListTable, APseudoFileSystemMountedBeneathIsNotGoneInto) {
    struct statfs pts;
    struct stat dev, pts_root;
    if (statfs("/dev/pts", &pts) != 0 || pts.f_type != DEVPTS_SUPER_MAGIC ||
        stat("/dev", &dev) != 0 || stat("/dev/pts", &pts_root) != 0 ||
        dev.st_dev == pts_root.st_dev) {
        GTEST_SKIP() << "no devpts mounted at /dev/pts";
    }
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('DEV', '/dev')"), "");
    EXPECT_EQ(list("SELECT name, type FROM BFILE_LIST('DEV', 1) WHERE substr(name, 1, 3) = 'pts'"),
              std::vector<std::string>{"pts|directory"});
}

// A file of a pseudo file system bind-mounted into the tree (/proc/version, and a process's
// status in sub/) is no file that the functions open: it shows as they see it, in the form
// of a FIFO, 'other' with no size and no bfile value. A file bind-mounted from a file
// system that holds files (a tmpfs) stays a file. The mounts are made in a mount namespace
// of a child's own, and go with it.
TEST_F(ListTable, AFileOfAPseudoFileSystemShowsAsTheFunctionsSeeIt) {
    ASSERT_TRUE(fs::create_directory(root_.path("other")));
    const auto seen = bfile_test::run_in_child([&] {
        const struct {
            std::string source, target;
        } binds[] = {{"/proc/version", photos("version")},
                     {"/proc/self/status", photos("sub/status")},
                     {root_.path("other/kept.jpg"), photos("sub/kept.jpg")}};
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", root_.path("other").c_str(), "tmpfs", 0, nullptr) != 0) {
            return "skip: cannot mount here: " + std::string(std::strerror(errno));
        }
        root_.write("other/kept.jpg", "kept");
        for (const auto &bind : binds) {
            root_.write(bind.target.substr(root_.path().size() + 1), "");
            if (mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                return "cannot bind " + bind.source + ": " + std::strerror(errno);
            }
        }
        Connection db;
        if (db.load() != SQLITE_OK || !db.exec(mappings()).empty()) {
            return std::string("cannot set up");
        }
        return joined(bfile_test::query_rows(
            db.get(), "SELECT name, type, size, quote(bfile), mtime IS NOT NULL, mode IS NOT "
                      "NULL, BFILE_SIZE(BFILE_NAME('IMG', name)) FROM BFILE_LIST('IMG', 1) "
                      "WHERE name IN ('fifo', 'version', 'sub/status', 'sub/kept.jpg')"));
    });
    ASSERT_TRUE(seen);
    if (seen->rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << seen->substr(6);
    }
    EXPECT_EQ(
        *seen,
        joined({"fifo|other|NULL|NULL|1|1|-1",
                "sub/kept.jpg|file|4|" +
                    bfile_test::blob_literal(std::string("BFILE\0IMG\0", 10) + "sub/kept.jpg") +
                    "|1|1|4",
                "sub/status|other|NULL|NULL|1|1|-1", "version|other|NULL|NULL|1|1|-1"}));
}

TEST_F(ListTable, AliasesFromATableOfAJoin) {
    ScratchDir other;
    other.write("o.jpg", "o");
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('OTHER', '" + other.path() +
                       "');"
                       "CREATE TABLE folders(alias TEXT);"
                       "INSERT INTO folders VALUES('OTHER'), ('IMG');"),
              "");
    const std::vector<std::string> expected = {"IMG|6", "OTHER|1"};
    EXPECT_EQ(list("SELECT f.alias, count(*) FROM folders AS f, BFILE_LIST(f.alias) AS l "
                   "WHERE l.type = 'file' GROUP BY 1 ORDER BY 1"),
              expected);
    EXPECT_EQ(list("SELECT f.alias, count(*) FROM BFILE_LIST(f.alias) AS l, folders AS f "
                   "WHERE l.type = 'file' GROUP BY 1 ORDER BY 1"),
              expected);
}

// An argument given by more than one constraint, or by a table of the join: the first
// usable equality on a hidden column is the argument and SQLite checks any other on every
// row; one whose value is not known yet makes the planner put its table first.
TEST_F(ListTable, ArgumentsFromSeveralConstraintsAndFromAJoin) {
    ASSERT_EQ(db_.exec("CREATE TABLE depth(r INT, alias TEXT);"
                       "INSERT INTO depth VALUES(0, 'IMG'), (1, 'IMG')"),
              "");
    const std::string flat = list("SELECT count(*) FROM BFILE_LIST('IMG')").at(0);
    const std::string deep = list("SELECT count(*) FROM BFILE_LIST('IMG', 1)").at(0);
    ASSERT_NE(flat, deep);
    const struct Case {
        std::string sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT count(*) FROM BFILE_LIST('IMG') WHERE alias = 'IMG'", {flat}},
        {"SELECT count(*) FROM BFILE_LIST('IMG') WHERE alias = 'LOCKED'", {"0"}},
        {"SELECT count(*) FROM BFILE_LIST('IMG', 1) WHERE recursive = 0", {"0"}},
        {"SELECT d.r, count(*) FROM depth AS d, BFILE_LIST('IMG') AS l "
         "WHERE l.recursive = d.r GROUP BY 1 ORDER BY 1",
         {"0|" + flat, "1|" + deep}},
        {"SELECT d.r, count(*) FROM BFILE_LIST('IMG') AS l, depth AS d "
         "WHERE l.recursive = d.r GROUP BY 1 ORDER BY 1",
         {"0|" + flat, "1|" + deep}},
        {"SELECT d.r, count(*) FROM depth AS d, BFILE_LIST AS l "
         "WHERE l.alias = 'IMG' AND l.alias = d.alias AND d.r = 0 GROUP BY 1",
         {"0|" + flat}},
        {"SELECT d.r, count(*) FROM depth AS d, BFILE_LIST AS l "
         "WHERE l.alias = d.alias AND l.alias = 'IMG' AND d.r = 0 GROUP BY 1",
         {"0|" + flat}},
        {"SELECT d.r, count(*) FROM depth AS d, BFILE_LIST('IMG') AS l "
         "WHERE l.recursive = 1 AND l.recursive = d.r GROUP BY 1",
         {"1|" + deep}},
        {"SELECT d.r, count(*) FROM depth AS d, BFILE_LIST('IMG') AS l "
         "WHERE l.recursive = d.r AND l.recursive = 1 GROUP BY 1",
         {"1|" + deep}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(list(c.sql), c.rows) << c.sql;
    }
}

TEST_F(ListTable, ErrorsNameBfileListAndTheCause) {
    struct Case {
        std::string sql, error;
    } cases[] = {
        {"SELECT * FROM BFILE_LIST", "BFILE_LIST: an alias is required, as in BFILE_LIST('IMG')"},
        {"SELECT * FROM BFILE_LIST WHERE alias > 'A'",
         "BFILE_LIST: an alias is required, as in BFILE_LIST('IMG')"},
        {"SELECT * FROM BFILE_LIST('NOPE')",
         "BFILE_LIST: alias 'NOPE' is not mapped in BFILE_DIRECTORY"},
        {"SELECT * FROM BFILE_LIST(NULL)", "BFILE_LIST: alias must be text (NULL)"},
        {"SELECT * FROM BFILE_LIST(1)", "BFILE_LIST: alias must be text (integer 1)"},
        {"SELECT * FROM BFILE_LIST('')", "BFILE_LIST: alias must not be empty"},
        {"SELECT * FROM BFILE_LIST('IMG', 2)", "BFILE_LIST: recursive must be 0 or 1 (integer 2)"},
        {"SELECT * FROM BFILE_LIST('IMG', -1)",
         "BFILE_LIST: recursive must be 0 or 1 (integer -1)"},
        {"SELECT * FROM BFILE_LIST('IMG', 0.5)", "BFILE_LIST: recursive must be 0 or 1 (real 0.5)"},
        {"SELECT * FROM BFILE_LIST('IMG', 'yes')",
         "BFILE_LIST: recursive must be 0 or 1 (text 'yes')"},
        {"SELECT * FROM BFILE_LIST('IMG', NULL)", "BFILE_LIST: recursive must be 0 or 1 (NULL)"},
        {"SELECT * FROM BFILE_LIST('IMG', 1, 2)", "too many arguments on BFILE_LIST() - max 2"},
        {"SELECT * FROM BFILE_LIST('GONE')",
         "BFILE_LIST: cannot list the directory of alias 'GONE' (" + root_.path("gone") +
             "): No such file or directory"},
        {"SELECT * FROM BFILE_LIST('AFILE')",
         "BFILE_LIST: cannot list the directory of alias 'AFILE' (" + root_.path("afile") +
             "): Not a directory"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(list(c.sql), (std::vector<std::string>{c.error})) << c.sql;
    }
}

TEST_F(ListTable, ADirectoryRemovedSinceItsAliasWasResolvedIsAnError) {
    ASSERT_EQ(db_.exec("CREATE TABLE one(x); INSERT INTO one VALUES(1);"), "");
    // The statement reads a table, so it resolves IMG through the connection's cache.
    const std::string sql = "SELECT count(*) FROM one, BFILE_LIST('IMG')";
    ASSERT_EQ(list(sql), list("SELECT count(*) FROM BFILE_LIST('IMG')"));
    fs::remove_all(photos());
    EXPECT_EQ(list(sql),
              (std::vector<std::string>{"BFILE_LIST: cannot list the directory of alias 'IMG' (" +
                                        photos() + "): No such file or directory"}));
}

// A subdirectory made and removed over and over while its directory is listed: whenever
// it goes, before the walk opens it or after, it is passed over, and no listing fails.
TEST_F(ListTable, ASubdirectoryRemovedWhileTheWalkReadsItIsPassedOver) {
    fs::create_directories(root_.path("churn"));
    root_.write("churn/a.jpg", "a");
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('CHURN', '" + root_.path("churn") + "')"),
              "");
    const std::string sub = root_.path("churn/sub");
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done.load()) {
            mkdir(sub.c_str(), 0755);
            rmdir(sub.c_str());
        }
    });
    const std::vector<std::string> without{"a.jpg"}, with{"a.jpg", "sub"};
    std::string failure;
    for (int i = 0; i < 3000 && failure.empty(); ++i) {
        const std::vector<std::string> rows = list("SELECT name FROM BFILE_LIST('CHURN', 1)");
        if (rows != without && rows != with) {
            failure = "listing " + std::to_string(i) + ": " + joined(rows);
        }
    }
    done = true;
    churn.join();
    EXPECT_EQ(failure, "");
}

TEST_F(ListTable, RefusedInViewsAndTriggers) {
    ASSERT_EQ(db_.exec("CREATE VIEW listing AS SELECT name FROM BFILE_LIST('IMG');"
                       "CREATE TABLE log(x);"
                       "CREATE TRIGGER on_log AFTER INSERT ON log BEGIN "
                       "SELECT count(*) FROM BFILE_LIST('IMG'); END;"),
              "");
    EXPECT_EQ(list("SELECT * FROM listing"),
              (std::vector<std::string>{"unsafe use of virtual table \"BFILE_LIST\""}));
    EXPECT_EQ(db_.exec("INSERT INTO log VALUES(1)"), "unsafe use of virtual table \"BFILE_LIST\"");
}

} // namespace
