// threads_test.cpp - several threads, each with its own connection to one database, read
// the same files through both interfaces at once, and threads share one serialized
// connection; every byte and every size must be right.
#include "robustness_support.h"
#include "store/read_ahead_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using robustness::file_bytes;
using robustness::Interface;

constexpr int kThreads = 4;
constexpr int kRounds = 100;

struct SharedFile {
    std::string name;
    std::string content;
};

TEST(Threads, ConnectionsInSeveralThreadsReadTheSameFilesRight) {
    bfile_test::ScratchDir dir;
    const std::vector<SharedFile> files = {
        {"empty.jpg", ""},
        {"one.jpg", file_bytes(1, 1)},
        {"photo.jpg", file_bytes(200, 2)},
        {"large.jpg", file_bytes(bfile::kReadAheadBytes + 1000, 3)},
    };
    for (const SharedFile &file : files) {
        dir.write(file.name, file.content);
    }
    {
        bfile_test::Connection setup(dir.path("test.db"));
        ASSERT_EQ(setup.load(), SQLITE_OK);
        ASSERT_EQ(setup.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + dir.path() + "')"), "");
    }

    // Each thread gets its connection and readers here, and uses nothing else.
    struct Worker {
        std::unique_ptr<bfile_test::Connection> db;
        std::vector<std::unique_ptr<robustness::FileReader>> readers; // per file and interface
    };
    std::vector<Worker> workers(kThreads);
    for (Worker &worker : workers) {
        worker.db = std::make_unique<bfile_test::Connection>(dir.path("test.db"));
        ASSERT_EQ(worker.db->load(), SQLITE_OK);
        for (const SharedFile &file : files) {
            const std::string stored =
                robustness::stored_value(worker.db->get(), "'IMG'", "'" + file.name + "'");
            for (Interface how : {Interface::C, Interface::Sql}) {
                worker.readers.push_back(robustness::make_reader(how, worker.db->get(), stored));
            }
        }
    }

    std::atomic<int> wrong{0};
    auto work = [&](Worker &worker, int seed) {
        const int chunks[] = {20, 80, 4096, static_cast<int>(bfile::kReadAheadBytes)};
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t r = 0; r < worker.readers.size(); ++r) {
                robustness::FileReader &reader = *worker.readers[r];
                const int chunk = chunks[(round + seed + static_cast<int>(r)) % 4];
                const std::string &content = files[r / 2].content;
                bool ok = reader.open();
                ok = ok && robustness::read_to_end(reader, chunk) == content;
                ok = ok && reader.close();
                wrong += ok ? 0 : 1;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(work, std::ref(workers[t]), t);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0) << "reads that failed or gave wrong bytes";
}

// Two threads share one connection, as SQLite's serialized mode allows: one resolves
// aliases through SQL while the other makes C handles, both through the connection's
// alias cache. More aliases than the cache holds keep it filling and emptying.
TEST(Threads, ThreadsSharingOneConnectionResolveAliasesRight) {
    constexpr int kAliases = 300;
    constexpr int kPasses = 50;
    bfile_test::ScratchDir dir;
    const std::string content = file_bytes(200, 5);
    dir.write("photo.jpg", content);
    bfile_test::Connection db("",
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    ASSERT_EQ(db.load(), SQLITE_OK);
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < " +
                             std::to_string(kAliases) + ") ";
    ASSERT_EQ(db.exec(rows + "SELECT BFILE_CREATE_DIRECTORY('A' || i, '" + dir.path() +
                      "'), BFILE_CREATE_DIRECTORY('B' || i, '" + dir.path() + "') FROM n"),
              "");

    // Each pass gives the number of rows whose file had the right size.
    auto through_sql = [&] {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(
            db.get(),
            (rows + "SELECT BFILE_SIZE(BFILE_NAME('A' || i, 'photo.jpg')) FROM n").c_str(), -1,
            &stmt, nullptr);
        int right = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            right += sqlite3_column_int64(stmt, 0) == 200 ? 1 : 0;
        }
        sqlite3_finalize(stmt);
        return right;
    };
    auto through_c = [&] {
        return robustness::rows_with_size(
            db.get(), rows + "SELECT BFILE_NAME('B' || i, 'photo.jpg') FROM n", 200);
    };
    std::atomic<int> wrong{0};
    auto run = [&](auto pass) {
        for (int i = 0; i < kPasses; ++i) {
            wrong += kAliases - pass();
        }
    };
    std::thread sql_thread(run, through_sql);
    std::thread c_thread(run, through_c);
    sql_thread.join();
    c_thread.join();
    EXPECT_EQ(wrong.load(), 0) << "rows whose alias resolved wrong";
}

} // namespace
