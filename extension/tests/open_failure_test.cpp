// open_failure_test.cpp - only a file that is not there is a missing file: a file that is
// there but cannot be opened (the process is out of descriptors, or may not read it) is
// an error naming its cause, through both interfaces. And a C handle holds no descriptor
// before it is opened, also on a connection that the extension is not loaded into.
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bfile_test::query;

const std::string kPhoto = robustness::file_bytes(200, 1);

class OpenFailures : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("Kavo.jpg", kPhoto);
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + dir_.path() +
                           "');"
                           "CREATE TABLE t(photo BFILE);"
                           "INSERT INTO t VALUES(BFILE_NAME('IMG', 'Kavo.jpg'))"),
                  "");
        ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT photo FROM t", -1, &select_, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(select_), SQLITE_ROW);
    }
    void TearDown() override { sqlite3_finalize(select_); }

    // The result of sqlite3_bfile_open on a handle of the row, and whether it is open.
    int c_open(int *is_open) {
        sqlite3_bfile *file = nullptr;
        EXPECT_EQ(sqlite3_column_bfile(select_, 0, &file), SQLITE_OK);
        const int rc = sqlite3_bfile_open(file);
        *is_open = -1;
        sqlite3_bfile_is_open(file, is_open);
        sqlite3_bfile_final(file);
        return rc;
    }

    bfile_test::ScratchDir dir_;
    bfile_test::Connection db_;
    sqlite3_stmt *select_ = nullptr;
};

TEST_F(OpenFailures, OutOfDescriptorsIsAnErrorNotAMissingFile) {
    // Once with descriptors to spare, so that a sanitizer build's type checks, which take
    // a descriptor of their own the first time they meet a type, have met them. The change
    // has the next call empty the alias cache and so destroy a place, as a call out of
    // descriptors does when it drops the cache.
    int is_open = 0;
    query(db_.get(), "SELECT BFILE_CLOSE(BFILE_OPEN(photo)) FROM t");
    ASSERT_EQ(db_.exec("UPDATE t SET photo = photo"), "");
    query(db_.get(), "SELECT BFILE_CLOSE(BFILE_OPEN(photo)) FROM t");
    c_open(&is_open);
    // Takes every free descriptor, then gives them back.
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
    }
    const bfile_test::Outcome sql = query(db_.get(), "SELECT BFILE_OPEN(photo) FROM t");
    const int c = c_open(&is_open);
    for (int fd : taken) {
        close(fd);
    }
    EXPECT_EQ(sql.rc, SQLITE_ERROR);
    EXPECT_EQ(sql.error, "BFILE_OPEN: cannot open 'IMG/Kavo.jpg': Too many open files");
    EXPECT_EQ(c, SQLITE_ERROR);
    EXPECT_EQ(is_open, 0);
    // With descriptors to spare the same file opens.
    EXPECT_NE(query(db_.get(), "SELECT BFILE_OPEN(photo) FROM t").number, 0);
    EXPECT_EQ(c_open(&is_open), SQLITE_OK);
    EXPECT_EQ(is_open, 1);
}

TEST_F(OpenFailures, AFileThatMayNotBeReadIsAnErrorNotAMissingFile) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir_.path("Kavo.jpg").c_str(), 0), 0);
    // Root reads every file: the checks run in a child that gives up root first.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                std::fprintf(stderr, "cannot drop privileges\n");
                std::_Exit(2);
            }
            const bfile_test::Outcome sql = query(db_.get(), "SELECT BFILE_OPEN(photo) FROM t");
            int is_open = 0;
            const int c = c_open(&is_open);
            const bfile_test::Outcome size = query(db_.get(), "SELECT BFILE_SIZE(photo) FROM t");
            const bool right =
                sql.error == "BFILE_OPEN: cannot open 'IMG/Kavo.jpg': Permission denied" &&
                c == SQLITE_ERROR && is_open == 0 &&
                size.number == static_cast<sqlite3_int64>(kPhoto.size());
            if (!right) {
                std::fprintf(stderr, "open: %s; C: %d, %d; size %lld\n", sql.error.c_str(), c,
                             is_open, static_cast<long long>(size.number));
            }
            std::fflush(nullptr);
            std::_Exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HandleDescriptors, AHandleHoldsNoDescriptorBeforeItIsOpened) {
    bfile_test::ScratchDir dir;
    dir.write("Kavo.jpg", kPhoto);
    constexpr int kHandles = 2000;
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "extension loaded" : "extension not loaded");
        bfile_test::Connection db;
        if (loaded) {
            ASSERT_EQ(db.load(), SQLITE_OK);
        } else {
            ASSERT_EQ(db.exec("CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY NOT NULL, "
                              "directory TEXT NOT NULL)"),
                      "");
        }
        ASSERT_EQ(db.exec("INSERT INTO BFILE_DIRECTORY VALUES('IMG', '" + dir.path() + "')"), "");
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT ?1", -1, &stmt, nullptr), SQLITE_OK);
        const std::string stored = std::string("BFILE\0IMG\0Kavo.jpg", 18);
        sqlite3_bind_blob(stmt, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        const int before = robustness::open_descriptor_count();
        std::vector<sqlite3_bfile *> handles(kHandles);
        for (sqlite3_bfile *&file : handles) {
            ASSERT_EQ(sqlite3_column_bfile(stmt, 0, &file), SQLITE_OK);
        }
        // At most the connection's cached directory, whatever the number of handles.
        EXPECT_LE(robustness::open_descriptor_count(), before + 1);
        sqlite3_int64 size = 0;
        EXPECT_EQ(sqlite3_bfile_size(handles.front(), &size), SQLITE_OK);
        EXPECT_EQ(size, static_cast<sqlite3_int64>(kPhoto.size()));
        for (sqlite3_bfile *file : handles) {
            sqlite3_bfile_final(file);
        }
        sqlite3_finalize(stmt);
    }
}

} // namespace
