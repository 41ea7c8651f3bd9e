// subdirectory_cache_test.cpp - names in subfolders, looked up and opened through the
// subdirectories that the alias cache keeps open (confine/subdirectory_cache.h): they
// answer as the whole path does, a subdirectory removed or made again is seen at once, and
// one moved away or replaced by a link is followed no longer than the cache entry lives,
// nor past a lock.
//
// Every query reads a table, so that the alias cache is used (alias_cache.h), and each is
// run twice: the second finds the subdirectory kept. CMake runs this suite with openat2 and
// again with the walk that replaces it.
#include "connection/alias_cache.h"
#include "mapped_directory.h"
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using bfile_test::query;
using robustness::file_bytes;

const std::string kPhoto = file_bytes(200, 1);
const std::string kInner = file_bytes(300, 2);
const std::string kDeep = file_bytes(400, 3);
const std::string kOther = file_bytes(500, 4);

class SubdirectoriesKept : public robustness::MappedDirectory {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(map_tree(
            {
                file("temp/Kavo.jpg", kPhoto),
                file("temp/sub/inner.jpg", kInner),
                file("temp/sub/deeper/deep.jpg", kDeep),
                file("temp/moved/inner.jpg", kInner),
                file("temp/linked/inner.jpg", kInner),
                file("temp/locked/inner.jpg", kInner),
                file("temp/remade/inner.jpg", kInner),
                directory("temp/sub/dir"),
                directory("outside"),
                symbolic_link("temp/sub/link_in", "../Kavo.jpg"),
                symbolic_link("temp/sub/link_out", root_.path("outside/secret.jpg")),
                symbolic_link("temp/link_sub", "sub"),
                file("outside/secret.jpg", kOther),
            },
            "temp"));
        ASSERT_EQ(db_->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, photo BFILE)"), "");
    }

    // Stores BFILE_NAME('IMG', name) as the only row of t. The change empties the alias
    // cache, so the next query makes its entry anew.
    void store(const std::string &name) {
        ASSERT_EQ(db_->exec("DELETE FROM t; INSERT INTO t(photo) VALUES(BFILE_NAME('IMG', '" +
                            name + "'))"),
                  "");
    }

    // BFILE_SIZE, BFILE_EXISTS, BFILE_STATUS, the length of BFILE_CONTENT and whether
    // BFILE_OPEN gave a handle, of the row of t; the handle is closed again.
    std::string ask() {
        const auto rows = bfile_test::query_rows(
            db(), "SELECT BFILE_SIZE(photo), BFILE_EXISTS(photo), BFILE_STATUS(photo), "
                  "length(BFILE_CONTENT(photo)), BFILE_OPEN(photo) > 0 FROM t; "
                  "SELECT BFILE_CLOSE_ALL()");
        return rows.empty() ? "no row" : rows.front();
    }

    static std::string found(const std::string &bytes) {
        const std::string size = std::to_string(bytes.size());
        return size + "|1|ok|" + size + "|1";
    }
    static constexpr const char *kMissing = "-1|0|missing|NULL|0";
};

TEST_F(SubdirectoriesKept, ANameAnswersAsItsWholePathDoes) {
    // Links that stay inside are followed by openat2, also from a subdirectory up to the
    // alias's directory, and count as missing in the walk.
    const bool openat2 = bfile_test::kernel_opens_beneath();
    const std::string by_link_photo = openat2 ? found(kPhoto) : kMissing;
    const std::string by_link_inner = openat2 ? found(kInner) : kMissing;
    const struct {
        const char *name;
        std::string seen;
    } cases[] = {
        {"sub/inner.jpg", found(kInner)},
        {"sub/deeper/deep.jpg", found(kDeep)},
        {"./sub/inner.jpg", found(kInner)},
        {"sub//inner.jpg", found(kInner)},
        {"sub/./deeper/deep.jpg", found(kDeep)},
        {"sub/link_in", by_link_photo},
        {"link_sub/inner.jpg", by_link_inner},
        {"sub/link_out", kMissing},
        {"sub/dir", kMissing},
        {"sub/gone.jpg", kMissing},
        {"gone/inner.jpg", kMissing},
        {"Kavo.jpg/inner.jpg", kMissing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.name);
        EXPECT_EQ(ask(), c.seen);
        EXPECT_EQ(ask(), c.seen) << "with the subdirectory kept";
    }
}

