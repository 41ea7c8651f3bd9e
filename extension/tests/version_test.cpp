// version_test.cpp - tests of the version: BFILE_VERSION() in SQL, sqlite3_bfile_libversion()
// and the macros of bfile.h all give the project's version, and BFILE_VERSION() is pure.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

// Programs test the number with #if to use the calls of a version: it must be a plain
// integer constant there.
#if !defined(BFILE_VERSION_NUMBER) || BFILE_VERSION_NUMBER < 1001000
#error "BFILE_VERSION_NUMBER is not a preprocessor number of at least 1.1.0, which brought it"
#endif

namespace {

using bfile_test::Connection;
using bfile_test::query;

TEST(Version, SqlLibraryHeaderAndProjectAgree) {
    Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    bfile_test::Outcome sql = query(db.get(), "SELECT BFILE_VERSION()");
    ASSERT_EQ(sql.rc, SQLITE_ROW) << sql.error;
    EXPECT_EQ(sql.type, SQLITE_TEXT);
    EXPECT_EQ(sql.bytes, sqlite3_bfile_libversion());
    EXPECT_STREQ(sqlite3_bfile_libversion(), BFILE_VERSION);
    // The VERSION of project() that the build made bfile_version.h from.
    EXPECT_STREQ(BFILE_VERSION, BFILE_PROJECT_VERSION);
}

TEST(Version, NumberIsTheText) {
    std::cmatch parts;
    ASSERT_TRUE(std::regex_match(BFILE_VERSION, parts, std::regex(R"((\d+)\.(\d+)\.(\d+))")))
        << BFILE_VERSION;
    long major = std::stol(parts[1]), minor = std::stol(parts[2]), patch = std::stol(parts[3]);
    EXPECT_LT(minor, 1000);
    EXPECT_LT(patch, 1000);
    EXPECT_EQ(BFILE_VERSION_NUMBER, major * 1000000 + minor * 1000 + patch);
}

// Pure: SQLite allows it where only deterministic functions may go (a generated column)
// and, with the schema not trusted, where only innocuous ones may (a view); it takes no
// arguments.
TEST(Version, IsAPureFunctionOfNoArguments) {
    Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT AS (BFILE_VERSION()));"
                      "INSERT INTO t(id) VALUES(1);"
                      "CREATE VIEW versions AS SELECT BFILE_VERSION() AS v;"),
              "");
    const char *const cases[] = {"SELECT v FROM t", "SELECT v FROM versions"};
    for (const char *sql : cases) {
        bfile_test::Outcome got = query(db.get(), sql);
        EXPECT_EQ(got.rc, SQLITE_ROW) << sql << ": " << got.error;
        EXPECT_EQ(got.bytes, BFILE_VERSION) << sql;
    }
    EXPECT_EQ(query(db.get(), "SELECT BFILE_VERSION(1)").error,
              "wrong number of arguments to function BFILE_VERSION()");
}

} // namespace
