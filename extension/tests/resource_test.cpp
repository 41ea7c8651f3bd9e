// resource_test.cpp - descriptors and memory under load: a connection closed with open
// bHdls, many open/read/close cycles on both interfaces, the limit of open bHdls per
// connection, and many aliases used by one connection.
#include "alias_cache.h"
#include "handle_table.h"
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
