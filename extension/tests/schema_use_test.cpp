// schema_use_test.cpp - views and triggers of one's own that call the functions that only
// read, allowed by sqlite3_bfile_allow_in_schema or the entry point
// sqlite3_bfileext_schema_init, through the built libbfile_ext.so.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bfile_test::Connection;
using bfile_test::ScratchDir;

// How the extension is loaded into a connection.
enum class Grant { None, CCall, EntryPoint };

const char *name_of(Grant grant) {
    static const char *const kNames[] = {"not allowed", "sqlite3_bfile_allow_in_schema",
                                         "sqlite3_bfileext_schema_init"};
    return kNames[static_cast<int>(grant)];
}

// Loads libbfile_ext.so into db through entry_point (null: the one SQLite derives).
int load_through(sqlite3 *db, const char *entry_point) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *err = nullptr;
    const int rc = sqlite3_load_extension(db, "libbfile_ext.so", entry_point, &err);
    EXPECT_EQ(err == nullptr, rc == SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    return rc;
}

const char kSchemaEntry[] = "sqlite3_bfileext_schema_init";

// A scratch directory that holds Kavo.jpg (the picture) and test.db, whose table t has one
// row that refers to it under the alias IMG.
class SchemaUse : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("Kavo.jpg", bfile_test::picture());
        ASSERT_EQ(db_.exec("CREATE TABLE t(photo BFILE);"
                           "INSERT INTO t VALUES(X'4246494C4500494D47004B61766F2E6A7067');"
                           "CREATE TABLE log(entry);"),
                  "");
    }

    // Loads the extension into db as grant says and maps IMG.
    void load(sqlite3 *db, Grant grant) {
        ASSERT_EQ(load_through(db, grant == Grant::EntryPoint ? kSchemaEntry : nullptr), SQLITE_OK);
        if (grant == Grant::CCall) {
            ASSERT_EQ(sqlite3_bfile_allow_in_schema(db), SQLITE_OK);
        }
        ASSERT_EQ(
            bfile_test::query(db, "SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + dir_.path() + "')")
                .error,
            "");
    }

    // The first row of a view of "SELECT select" on db, or its error.
    static std::string through_view(sqlite3 *db, const std::string &select) {
        std::vector<std::string> rows = bfile_test::query_rows(
            db, "DROP VIEW IF EXISTS v; CREATE VIEW v AS SELECT " + select + "; SELECT * FROM v");
        return rows.empty() ? "" : rows[0];
    }

    // The "schema" member of BFILE_POLICY() on db, as it stands in the object.
    static std::string policy_schema(sqlite3 *db) {
        const std::string json = bfile_test::query(db, "SELECT BFILE_POLICY()").bytes;
        const std::size_t at = json.find(",\"schema\":");
        return at == std::string::npos ? json : json.substr(at, json.find(',', at + 1) - at);
    }

    ScratchDir dir_;
    Connection db_{dir_.path("test.db")};
};

