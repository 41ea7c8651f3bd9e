// directory_lookup_test.cpp - reading BFILE_DIRECTORY when SQLite refuses the extension's
// own statements on it: one interrupted by the progress handler at any step, a limit on
// the length of a statement, a cache entry made anew that cannot be, and a row an attacker
// wrote. Each is the engine's error or an unmapped alias, never the answer of another
// alias nor a change that was refused.
#include "connection/alias_cache.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using bfile_test::Connection;
using bfile_test::ScratchDir;

// Interrupts, from the progress handler, the nth progress step (from 1) made while a
// statement runs inside another: the extension's own statements on BFILE_DIRECTORY, which
// run while the application's statement calls a function. Steps of a statement that runs
// alone are not counted.
struct NestedInterrupt {
    sqlite3 *db = nullptr;
    long fail_at = 0; // 0: none
    long seen = 0;
    bool fired = false;

    static int handler(void *arg) {
        auto &self = *static_cast<NestedInterrupt *>(arg);
        int busy = 0;
        for (sqlite3_stmt *stmt = sqlite3_next_stmt(self.db, nullptr); stmt != nullptr;
             stmt = sqlite3_next_stmt(self.db, stmt)) {
            busy += sqlite3_stmt_busy(stmt) != 0 ? 1 : 0;
        }
        if (busy < 2) {
            return 0;
        }
        if (++self.seen == self.fail_at) {
            self.fired = true;
            return 1;
        }
        return 0;
    }
};

// The value of a one-row query, "NULL", or "error: " and the engine's message.
std::string value_of(sqlite3 *db, const std::string &sql) {
    const bfile_test::Outcome out = bfile_test::query(db, sql);
    if (out.rc != SQLITE_ROW) {
        return "error: " + out.error;
    }
    return out.type == SQLITE_NULL ? "NULL" : out.bytes;
}

// A database with the alias IMG on a scratch directory that holds a.jpg.
class DirectoryLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("a.jpg", "a");
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + dir_.path() + "')"), "");
    }

    ScratchDir dir_;
    Connection db_{dir_.path("test.db")};
};

// Every step of the look-ups and changes of BFILE_DIRECTORY interrupted in turn: the call
// fails with the interruption, and a mapping that failed left no row behind; the same call
// uninterrupted gives what it gave before.
TEST_F(DirectoryLookup, AStatementOnTheTableInterruptedAtAnyStepIsAnError) {
    const struct Case {
        std::string sql;
        std::string value; // uninterrupted
        const char *undo;  // run after a success
    } cases[] = {
        {"SELECT BFILE_FULLPATH(BFILE_NAME('IMG', 'a.jpg'))", dir_.path("a.jpg"), nullptr},
        {"SELECT BFILE_CREATE_DIRECTORY('NEW', '" + dir_.path() + "')", "NULL",
         "DELETE FROM BFILE_DIRECTORY WHERE alias = 'NEW'"},
        {"SELECT BFILE_REPLACE_DIRECTORY('NEW', '" + dir_.path() + "')", "NULL",
         "DELETE FROM BFILE_DIRECTORY WHERE alias = 'NEW'"},
    };
    const std::string mapped = "SELECT count(*) FROM BFILE_DIRECTORY WHERE alias = 'NEW'";
    NestedInterrupt interrupt;
    interrupt.db = db_.get();
    sqlite3_progress_handler(db_.get(), 1, NestedInterrupt::handler, &interrupt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        interrupt = NestedInterrupt{db_.get()};
        ASSERT_EQ(value_of(db_.get(), c.sql), c.value);
        const long steps = interrupt.seen;
        ASSERT_GT(steps, 0);
        if (c.undo != nullptr) {
            ASSERT_EQ(db_.exec(c.undo), "");
        }
        for (long at = 1; at <= steps; ++at) {
            SCOPED_TRACE("step " + std::to_string(at) + " of " + std::to_string(steps));
            interrupt = NestedInterrupt{db_.get(), at};
            const std::string value = value_of(db_.get(), c.sql);
            interrupt.fail_at = 0;
            ASSERT_TRUE(interrupt.fired);
            EXPECT_NE(value.find("interrupted"), std::string::npos) << value;
            EXPECT_EQ(value_of(db_.get(), mapped), "0");
            EXPECT_EQ(value_of(db_.get(), c.sql), c.value) << "afterwards";
            if (c.undo != nullptr) {
                ASSERT_EQ(db_.exec(c.undo), "");
            }
        }
    }
    sqlite3_progress_handler(db_.get(), 0, nullptr, nullptr);
}

// A statement-length limit that the look-up's own statements do not fit, set while a
// statement runs: the look-up is the engine's error, not an unmapped alias, and an entry of
// the cache that was due to be made anew is dropped rather than kept with that error, so
// that the alias is found again once the limit is raised.
TEST_F(DirectoryLookup, AStatementTooLongForTheLimitIsAnErrorAndIsNotCached) {
    ASSERT_EQ(db_.exec("CREATE TABLE t(photo); INSERT INTO t VALUES(BFILE_NAME('IMG', 'a.jpg')), "
                       "(BFILE_NAME('IMG', 'a.jpg'))"),
              "");
    const int limit = sqlite3_limit(db_.get(), SQLITE_LIMIT_SQL_LENGTH, -1);
    const struct Query {
        const char *sql;
        bool cached; // resolved through the cache, whose entry is old by the second row
    } queries[] = {
        {"SELECT BFILE_FULLPATH(BFILE_NAME('IMG', 'a.jpg'))", false},
        {"SELECT BFILE_FULLPATH(photo) FROM t", true},
    };
    for (const Query &query : queries) {
        SCOPED_TRACE(query.sql);
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_.get(), query.sql, -1, &stmt, nullptr), SQLITE_OK);
        if (query.cached) {
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
            std::this_thread::sleep_for(bfile::kAliasCacheMaxAge + std::chrono::milliseconds(100));
        }
        sqlite3_limit(db_.get(), SQLITE_LIMIT_SQL_LENGTH, 20);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ERROR);
        const std::string error = sqlite3_errmsg(db_.get());
        EXPECT_EQ(error, "BFILE_FULLPATH: string or blob too big") << error;
        sqlite3_reset(stmt);
        sqlite3_limit(db_.get(), SQLITE_LIMIT_SQL_LENGTH, limit);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(db_.get());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))),
                  dir_.path("a.jpg"));
        sqlite3_finalize(stmt);
    }
}

// A row that a database may hold where BFILE_DIRECTORY does not declare its directory NOT
// NULL: a NULL directory maps nothing.
TEST(DirectoryLookupRows, ANullDirectoryMapsNothing) {
    ScratchDir dir;
    Connection db(dir.path("hostile.db"));
    ASSERT_EQ(db.exec("CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY, directory);"
                      "INSERT INTO BFILE_DIRECTORY VALUES('IMG', NULL)"),
              "");
    ASSERT_EQ(db.load(), SQLITE_OK);
    EXPECT_EQ(value_of(db.get(), "SELECT BFILE_FULLPATH(BFILE_NAME('IMG', 'a.jpg'))"), "NULL");
    EXPECT_EQ(value_of(db.get(), "SELECT BFILE_STATUS(BFILE_NAME('IMG', 'a.jpg'))"), "unmapped");
}

} // namespace
