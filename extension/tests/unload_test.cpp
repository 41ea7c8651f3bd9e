// unload_test.cpp - loading the extension by path into a process that is not linked
// against it, as the sqlite3 shell and Python do: closing the connection unloads the
// library, and many load/unload rounds must leave no heap behind.
//
// This program links neither libbfile_ext.so nor the core: BFILE_EXT_PATH names the
// library to load.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#include <string>

namespace {

// The loader and the allocator settle during the first rounds; after them the heap grows
// by a few bytes a round at most, while one object lost per unload adds 100 bytes or more.
constexpr int kWarmUpRounds = 1000;
constexpr int kRounds = 1000;
constexpr long long kHeapSlack = 32 * 1024;

// Opens a connection, loads the library, uses it and closes the connection (which
// unloads the library). Gives true when all of it worked.
bool load_use_and_close() {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(":memory:", &db) == SQLITE_OK;
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    ok = ok && sqlite3_load_extension(db, BFILE_EXT_PATH, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db,
                            "SELECT BFILE_CREATE_DIRECTORY('IMG', '.');"
                            "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'missing.jpg'))",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && ok;
}

long long heap_in_use() {
    return static_cast<long long>(mallinfo2().uordblks) + sqlite3_memory_used();
}

TEST(Unload, LoadingAndUnloadingLeavesNoHeapBehind) {
    for (int i = 0; i < kWarmUpRounds; ++i) {
        ASSERT_TRUE(load_use_and_close());
    }
    const long long before = heap_in_use();
    int failed = 0;
    for (int i = 0; i < kRounds; ++i) {
        failed += load_use_and_close() ? 0 : 1;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_LE(heap_in_use() - before, kHeapSlack);
}

// A user function that stands in the way of the extension's own BFILE_CLOSE.
void user_close(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_int(ctx, 7);
}

// SQLite refuses to replace a function while a statement is running, so a load at such a
// time fails at BFILE_CLOSE, the last function it registers, after the others went in;
// SQLite then unloads the library. The functions already registered must not be left
// pointing into unloaded code.
TEST(Unload, AFailedLoadLeavesNoFunctionIntoUnloadedCode) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    ASSERT_EQ(sqlite3_create_function(db, "BFILE_CLOSE", 1, SQLITE_UTF8, nullptr, user_close,
                                      nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt *running = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1 UNION ALL SELECT 2", -1, &running, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
    char *err = nullptr;
    EXPECT_NE(sqlite3_load_extension(db, BFILE_EXT_PATH, nullptr, &err), SQLITE_OK);
    sqlite3_free(err);
    sqlite3_finalize(running);

    sqlite3_stmt *name = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT length(BFILE_NAME('IMG', 'Kavo.jpg'))", -1, &name, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(name), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int(name, 0), 0);
    sqlite3_finalize(name);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

} // namespace
