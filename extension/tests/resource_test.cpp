// resource_test.cpp - descriptors and memory under load: a connection closed with open
// bHdls, many open/read/close cycles on both interfaces, the limit of open bHdls per
// connection, many aliases used by one connection, and large results of BFILE_READ, which
// SQLite's memory accounting and heap limit see.
#include "connection/alias_cache.h"
#include "connection/handle_table.h"
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bfile_test::query;
using robustness::file_bytes;
using robustness::Interface;

constexpr int kFiles = 10;
constexpr int kHandles = 50;
constexpr int kWarmUpCycles = 1000;
constexpr int kCycles = 100000;
// Heap that may come and go between two measurements with nothing open: well below what
// a leak of a few bytes per cycle would add over kCycles.
constexpr long long kHeapSlack = 64 * 1024;

std::string open_sql(const std::string &name) {
    return "SELECT BFILE_OPEN(BFILE_NAME('IMG', '" + name + "'))";
}

class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < kFiles; ++i) {
            dir_.write("photo" + std::to_string(i) + ".jpg", file_bytes(200, i));
        }
    }

    // Loads the extension into db and maps IMG to the scratch directory.
    void prepare(bfile_test::Connection &db) {
        ASSERT_EQ(db.load(), SQLITE_OK);
        ASSERT_EQ(db.exec("SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + dir_.path() + "')"), "");
    }

    bfile_test::ScratchDir dir_;
};

TEST_F(Resources, ClosingAConnectionReleasesTheDescriptorsOfItsOpenHandles) {
    // The process keeps a descriptor of /proc from its first open of a file on (the open
    // goes through it): it is open before the count.
    {
        bfile_test::Connection first;
        prepare(first);
        ASSERT_NE(query(first.get(), open_sql("photo0.jpg")).number, 0);
    }
    const int before = robustness::open_descriptor_count();
    {
        bfile_test::Connection db(dir_.path("test.db"));
        prepare(db);
        for (int i = 0; i < kHandles; ++i) {
            const bfile_test::Outcome opened =
                query(db.get(), open_sql("photo" + std::to_string(i % kFiles) + ".jpg"));
            ASSERT_EQ(opened.rc, SQLITE_ROW) << opened.error;
            ASSERT_NE(opened.number, 0);
            // A read makes the handle hold its read-ahead buffer too.
            const bfile_test::Outcome read =
                query(db.get(), "SELECT BFILE_READ(" + std::to_string(opened.number) + ", 20, 0)");
            ASSERT_EQ(read.bytes, file_bytes(200, i % kFiles).substr(0, 20));
        }
        EXPECT_GE(robustness::open_descriptor_count(), before + kHandles);
        EXPECT_EQ(db.close(), SQLITE_OK);
    }
    EXPECT_EQ(robustness::open_descriptor_count(), before);
}

// A large BFILE_READ result lives in memory that SQLite allocated: sqlite3_memory_used
// counts it while it is held and after it is released (the file keeps the block for its
// next large read) until the file is closed, and PRAGMA hard_heap_limit refuses a read
// that would pass the limit with SQLite's own out-of-memory error.
TEST_F(Resources, LargeResultsAreAllocatedThroughSqlite) {
    constexpr int kMiB = 1024 * 1024;
    const std::string content = file_bytes(4 * kMiB, 3);
    dir_.write("large.bin", content);
    bfile_test::Connection db;
    prepare(db);
    const bfile_test::Outcome opened = query(db.get(), open_sql("large.bin"));
    ASSERT_EQ(opened.rc, SQLITE_ROW) << opened.error;
    const std::string bhdl = std::to_string(opened.number);

    const sqlite3_int64 before = sqlite3_memory_used();
    sqlite3_stmt *stmt = nullptr;
    const std::string read_sql = "SELECT BFILE_READ(" + bhdl + ", " + std::to_string(kMiB) + ", 0)";
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), read_sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(db.get());
    ASSERT_EQ(sqlite3_column_bytes(stmt, 0), kMiB);
    EXPECT_GE(sqlite3_memory_used() - before, kMiB) << "a held 1 MiB result";
    sqlite3_finalize(stmt);
    EXPECT_GE(sqlite3_memory_used() - before, kMiB) << "the block the file keeps";
    ASSERT_EQ(query(db.get(), "SELECT BFILE_CLOSE(" + bhdl + ")").rc, SQLITE_ROW);
    EXPECT_LT(sqlite3_memory_used() - before, kHeapSlack) << "after BFILE_CLOSE";

    const bfile_test::Outcome reopened = query(db.get(), open_sql("large.bin"));
    ASSERT_EQ(reopened.rc, SQLITE_ROW) << reopened.error;
    const std::string whole =
        "SELECT BFILE_READ(" + std::to_string(reopened.number) + ", 1000000000, 0)";
    const sqlite3_int64 limit = sqlite3_memory_used() + kMiB;
    ASSERT_EQ(db.exec("PRAGMA hard_heap_limit = " + std::to_string(limit)), "");
    const bfile_test::Outcome refused = query(db.get(), whole);
    sqlite3_hard_heap_limit64(0); // the pragma may only lower the limit
    EXPECT_EQ(refused.rc, SQLITE_NOMEM);
    EXPECT_EQ(refused.error, "out of memory");
    const bfile_test::Outcome allowed = query(db.get(), whole);
    EXPECT_EQ(allowed.rc, SQLITE_ROW) << allowed.error;
    EXPECT_TRUE(allowed.bytes == content) << "the same read without the limit";
}

