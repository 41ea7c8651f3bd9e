// memory_store_test.cpp - what only the store in memory (memory_store.h) shows of the SQL
// functions and the C calls over a store other than the local one, with no change above
// the store interface: a re-mapped alias, a file that grows, is emptied or cannot be sized
// once open, reads that fail, a local directory beside it, and the errors that name a file.
// The questions every kind of store answers alike are store_conformance_test.cpp's.
#include "core.h"
#include "memory_store.h"
#include "store/stores.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bfile_test::kEmptied;
using bfile_test::kFailsReads;
using bfile_test::kGrows;
using bfile_test::kUnsized;
using bfile_test::MemoryFiles;
using bfile_test::query;
using bfile_test::query_rows;

class MemoryStoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bfile::add_store(
            std::make_shared<const bfile_test::MemoryStore>(std::map<std::string, MemoryFiles>{
                {"mem:photos",
                 {{"a.txt", "abc"}, {"bad.bin", kFailsReads}, {"sub/b.txt", "hello"}}},
                {"mem:growing", {{"log.txt", kGrows}}},
                {"mem:changing", {{"emptied.txt", kEmptied}, {"unsized.txt", kUnsized}}},
            }));
    }

    void SetUp() override {
        char *err = nullptr;
        ASSERT_EQ(bfile::load(db_.get(), &err), SQLITE_OK) << (err != nullptr ? err : "");
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', 'mem:photos')"), "");
    }

    bfile_test::Connection db_;
};

// A re-mapped alias reaches the new place at once, while a bHdl opened before reads the
// file it opened until BFILE_CLOSE_ALL closes it with every other.
TEST_F(MemoryStoreTest, ARemappedAliasAndClosingEveryHandle) {
    const std::string before =
        std::to_string(query(db_.get(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'a.txt'))").number);
    const std::string other = std::to_string(
        query(db_.get(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'sub/b.txt'))").number);
    const struct {
        std::string sql;
        std::string expected;
    } steps[] = {
        {"BFILE_REPLACE_DIRECTORY('IMG', 'mem:growing')", "NULL"},
        {"BFILE_FULLPATH(BFILE_NAME('IMG', 'log.txt'))", "mem:growing/log.txt"},
        {"BFILE_STATUS(BFILE_NAME('IMG', 'a.txt'))", "missing"},
        {"BFILE_CONTENT(BFILE_NAME('IMG', 'log.txt'))", kGrows},
        {"BFILE_READ(" + before + ", 10, 0)", "abc"},
        {"BFILE_CLOSE_ALL()", "2"},
        {"BFILE_READ(" + before + ", 10, 0)",
         "BFILE_READ: no open file has this handle on this connection"},
        {"BFILE_READ(" + other + ", 10, 0)",
         "BFILE_READ: no open file has this handle on this connection"},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(query_rows(db_.get(), "SELECT " + step.sql),
                  std::vector<std::string>{step.expected})
            << step.sql;
    }
}

// A file that keeps growing while it is read whole is read, and hashed, as it was when it
// was opened: each ends, with the bytes it had then.
TEST_F(MemoryStoreTest, AFileThatKeepsGrowingIsReadAsItWasWhenOpened) {
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('GROW', 'mem:growing')"), "");
    // The expected content is the 5 bytes "grows" alone. A function that read on until a read gave
    // nothing would also take in the appended "g" bytes, and its content or hash would differ.
    const struct {
        const char *function;
        std::string value;
    } cases[] = {
        {"BFILE_CONTENT", kGrows},
        {"BFILE_SHA256", "7dae7d2ef8a2d0b37f03b19573c198bc93512ae4027ff8ae5d860bb39016d889"},
        {"BFILE_MIME", "text/plain"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(query(db_.get(),
                        std::string("SELECT ") + c.function + "(BFILE_NAME('GROW', 'log.txt'))")
                      .bytes,
                  c.value)
            << c.function;
    }
}

// A file emptied after it was opened is read whole, or in part, as an empty blob, and
// hashed as one.
TEST_F(MemoryStoreTest, AFileEmptiedOnceOpenedIsReadAsEmpty) {
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('CHANGE', 'mem:changing')"), "");
    // The open reports 7 bytes and the file then has none. In the second case offset 1 lies within
    // the 7 bytes reported but past the real end, and still has to give an empty blob. The type is
    // checked too, as that is what tells an empty blob from NULL.
    const struct {
        const char *call;
        int type;
        std::string value;
    } cases[] = {
        {"BFILE_CONTENT(BFILE_NAME('CHANGE', 'emptied.txt'))", SQLITE_BLOB, ""},
        {"BFILE_CONTENT(BFILE_NAME('CHANGE', 'emptied.txt'), 3, 1)", SQLITE_BLOB, ""},
        {"BFILE_SHA256(BFILE_NAME('CHANGE', 'emptied.txt'))", SQLITE_TEXT,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto &c : cases) {
        const bfile_test::Outcome out = query(db_.get(), std::string("SELECT ") + c.call);
        EXPECT_EQ(out.rc, SQLITE_ROW) << c.call << ": " << out.error;
        EXPECT_EQ(out.type, c.type) << c.call;
        EXPECT_EQ(out.bytes, c.value) << c.call;
    }
}

// The size of an open file that cannot be told is an error of sqlite3_bfile_size, not a
// size; before the open the size is the one looked up.
TEST_F(MemoryStoreTest, TheSizeOfAnOpenFileThatCannotBeToldIsAnError) {
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('CHANGE', 'mem:changing')"), "");
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT BFILE_NAME('CHANGE', 'unsized.txt')", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    // The handle is made from a column of the current row, so the statement has to be stepped
    // first.
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_bfile *file = nullptr;
    ASSERT_EQ(bfile::api::column_bfile(stmt, 0, &file), SQLITE_OK);
    sqlite3_int64 size = -1;
    // Before the open the size comes from look_up, which counts the stored bytes: "unsized" has 7.
    EXPECT_EQ(bfile::api::size(file, &size), SQLITE_OK);
    EXPECT_EQ(size, static_cast<sqlite3_int64>(kUnsized.size()));
    ASSERT_EQ(bfile::api::open(file), SQLITE_OK);
    // Now MemoryFile::size is asked, and it fails. The earlier 7 must not remain in the result:
    // the failed call sets it to 0.
    EXPECT_EQ(bfile::api::size(file, &size), SQLITE_ERROR);
    EXPECT_EQ(size, 0);
    // The file is still open here; final is expected to succeed without a close before it.
    EXPECT_EQ(bfile::api::final(file), SQLITE_OK);
    sqlite3_finalize(stmt);
}

// A directory that no added store serves is the local store's, beside the added one.
TEST_F(MemoryStoreTest, ALocalDirectoryStaysTheLocalStores) {
    bfile_test::ScratchDir dir;
    dir.write("a.txt", "on disk");
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('DISK', '" + dir.path() + "')"), "");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('DISK', 'a.txt'))").bytes,
              "on disk");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'a.txt'))").bytes, "abc");
    EXPECT_EQ(query_rows(db_.get(), "SELECT name, size FROM BFILE_LIST('DISK')"),
              std::vector<std::string>{"a.txt|7"});
}

