// directory_change_test.cpp - an alias's directory removed, made, or moved away and
// replaced on disk while BFILE_DIRECTORY stays as it is, through the C interface and the
// SQL functions alike.
//
// The connection keeps each alias's directory open between rows (alias_cache.h). A file
// not found beneath it is looked for again by the path, so a directory removed or made
// since is seen by the next open at once; a directory moved away and replaced by another
// is seen once the cache entry is made anew.
#include "connection/alias_cache.h"
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

using robustness::file_bytes;
using robustness::Interface;

constexpr int kChunk = 20;

const std::string kFirst = file_bytes(300, 1);
const std::string kSecond = file_bytes(500, 2);

// The alias's directory inside root, and what the tests do to it.
std::string photos(const bfile_test::ScratchDir &root) {
    return root.path("photos");
}
void remove_photos(const bfile_test::ScratchDir &root) {
    std::filesystem::remove_all(photos(root));
}
void write_photo(const bfile_test::ScratchDir &root, const std::string &bytes) {
    robustness::write_file(root, "photos/photo.jpg", bytes);
}

class DirectoryChange : public ::testing::TestWithParam<Interface> {
  protected:
    void SetUp() override {
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + photos(root_) + "')"), "");
        stored_ = robustness::stored_value(db_.get(), "'IMG'", "'photo.jpg'");
    }

    bfile_test::ScratchDir root_;
    bfile_test::Connection db_;
    std::string stored_;
};

TEST_P(DirectoryChange, TheNextOpenSeesADirectoryRemovedOrMadeAtOnce) {
    using Root = const bfile_test::ScratchDir &;
    struct Case {
        const char *label;
        bool exists_before;               // photos/photo.jpg (kFirst) before the change
        void (*change)(Root root);        // what happens on disk
        std::optional<std::string> after; // what the next open reads; none: missing
    } cases[] = {
        {"removed", true, [](Root root) { remove_photos(root); }, std::nullopt},
        {"removed and made again", true,
         [](Root root) {
             remove_photos(root);
             write_photo(root, kSecond);
         },
         kSecond},
        {"made after the alias was first used", false,
         [](Root root) { write_photo(root, kSecond); }, kSecond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        remove_photos(root_);
        if (c.exists_before) {
            write_photo(root_, kFirst);
        }
        auto reader = robustness::make_reader(GetParam(), db_.get(), stored_);
        robustness::expect_reads(*reader, c.exists_before ? std::optional(kFirst) : std::nullopt,
                                 kChunk);
        c.change(root_);
        robustness::expect_reads(*reader, c.after, kChunk);
    }
}

TEST_P(DirectoryChange, ADirectoryMovedAwayAndReplacedIsSeenOnceTheCacheEntryIsOld) {
    write_photo(root_, kFirst);
    auto reader = robustness::make_reader(GetParam(), db_.get(), stored_);
    robustness::expect_reads(*reader, kFirst, kChunk);
    ASSERT_EQ(std::rename(photos(root_).c_str(), root_.path("moved").c_str()), 0);
    write_photo(root_, kSecond);
    // Until then the next open may still find the file in the directory moved away.
    std::this_thread::sleep_for(bfile::kAliasCacheMaxAge + std::chrono::milliseconds(100));
    robustness::expect_reads(*reader, kSecond, kChunk);
}

// A query that reads a table keeps the cache between its rows and between statements, so
// there too a directory moved away and replaced is seen once the entry is old.
TEST(DirectoryChangeInQueries, ADirectoryReplacedIsSeenOnceTheCacheEntryIsOld) {
    bfile_test::ScratchDir root;
    write_photo(root, kFirst);
    bfile_test::Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    ASSERT_EQ(db.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + photos(root) +
                      "'); CREATE TABLE t(photo); "
                      "INSERT INTO t VALUES(BFILE_NAME('IMG', 'photo.jpg'))"),
              "");
    const std::string size = "SELECT BFILE_SIZE(photo) FROM t";
    EXPECT_EQ(bfile_test::query(db.get(), size).number, static_cast<sqlite3_int64>(kFirst.size()));
    ASSERT_EQ(std::rename(photos(root).c_str(), root.path("moved").c_str()), 0);
    write_photo(root, kSecond);
    std::this_thread::sleep_for(bfile::kAliasCacheMaxAge + std::chrono::milliseconds(100));
    EXPECT_EQ(bfile_test::query(db.get(), size).number, static_cast<sqlite3_int64>(kSecond.size()));
}

// A query over more aliases than the cache holds resolves every one of them to its own
// directory, as often as it is run.
TEST(DirectoryChangeInQueries, AQueryOverMoreAliasesThanTheCacheHoldsReadsEach) {
    bfile_test::ScratchDir root;
    const int aliases = static_cast<int>(bfile::kMaxCachedAliases) * 2 + 5;
    std::string sql = "CREATE TABLE t(photo);";
    sqlite3_int64 expected = 0;
    for (int i = 0; i < aliases; ++i) {
        const std::string alias = "A" + std::to_string(i);
        robustness::write_file(root, alias + "/photo.jpg", file_bytes(10 + i, i));
        expected += 10 + i;
        sql += "SELECT BFILE_CREATE_DIRECTORY('" + alias + "', '" + root.path(alias) +
               "'); INSERT INTO t VALUES(BFILE_NAME('" + alias + "', 'photo.jpg'));";
    }
    bfile_test::Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    ASSERT_EQ(db.exec(sql), "");
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(bfile_test::query(db.get(), "SELECT sum(BFILE_SIZE(photo)) FROM t").number,
                  expected);
        EXPECT_EQ(bfile_test::query(db.get(), "SELECT count(*) FROM t WHERE BFILE_SIZE(photo) <> "
                                              "10 + CAST(substr(BFILE_ALIAS(photo), 2) AS INT)")
                      .number,
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, DirectoryChange, robustness::both_interfaces(),
                         robustness::interface_test_name);

} // namespace
