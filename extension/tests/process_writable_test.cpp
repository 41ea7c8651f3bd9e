// process_writable_test.cpp - the process's writable roots (sqlite3_bfile_writable_roots
// with a null connection), given in the test's own process: nothing takes them back, so
// the binary holds this one test alone.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using bfile_test::query;

// The process's writable roots lie beneath its locked roots, and hold around a
// connection's; writing off for the process is off for every connection.
TEST(ProcessWritableRoots, BoundEveryConnectionsAndTurnOffForAll) {
    bfile_test::ScratchDir root;
    for (const char *dir : {"photos/in", "photos/out"}) {
        std::filesystem::create_directories(root.path(dir));
    }
    const std::string photos = root.path("photos"), in = root.path("photos/in"),
                      out = root.path("photos/out");
    const char *photos_root[] = {photos.c_str()};
    ASSERT_EQ(sqlite3_bfile_lock_roots(nullptr, 1, photos_root), SQLITE_OK);
    const char *outside[] = {root.path().c_str()};
    EXPECT_EQ(sqlite3_bfile_writable_roots(nullptr, 1, outside), SQLITE_ERROR);
    const char *writable[] = {in.c_str()};
    ASSERT_EQ(sqlite3_bfile_writable_roots(nullptr, 1, writable), SQLITE_OK);

    bfile_test::Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    const std::string shown = "SELECT json_extract(BFILE_POLICY(), '$.writable_roots')";
    EXPECT_EQ(query(db.get(), shown).bytes, "[\"" + in + "\"]");
    EXPECT_EQ(db.exec("SELECT BFILE_WRITABLE_ROOTS('" + out + "')"),
              "BFILE_WRITABLE_ROOTS: root '" + out +
                  "' is not beneath the process's writable roots");
    ASSERT_EQ(db.exec("SELECT BFILE_WRITABLE_ROOTS('" + in + "')"), "");

    ASSERT_EQ(sqlite3_bfile_writable_roots(nullptr, 0, nullptr), SQLITE_OK);
    EXPECT_EQ(query(db.get(), shown).bytes, "[]");
    EXPECT_EQ(db.exec("SELECT BFILE_WRITABLE_ROOTS('" + in + "')"),
              "BFILE_WRITABLE_ROOTS: writing was turned off for good");
    EXPECT_EQ(sqlite3_bfile_writable_roots(nullptr, 1, writable), SQLITE_ERROR);
}

} // namespace