// Removing a subdirectory, or removing it and making it again, is seen at once: a name not
// found beneath the subdirectory kept is looked for again by its whole path.
TEST_F(SubdirectoriesKept, OneRemovedOrMadeAgainIsSeenAtOnce) {
    store("remade/inner.jpg");
    EXPECT_EQ(ask(), found(kInner));
    std::filesystem::remove_all(root_.path("temp/remade"));
    EXPECT_EQ(ask(), kMissing);
    robustness::write_file(root_, "temp/remade/inner.jpg", kOther);
    EXPECT_EQ(ask(), found(kOther));
}

// A subdirectory moved out of the alias's directory, or replaced by a symbolic link to
// where it went, may still be followed while the cache entry that keeps it lives, and
// never once the entry is a second old.
TEST_F(SubdirectoriesKept, OneMovedOutOrReplacedByALinkIsFollowedOnlyUntilTheEntryIsOld) {
    const struct {
        const char *label;
        const char *subdirectory;
        bool link; // a link to it left in its place
    } cases[] = {{"moved out", "moved", false}, {"replaced by a link", "linked", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string inside = root_.path("temp/") + c.subdirectory;
        const std::string away = root_.path("outside/") + c.subdirectory;
        store(std::string(c.subdirectory) + "/inner.jpg");
        const auto made = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(), found(kInner));
        ASSERT_EQ(std::rename(inside.c_str(), away.c_str()), 0);
        if (c.link) {
            ASSERT_EQ(symlink(away.c_str(), inside.c_str()), 0);
        }
        const std::string young = ask();
        // In milliseconds: half of whole seconds would be none.
        if (std::chrono::steady_clock::now() - made <
            std::chrono::milliseconds(bfile::kAliasCacheMaxAge) / 2) {
            EXPECT_EQ(young, found(kInner)) << "the subdirectory kept is followed";
        }
        std::this_thread::sleep_for(bfile::kAliasCacheMaxAge + std::chrono::milliseconds(100));
        EXPECT_EQ(ask(), kMissing);
        EXPECT_EQ(ask(), kMissing);
    }
}

// A lock of the roots empties the cache: a subdirectory moved out is not followed even
// while its entry would still be young.
TEST_F(SubdirectoriesKept, ALockEmptiesThem) {
    store("locked/inner.jpg");
    EXPECT_EQ(ask(), found(kInner));
    ASSERT_EQ(std::rename(root_.path("temp/locked").c_str(), root_.path("outside/locked").c_str()),
              0);
    EXPECT_EQ(query(db(), "SELECT BFILE_LOCK_ROOTS('" + root_.path() + "')").type, SQLITE_NULL);
    EXPECT_EQ(ask(), kMissing);
}

// A file opened through a subdirectory kept holds a descriptor of its own: it reads on
// after the cache is emptied (a change, a lock) and the subdirectory closed with it.
TEST_F(SubdirectoriesKept, AFileOpenedThroughOneOutlivesIt) {
    store("sub/inner.jpg");
    EXPECT_EQ(ask(), found(kInner));
    const bfile_test::Outcome opened = query(db(), "SELECT BFILE_OPEN(photo) FROM t");
    ASSERT_EQ(opened.type, SQLITE_INTEGER) << opened.error;
    const std::string handle = std::to_string(opened.number);
    ASSERT_EQ(db_->exec("UPDATE t SET photo = photo"), "");
    EXPECT_EQ(query(db(), "SELECT BFILE_LOCK_ROOTS('" + root_.path() + "')").type, SQLITE_NULL);
    const bfile_test::Outcome read =
        query(db(), "SELECT BFILE_READ(" + handle + ", 1000, 0) FROM t");
    EXPECT_EQ(read.bytes, kInner) << read.error;
    EXPECT_EQ(query(db(), "SELECT BFILE_CLOSE(" + handle + ")").type, SQLITE_NULL);
}

// A subdirectory on a pseudo file system is told as one when it is kept: nothing beneath
// it counts, the first time or later.
TEST(PseudoFileSystems, NothingCountsBeneathASubdirectoryKeptThere) {
    bfile_test::Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    ASSERT_EQ(db.exec("SELECT BFILE_CREATE_DIRECTORY('TOP', '/'); CREATE TABLE t(f); "
                      "INSERT INTO t VALUES(BFILE_NAME('TOP', 'proc/sys/kernel/hostname')), "
                      "(BFILE_NAME('TOP', 'proc/sys/kernel/ostype')), "
                      "(BFILE_NAME('TOP', 'sys/kernel/notes'))"),
              "");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(bfile_test::query_rows(db.get(), "SELECT BFILE_SIZE(f) || BFILE_STATUS(f) || "
                                                   "ifnull(BFILE_CONTENT(f), 'none') FROM t"),
                  (std::vector<std::string>{"-1missingnone", "-1missingnone", "-1missingnone"}));
    }
}

} // namespace