class Load : public Resources, public ::testing::WithParamInterface<Interface> {};

TEST_P(Load, ManyOpenReadCloseCyclesKeepDescriptorsAndMemoryFlat) {
    bfile_test::Connection db;
    prepare(db);
    const std::string content = file_bytes(200, 3);
    dir_.write("photo.jpg", content);
    auto reader = robustness::make_reader(
        GetParam(), db.get(), robustness::stored_value(db.get(), "'IMG'", "'photo.jpg'"));
    // One cycle: open, read the first, the last and the empty chunk, close.
    auto cycle = [&] {
        const bool opened = reader->open();
        const bool right = reader->read(20, 0).bytes == content.substr(0, 20) &&
                           reader->read(20, 180).bytes == content.substr(180) &&
                           reader->read(20, 200).bytes.empty();
        return opened && right && reader->close();
    };

    int failed = 0;
    for (int i = 0; i < kWarmUpCycles; ++i) {
        failed += cycle() ? 0 : 1;
    }
    const int descriptors = robustness::open_descriptor_count();
    const auto heap = static_cast<long long>(robustness::heap_in_use());
    for (int i = 0; i < kCycles; ++i) {
        failed += cycle() ? 0 : 1;
    }
    EXPECT_EQ(failed, 0) << "cycles that read wrong bytes or failed";
    EXPECT_EQ(robustness::open_descriptor_count(), descriptors);
    EXPECT_LE(static_cast<long long>(robustness::heap_in_use()) - heap, kHeapSlack);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, Load, robustness::both_interfaces(),
                         robustness::interface_test_name);

TEST_F(Resources, TheLimitOfOpenHandlesGivesAClearErrorAndClosingOneMakesRoom) {
    bfile_test::Connection db;
    prepare(db);
    std::vector<sqlite3_int64> handles;
    for (std::size_t i = 0; i < bfile::kMaxOpenFiles; ++i) {
        const bfile_test::Outcome opened = query(db.get(), open_sql("photo0.jpg"));
        ASSERT_EQ(opened.rc, SQLITE_ROW) << "open number " << i + 1 << ": " << opened.error;
        handles.push_back(opened.number);
    }

    const bfile_test::Outcome refused = query(db.get(), open_sql("photo1.jpg"));
    EXPECT_EQ(refused.rc, SQLITE_ERROR);
    EXPECT_EQ(refused.error.rfind("BFILE_OPEN: too many open files", 0), 0u) << refused.error;

    // The limit is the connection's own.
    bfile_test::Connection other;
    prepare(other);
    EXPECT_NE(query(other.get(), open_sql("photo1.jpg")).number, 0);

    const std::string close_first = "SELECT BFILE_CLOSE(" + std::to_string(handles[0]) + ")";
    ASSERT_EQ(query(db.get(), close_first).rc, SQLITE_ROW);
    const bfile_test::Outcome reopened = query(db.get(), open_sql("photo1.jpg"));
    ASSERT_EQ(reopened.rc, SQLITE_ROW) << reopened.error;
    EXPECT_NE(reopened.number, handles[0]) << "a closed bHdl came back";
    const bfile_test::Outcome read =
        query(db.get(), "SELECT BFILE_READ(" + std::to_string(reopened.number) + ", 200, 0)");
    EXPECT_EQ(read.bytes, file_bytes(200, 1));
}

TEST_F(Resources, ManyAliasesHoldNoDescriptorEach) {
    // Far more aliases than a process has descriptors to spare, each mapped to the scratch
    // directory: the alias cache must not keep one open per alias it has seen.
    constexpr int kAliases = 2000;
    bfile_test::Connection db;
    prepare(db);
    const std::string aliases = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i < " +
                                std::to_string(kAliases) + ") ";
    ASSERT_EQ(
        db.exec(aliases + "SELECT BFILE_CREATE_DIRECTORY('A' || i, '" + dir_.path() + "') FROM n"),
        "");
    const int before = robustness::open_descriptor_count();
    const std::string name = "BFILE_NAME('A' || i, 'photo0.jpg')";
    const struct {
        const char *what;
        std::string sql;
        sqlite3_int64 found;
    } cases[] = {
        {"sizes", aliases + "SELECT count(*) FROM n WHERE BFILE_SIZE(" + name + ") = 200",
         kAliases},
        {"opens",
         aliases + "SELECT count(*) FROM n WHERE BFILE_CLOSE(BFILE_OPEN(" + name + ")) IS NULL",
         kAliases},
    };
    for (const auto &c : cases) {
        const bfile_test::Outcome counted = query(db.get(), c.sql);
        ASSERT_EQ(counted.rc, SQLITE_ROW) << c.what << ": " << counted.error;
        EXPECT_EQ(counted.number, c.found) << c.what;
        EXPECT_LE(robustness::open_descriptor_count(),
                  before + static_cast<int>(bfile::kMaxCachedAliases))
            << c.what;
    }

    // The C interface resolves through the same cache.
    EXPECT_EQ(robustness::rows_with_size(db.get(), aliases + "SELECT " + name + " FROM n", 200),
              kAliases);
    EXPECT_LE(robustness::open_descriptor_count(),
              before + static_cast<int>(bfile::kMaxCachedAliases));
}

} // namespace