// Each function that only reads, in a view and in a trigger, gives what it gives in a query
// where it is allowed and the schema trusted, and SQLite's refusal otherwise; the ones that
// change anything, and BFILE_POLICY, are refused in a view whatever the grant.
TEST_F(SchemaUse, ReadingFunctionsServeViewsAndTriggersOnlyWhereAllowedAndTrusted) {
    const struct {
        const char *select;
        const char *refused; // what "unsafe use of ..." names
        std::string row;     // what the view gives where it may
    } reads[] = {
        {"BFILE_FULLPATH(photo) LIKE '%/Kavo.jpg' FROM t", "BFILE_FULLPATH()", "1"},
        {"BFILE_SIZE(photo) FROM t", "BFILE_SIZE()", "200"},
        {"BFILE_EXISTS(photo) FROM t", "BFILE_EXISTS()", "1"},
        {"BFILE_MTIME(photo) > 0 FROM t", "BFILE_MTIME()", "1"},
        {"BFILE_STATUS(photo) FROM t", "BFILE_STATUS()", "ok"},
        {"length(BFILE_CONTENT(photo)) FROM t", "BFILE_CONTENT()", "200"},
        {"BFILE_CONTENT(photo, 4, 0) FROM t", "BFILE_CONTENT()",
         bfile_test::picture().substr(0, 4)},
        {"length(BFILE_SHA256(photo)) FROM t", "BFILE_SHA256()", "64"},
        {"BFILE_MIME(photo) FROM t", "BFILE_MIME()", "text/plain"},
        {"name FROM BFILE_LIST('IMG') WHERE type = 'file'", "virtual table \"BFILE_LIST\"",
         "Kavo.jpg"},
    };
    const struct {
        const char *select;
        const char *refused;
    } never[] = {
        {"BFILE_OPEN(photo) FROM t", "BFILE_OPEN()"},
        {"BFILE_READ(1, 1, 0)", "BFILE_READ()"},
        {"BFILE_CLOSE(1)", "BFILE_CLOSE()"},
        {"BFILE_CLOSE_ALL()", "BFILE_CLOSE_ALL()"},
        {"BFILE_CREATE_DIRECTORY('NEW', '/')", "BFILE_CREATE_DIRECTORY()"},
        {"BFILE_REPLACE_DIRECTORY('IMG', '/')", "BFILE_REPLACE_DIRECTORY()"},
        {"BFILE_LOCK_ROOTS('/')", "BFILE_LOCK_ROOTS()"},
        {"BFILE_LOCK_MAPPINGS()", "BFILE_LOCK_MAPPINGS()"},
        {"BFILE_REGISTER_STORE('s3://b/', '{}')", "BFILE_REGISTER_STORE()"},
        {"BFILE_POLICY()", "BFILE_POLICY()"},
    };
    for (Grant grant : {Grant::None, Grant::CCall, Grant::EntryPoint}) {
        for (bool trusted : {true, false}) {
            SCOPED_TRACE(std::string(name_of(grant)) + (trusted ? ", trusted" : ", not trusted"));
            Connection db(dir_.path("test.db"));
            load(db.get(), grant);
            ASSERT_EQ(
                db.exec(trusted ? "PRAGMA trusted_schema = ON" : "PRAGMA trusted_schema = OFF"),
                "");
            const bool may = grant != Grant::None && trusted;
            for (const auto &read : reads) {
                SCOPED_TRACE(read.select);
                EXPECT_EQ(through_view(db.get(), read.select),
                          may ? read.row : "unsafe use of " + std::string(read.refused));
            }
            for (const auto &call : never) {
                SCOPED_TRACE(call.select);
                EXPECT_EQ(through_view(db.get(), call.select),
                          "unsafe use of " + std::string(call.refused));
            }
            // A trigger that records each new row's status.
            EXPECT_EQ(
                db.exec("DROP TRIGGER IF EXISTS noted; CREATE TRIGGER noted AFTER INSERT ON t "
                        "BEGIN INSERT INTO log VALUES(BFILE_STATUS(new.photo)); END;"
                        "DELETE FROM log; INSERT INTO t SELECT photo FROM t LIMIT 1"),
                may ? "" : "unsafe use of BFILE_STATUS()");
            EXPECT_EQ(bfile_test::query_rows(db.get(), "SELECT group_concat(entry) FROM log"),
                      std::vector<std::string>{may ? "ok" : "NULL"});
            EXPECT_EQ(policy_schema(db.get()),
                      grant == Grant::None ? ",\"schema\":\"refused\"" : ",\"schema\":\"allowed\"");
        }
    }
}

// Allowed, the functions still read only beneath the locked roots.
TEST_F(SchemaUse, LockedRootsStillConfineAView) {
    ScratchDir elsewhere;
    load(db_.get(), Grant::CCall);
    ASSERT_EQ(db_.exec("SELECT BFILE_LOCK_ROOTS('" + elsewhere.path() + "')"), "");
    EXPECT_EQ(through_view(db_.get(), "BFILE_STATUS(photo) FROM t"), "refused");
    EXPECT_EQ(through_view(db_.get(), "BFILE_SIZE(photo) FROM t"),
              "BFILE_SIZE: the directory of alias 'IMG' is outside the locked roots");
}

// A later load, through either entry point, keeps what was granted; loading through the
// schema entry point into a loaded connection grants it too.
TEST_F(SchemaUse, ALaterLoadKeepsTheGrant) {
    const struct {
        Grant first;
        const char *again;
    } cases[] = {
        {Grant::CCall, nullptr},
        {Grant::EntryPoint, nullptr},
        {Grant::None, kSchemaEntry},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(name_of(c.first)) + ", then " +
                     (c.again ? c.again : "sqlite3_bfileext_init"));
        Connection db(dir_.path("test.db"));
        load(db.get(), c.first);
        ASSERT_EQ(load_through(db.get(), c.again), SQLITE_OK);
        EXPECT_EQ(through_view(db.get(), "BFILE_SIZE(photo) FROM t"), "200");
        EXPECT_EQ(policy_schema(db.get()), ",\"schema\":\"allowed\"");
    }
}