// An error of a read names the file as 'ALIAS/name', after what the call could not do and
// before the store's own words; an argument that is no BFILE value says what it is.
TEST_F(MemoryStoreTest, ErrorsNameTheFileAndTheCause) {
    const std::string bad = "BFILE_NAME('IMG', 'bad.bin')";
    const char kFailed[] = "'IMG/bad.bin': Input/output error";
    const struct {
        const char *function;
        bool reads; // whether the function reads the file
    } functions[] = {
        {"BFILE_SIZE", false}, {"BFILE_EXISTS", false}, {"BFILE_MTIME", false},
        {"BFILE_OPEN", false}, {"BFILE_CONTENT", true}, {"BFILE_SHA256", true},
        {"BFILE_MIME", true},
    };
    const std::string make = "; make one with BFILE_NAME(alias, name)";
    const struct {
        const char *argument;
        const char *described;
    } wrong_kinds[] = {
        {"'photos/a.jpg'", "text 'photos/a.jpg'"},
        {"42", "integer 42"},
        {"1.5", "real 1.5"},
        {"X'0102030405'", "blob of 5 bytes"},
        {"'it''s'", "text 'it''s'"},
        {"CAST(X'41FF0A' AS TEXT)", "text 'A\\xff\\x0a'"},
    };
    for (const auto &f : functions) {
        const std::string name(f.function);
        std::vector<std::pair<std::string, std::string>> cases;
        if (f.reads) {
            cases.push_back({name + "(" + bad + ")", name + ": cannot read " + kFailed});
        }
        for (const auto &w : wrong_kinds) {
            cases.push_back(
                {name + "(" + w.argument + ")",
                 name + ": argument 1 is not a BFILE value (" + w.described + ")" + make});
        }
        for (const auto &c : cases) {
            EXPECT_EQ(query_rows(db_.get(), "SELECT " + c.first),
                      std::vector<std::string>{c.second})
                << c.first;
        }
    }
    // A read through a bHdl names the file that BFILE_OPEN opened.
    const std::string bhdl =
        std::to_string(query(db_.get(), "SELECT BFILE_OPEN(" + bad + ")").number);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_READ(" + bhdl + ", 20, 0)").error,
              std::string("BFILE_READ: cannot read ") + kFailed);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_READ(" + bhdl + ", 100000, 0)").error,
              std::string("BFILE_READ: cannot read ") + kFailed);
}

// What sqlite3_bfile_errmsg gives after a read that failed: the call, the file and the
// cause; and for a null handle, which keeps nothing, that it is null.
TEST_F(MemoryStoreTest, TheCInterfaceTellsWhyAReadFailed) {
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_.get(), "SELECT BFILE_NAME('IMG', 'bad.bin')", -1, &stmt, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_bfile *bad = nullptr;
    ASSERT_EQ(bfile::api::column_bfile(stmt, 0, &bad), SQLITE_OK);
    sqlite3_finalize(stmt);
    char buf[8];
    int count = 0;
    EXPECT_EQ(bfile::api::open(bad), SQLITE_OK);
    EXPECT_EQ(bfile::api::errmsg(bad), nullptr);
    EXPECT_EQ(bfile::api::read(bad, buf, 4, 0, &count), SQLITE_ERROR);
    EXPECT_STREQ(bfile::api::errmsg(bad),
                 "sqlite3_bfile_read: cannot read 'IMG/bad.bin': Input/output error");
    EXPECT_EQ(bfile::api::final(bad), SQLITE_OK);
    EXPECT_EQ(bfile::api::read(nullptr, buf, 4, 1, &count), SQLITE_ERROR);
    EXPECT_NE(std::strstr(bfile::api::errmsg(nullptr), "the handle is null"), nullptr);
}

} // namespace
