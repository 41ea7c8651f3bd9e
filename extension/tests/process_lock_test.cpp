// process_lock_test.cpp - the process-wide locks (sqlite3_bfile_lock_roots and
// sqlite3_bfile_lock_mappings with a null connection), taken in the test's own process.
// Nothing unlocks them, so this binary holds this one test alone.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using bfile_test::query;

TEST(ProcessLock, HoldsForEveryConnectionAndOnlyNarrows) {
    bfile_test::ScratchDir root;
    for (const char *dir : {"photos", "outside"}) {
        std::filesystem::create_directory(root.path(dir));
    }
    root.write("photos/Kavo.jpg", "photo");
    root.write("outside/secret.jpg", "secret");
    bfile_test::Connection maker;
    ASSERT_EQ(maker.load(), SQLITE_OK);

    const std::string photos = root.path("photos"), outside = root.path("outside");
    const char *roots[] = {photos.c_str()};
    ASSERT_EQ(sqlite3_bfile_lock_roots(nullptr, 1, roots), SQLITE_OK);
    ASSERT_EQ(sqlite3_bfile_lock_mappings(nullptr), SQLITE_OK);
    const char *wider[] = {outside.c_str()};
    EXPECT_EQ(sqlite3_bfile_lock_roots(nullptr, 1, wider), SQLITE_ERROR);

    // A connection opened before the lock and one opened after it are held alike.
    bfile_test::Connection after;
    ASSERT_EQ(after.load(), SQLITE_OK);
    for (bfile_test::Connection *db : {&maker, &after}) {
        EXPECT_EQ(db->exec("SELECT BFILE_CREATE_DIRECTORY('OUT', '" + outside + "')"),
                  "BFILE_CREATE_DIRECTORY: mappings are locked on this connection");
        EXPECT_EQ(bfile_test::query_rows(db->get(), "SELECT value FROM json_each(BFILE_POLICY(), "
                                                    "'$.roots') UNION ALL SELECT "
                                                    "json_extract(BFILE_POLICY(), '$.mappings')"),
                  (std::vector<std::string>{photos, "locked"}));
    }
    // Rows written by plain SQL still resolve only beneath the roots.
    ASSERT_EQ(after.exec("INSERT INTO BFILE_DIRECTORY VALUES('IMG', '" + photos + "'), ('OUT', '" +
                         outside + "')"),
              "");
    EXPECT_EQ(query(after.get(), "SELECT BFILE_SIZE(BFILE_NAME('IMG', 'Kavo.jpg'))").number, 5);
    EXPECT_EQ(query(after.get(), "SELECT BFILE_SIZE(BFILE_NAME('OUT', 'secret.jpg'))").error,
              "BFILE_SIZE: the directory of alias 'OUT' is outside the locked roots");

    // A connection's own roots come first, and the process's still show beside them.
    std::filesystem::create_directory(root.path("photos/sub"));
    const std::string sub = root.path("photos/sub");
    ASSERT_EQ(after.exec("SELECT BFILE_LOCK_ROOTS('" + sub + "')"), "");
    const std::string roots_shown = "SELECT value FROM json_each(BFILE_POLICY(), '$.roots') "
                                    "UNION ALL SELECT value FROM json_each(BFILE_POLICY(), "
                                    "'$.process_roots')";
    EXPECT_EQ(bfile_test::query_rows(after.get(), roots_shown),
              (std::vector<std::string>{sub, photos}));
    EXPECT_EQ(bfile_test::query_rows(maker.get(), roots_shown),
              (std::vector<std::string>{photos, photos}));
}

} // namespace