// While a statement of the connection is being stepped SQLite registers no function anew:
// the call gives SQLITE_BUSY and changes nothing, and works once the statement is done.
TEST_F(SchemaUse, WhileAStatementRunsTheGrantIsBusyAndChangesNothing) {
    load(db_.get(), Grant::None);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT 1 UNION ALL SELECT 2", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_bfile_allow_in_schema(db_.get()), SQLITE_BUSY);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW); // still running, its functions untouched
    EXPECT_EQ(policy_schema(db_.get()), ",\"schema\":\"refused\"");
    EXPECT_EQ(through_view(db_.get(), "BFILE_SIZE(photo) FROM t"), "unsafe use of BFILE_SIZE()");
    EXPECT_EQ(through_view(db_.get(), "name FROM BFILE_LIST('IMG')"),
              "unsafe use of virtual table \"BFILE_LIST\"");
    sqlite3_finalize(stmt);
    EXPECT_EQ(sqlite3_bfile_allow_in_schema(db_.get()), SQLITE_OK);
    EXPECT_EQ(through_view(db_.get(), "BFILE_SIZE(photo) FROM t"), "200");
    EXPECT_EQ(sqlite3_bfile_allow_in_schema(db_.get()), SQLITE_OK); // granted already
}

// A CHECK constraint of an attached database that loads the extension through the schema
// entry point, where the host left SQL's load_extension() on: whether the extension was
// loaded before or not, the statement that runs the CHECK (a write or a check of the
// database, however spelled) fails, and neither it nor a later load grants anything.
TEST_F(SchemaUse, ACheckConstraintThatLoadsTheSchemaEntryPointGrantsNothing) {
    const char *const kRunners[] = {"INSERT INTO evil.t VALUES(1)", "PRAGMA evil.quick_check",
                                    ";PRAGMA integrity_check"};
    for (const bool loaded_first : {false, true}) {
        for (const char *runner : kRunners) {
            SCOPED_TRACE(std::string(runner) + (loaded_first ? ", loaded before" : ""));
            Connection db(dir_.path("test.db"));
            if (loaded_first) {
                load(db.get(), Grant::None);
            }
            ASSERT_EQ(sqlite3_enable_load_extension(db.get(), 1), SQLITE_OK);
            ASSERT_EQ(db.exec("ATTACH ':memory:' AS evil; CREATE TABLE evil.t(x CHECK("
                              "load_extension('libbfile_ext.so', '" +
                              std::string(kSchemaEntry) + "') IS NULL))"),
                      "");
            // A table with a row, so that a check of the database evaluates the CHECK.
            if (std::string(runner).find("PRAGMA") != std::string::npos) {
                ASSERT_EQ(db.exec("PRAGMA evil.ignore_check_constraints = ON;"
                                  "INSERT INTO evil.t VALUES(0);"
                                  "PRAGMA evil.ignore_check_constraints = OFF"),
                          "");
            }
            const std::vector<std::string> rows = bfile_test::query_rows(db.get(), runner);
            ASSERT_FALSE(rows.empty());
            EXPECT_NE(rows[0].find("views and triggers cannot be allowed"), std::string::npos)
                << rows[0];
            if (!loaded_first) {
                load(db.get(), Grant::None);
            }
            EXPECT_EQ(policy_schema(db.get()), ",\"schema\":\"refused\"");
            EXPECT_EQ(through_view(db.get(), "BFILE_SIZE(photo) FROM t"),
                      "unsafe use of BFILE_SIZE()");
        }
    }
}

// No connection, or one the extension is not loaded into (a C lock keeps state there but
// registers no function), is a misuse; a load afterwards registers them refused.
TEST_F(SchemaUse, WithoutTheExtensionLoadedTheGrantIsAMisuse) {
    EXPECT_EQ(sqlite3_bfile_allow_in_schema(nullptr), SQLITE_MISUSE);
    Connection plain, locked(dir_.path("test.db"));
    EXPECT_EQ(sqlite3_bfile_allow_in_schema(plain.get()), SQLITE_MISUSE);
    ASSERT_EQ(sqlite3_bfile_lock_mappings(locked.get()), SQLITE_OK);
    EXPECT_EQ(sqlite3_bfile_allow_in_schema(locked.get()), SQLITE_MISUSE);
    ASSERT_EQ(load_through(locked.get(), nullptr), SQLITE_OK);
    EXPECT_EQ(through_view(locked.get(), "BFILE_SIZE(photo) FROM t"), "unsafe use of BFILE_SIZE()");
}

} // namespace
