// sql_test.cpp - tests of the SQL functions, through the built libbfile_ext.so loaded as
// the programs load it.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using bfile_test::Connection;
using bfile_test::Outcome;
using bfile_test::ScratchDir;

// A database with the alias IMG on a scratch directory that holds Kavo.jpg (the picture).
class SqlFunctions : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running. The mapping is a row in test.db
    // itself, so a second connection to the same file finds IMG without creating it again.
    void SetUp() override {
        dir_.write("Kavo.jpg", bfile_test::picture());
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + dir_.path() + "')"), "");
    }

    Outcome q(const std::string &sql) { return bfile_test::query(db_.get(), sql); }

    // Opens name under IMG with BFILE_OPEN and gives the bHdl.
    sqlite3_int64 open(const std::string &name, Connection *db = nullptr) {
        // A missing file is no failure here: BFILE_OPEN still gives a row, with 0 in it. Callers
        // that need a real handle check for more than 0 themselves.
        Outcome out = bfile_test::query((db ? db : &db_)->get(),
                                        "SELECT BFILE_OPEN(BFILE_NAME('IMG','" + name + "'))");
        EXPECT_EQ(out.rc, SQLITE_ROW) << out.error;
        return out.number;
    }

    // Declared before db_, whose initializer asks it for a path. Members go in reverse order, so
    // the connection is destroyed before the directory it has its database in.
    ScratchDir dir_;
    Connection db_{dir_.path("test.db")};
};

// Puts the handle in place of the first '#': 7 in "SELECT BFILE_READ(#, 20, 0)" makes "SELECT
// BFILE_READ(7, 20, 0)". The text must hold a '#', since replace throws std::out_of_range for the
// position that a failed find gives.
std::string with(sqlite3_int64 bhdl, const std::string &sql_format) {
    std::string sql = sql_format;
    sql.replace(sql.find('#'), 1, std::to_string(bhdl));
    return sql;
}

// The cases share one connection and run in the order of the table, since some build on those
// before: NEW is mapped to './new', read back, mapped again to './' and read back. The expected
// './Kavo.jpg' shows that no second slash is added to a directory that ends in one. A missing
// file, an unknown alias and NULL give -1 as a size and 0 as a handle, while BFILE_FULLPATH gives
// NULL for the alias and for NULL.
TEST_F(SqlFunctions, Values) {
    const std::string img = dir_.path();
    // The BFILE value expected first has NUL bytes inside, so its length is given: 5 for BFILE, 1,
    // 3 for IMG, 1 and 8 for Kavo.jpg make 18. Without it the string would end at the first NUL.
    struct Case {
        std::string sql;
        int type;
        std::string text; // for TEXT and BLOB
        sqlite3_int64 number;
    } cases[] = {
        {"SELECT BFILE_NAME('IMG','Kavo.jpg')", SQLITE_BLOB,
         std::string("BFILE\0IMG\0Kavo.jpg", 18), 0},
        {"SELECT BFILE_NAME(NULL,'Kavo.jpg')", SQLITE_NULL, "", 0},
        {"SELECT BFILE_NAME('IMG',NULL)", SQLITE_NULL, "", 0},
        {"SELECT BFILE_FULLPATH(BFILE_NAME('IMG','Kavo.jpg'))", SQLITE_TEXT, img + "/Kavo.jpg", 0},
        {"SELECT BFILE_FULLPATH(BFILE_NAME('IMG','sub/Mireth.jpg'))", SQLITE_TEXT,
         img + "/sub/Mireth.jpg", 0},
        {"SELECT BFILE_FULLPATH(NULL)", SQLITE_NULL, "", 0},
        {"SELECT BFILE_FULLPATH(BFILE_NAME('NOPE','Kavo.jpg'))", SQLITE_NULL, "", 0},
        {"SELECT BFILE_SIZE(BFILE_NAME('IMG','Kavo.jpg'))", SQLITE_INTEGER, "", 200},
        {"SELECT BFILE_SIZE(BFILE_NAME('IMG','Mireth.jpg'))", SQLITE_INTEGER, "", -1},
        {"SELECT BFILE_SIZE(BFILE_NAME('NOPE','Kavo.jpg'))", SQLITE_INTEGER, "", -1},
        {"SELECT BFILE_SIZE(NULL)", SQLITE_INTEGER, "", -1},
        {"SELECT BFILE_OPEN(BFILE_NAME('IMG','Mireth.jpg'))", SQLITE_INTEGER, "", 0},
        {"SELECT BFILE_OPEN(BFILE_NAME('NOPE','Kavo.jpg'))", SQLITE_INTEGER, "", 0},
        {"SELECT BFILE_OPEN(NULL)", SQLITE_INTEGER, "", 0},
        {"SELECT BFILE_REPLACE_DIRECTORY('NEW', './new')", SQLITE_NULL, "", 0},
        {"SELECT BFILE_FULLPATH(BFILE_NAME('NEW','Kavo.jpg'))", SQLITE_TEXT, "./new/Kavo.jpg", 0},
        {"SELECT BFILE_REPLACE_DIRECTORY('NEW', './')", SQLITE_NULL, "", 0},
        {"SELECT BFILE_FULLPATH(BFILE_NAME('NEW','Kavo.jpg'))", SQLITE_TEXT, "./Kavo.jpg", 0},
        {"SELECT BFILE_CREATE_DIRECTORY('OTHER', 'does/not/exist')", SQLITE_NULL, "", 0},
        {"SELECT directory FROM BFILE_DIRECTORY WHERE alias = 'OTHER'", SQLITE_TEXT,
         "does/not/exist", 0},
    };
    for (const Case &c : cases) {
        Outcome out = q(c.sql);
        // Stops at the first case that gives no row, as later ones may depend on it.
        ASSERT_EQ(out.rc, SQLITE_ROW) << c.sql << ": " << out.error;
        // The type is compared apart from the value because NULL and an empty text or blob both
        // come back as empty bytes.
        EXPECT_EQ(out.type, c.type) << c.sql;
        if (c.type == SQLITE_INTEGER) {
            EXPECT_EQ(out.number, c.number) << c.sql;
        } else {
            EXPECT_EQ(out.bytes, c.text) << c.sql;
        }
    }
}

// Each case gives the whole message, so a change of wording in the extension has to be made here
// too. The causes cover the argument's type, its value, a stored BFILE that breaks the rules for
// names, and handles that match no open file.
TEST_F(SqlFunctions, ErrorsNameTheFunctionAndTheCause) {
    // Written as a blob literal because BFILE_NAME refuses '..' and could not make it. It stands
    // for a value that came into a table some other way, which the functions have to check again
    // when they use it. Its length is 5 + 1 + 3 + 1 + 11 = 21 bytes.
    const std::string bad_stored =
        bfile_test::blob_literal(std::string("BFILE\0IMG\0../Kavo.jpg", 21));
    // A handle that is really open, so that the BFILE_READ cases with a bad amount or offset fail
    // for that argument and not for the handle. Two further cases change it slightly, by adding 1
    // and by flipping bit 40, to show that a near miss in either half of the number finds no file.
    const sqlite3_int64 bhdl = open("Kavo.jpg");
    struct Case {
        std::string sql, error;
    } cases[] = {
        {"SELECT BFILE_NAME('IMG','../x')",
         "BFILE_NAME: file name must not contain a '..' component"},
        {"SELECT BFILE_NAME('IMG','a/../../x')",
         "BFILE_NAME: file name must not contain a '..' component"},
        {"SELECT BFILE_NAME('IMG','/etc/passwd')", "BFILE_NAME: file name must be relative"},
        {"SELECT BFILE_NAME('IMG','')", "BFILE_NAME: file name must not be empty"},
        {"SELECT BFILE_NAME('IMG', CAST(X'410042' AS TEXT))",
         "BFILE_NAME: file name must not contain a NUL byte"},
        {"SELECT BFILE_NAME('IMG', printf('%.5000c', 'a'))", "BFILE_NAME: file name is too long"},
        {"SELECT BFILE_NAME('', 'x')", "BFILE_NAME: alias must not be empty"},
        {"SELECT BFILE_NAME(1, 'x')", "BFILE_NAME: alias must be text (integer 1)"},
        {"SELECT BFILE_NAME('IMG', X'41')", "BFILE_NAME: file name must be text (blob of 1 byte)"},
        {"SELECT BFILE_FULLPATH('Kavo.jpg')",
         "BFILE_FULLPATH: argument 1 is not a BFILE value (text 'Kavo.jpg'); make one with "
         "BFILE_NAME(alias, name)"},
        {"SELECT BFILE_FULLPATH(" + bad_stored + ")",
         "BFILE_FULLPATH: stored BFILE value 'IMG/../Kavo.jpg' is not valid: file name must not "
         "contain a '..' "
         "component"},
        {"SELECT BFILE_SIZE(" + bad_stored + ")",
         "BFILE_SIZE: stored BFILE value 'IMG/../Kavo.jpg' is not valid: file name must not "
         "contain a '..' "
         "component"},
        {"SELECT BFILE_OPEN(X'0102')", "BFILE_OPEN: argument 1 is not a BFILE value (blob of 2 "
                                       "bytes); make one with BFILE_NAME(alias, name)"},
        {"SELECT BFILE_OPEN(" + bad_stored + ")",
         "BFILE_OPEN: stored BFILE value 'IMG/../Kavo.jpg' is not valid: file name must not "
         "contain a '..' "
         "component"},
        {"SELECT BFILE_CREATE_DIRECTORY('IMG', './x')",
         "BFILE_CREATE_DIRECTORY: alias 'IMG' exists already"},
        {"SELECT BFILE_CREATE_DIRECTORY('A', '')",
         "BFILE_CREATE_DIRECTORY: directory must not be empty"},
        {"SELECT BFILE_REPLACE_DIRECTORY('A', NULL)",
         "BFILE_REPLACE_DIRECTORY: directory must be text (NULL)"},
        {"SELECT BFILE_REPLACE_DIRECTORY(NULL, './')",
         "BFILE_REPLACE_DIRECTORY: alias must be text (NULL)"},
        {with(bhdl, "SELECT BFILE_READ(#, 20, -1)"), "BFILE_READ: offset must not be negative"},
        {with(bhdl, "SELECT BFILE_READ(#, 0, 0)"), "BFILE_READ: amount must be at least 1"},
        {with(bhdl, "SELECT BFILE_READ(#, -3, 0)"), "BFILE_READ: amount must be at least 1"},
        {with(bhdl, "SELECT BFILE_READ(#, 'many', 0)"),
         "BFILE_READ: amount must be an integer (text 'many')"},
        {with(bhdl, "SELECT BFILE_READ(#, 20, 1.5)"),
         "BFILE_READ: offset must be an integer (real 1.5)"},
        {"SELECT BFILE_READ(NULL, 20, 0)", "BFILE_READ: handle must be an integer (NULL)"},
        {"SELECT BFILE_READ(0, 20, 0)",
         "BFILE_READ: no open file has this handle on this connection"},
        {with(bhdl + 1, "SELECT BFILE_READ(#, 20, 0)"),
         "BFILE_READ: no open file has this handle on this connection"},
        {with(bhdl ^ (sqlite3_int64{1} << 40), "SELECT BFILE_READ(#, 20, 0)"),
         "BFILE_READ: no open file has this handle on this connection"},
        {"SELECT BFILE_CLOSE('x')", "BFILE_CLOSE: handle must be an integer (text 'x')"},
        {"SELECT BFILE_CLOSE(12345)",
         "BFILE_CLOSE: no open file has this handle on this connection"},
    };
    // EXPECT rather than ASSERT, since no case depends on another and one run can then report each
    // wrong message.
    for (const Case &c : cases) {
        Outcome out = q(c.sql);
        EXPECT_EQ(out.rc, SQLITE_ERROR) << c.sql;
        EXPECT_EQ(out.error, c.error) << c.sql;
    }
}

// Reads a whole file through one prepared BFILE_READ, amount bytes at a time, as the
// programs do; gives the bytes, or "<error>" when a step fails.
std::string read_through_sql(sqlite3 *db, sqlite3_int64 bhdl, int amount) {
    // One statement serves the whole file: each round binds the handle, the amount and the next
    // offset, steps once and resets. A file of 200 bytes read by 80 gives 80, 80, 40 and then 0
    // bytes, and the empty blob ends the loop.
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT BFILE_READ(?, ?, ?)", -1, &stmt, nullptr), SQLITE_OK);
    std::string content;
    for (;;) {
        sqlite3_bind_int64(stmt, 1, bhdl);
        sqlite3_bind_int(stmt, 2, amount);
        // The bytes gathered so far are the next offset. It grows by what was really read and not
        // by amount, so a short chunk leaves no gap.
        sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(content.size()));
        // The marker replaces whatever was read before, so a failure halfway cannot pass for a
        // shorter file when the caller compares contents.
        if (sqlite3_step(stmt) != SQLITE_ROW) {
            content = "<error>";
            break;
        }
        EXPECT_EQ(sqlite3_column_type(stmt, 0), SQLITE_BLOB);
        auto data = static_cast<const char *>(sqlite3_column_blob(stmt, 0));
        int n = sqlite3_column_bytes(stmt, 0);
        EXPECT_LE(n, amount);
        if (n == 0) {
            break;
        }
        // The copy has to come before the reset, because the pointer from sqlite3_column_blob is
        // valid only until the statement is stepped, reset or finalized.
        content.append(data, static_cast<std::size_t>(n));
        // Without the reset the binds of the next round would be refused as a misuse, as the
        // statement would still be at its row.
        sqlite3_reset(stmt);
    }
    // Both ways out of the loop lead here. A statement left open would keep its connection from
    // closing with sqlite3_close.
    sqlite3_finalize(stmt);
    return content;
}

// Each file is read to its end through one handle, with amounts below, near and above its size;
// 65535 and 65536 put the chunk boundaries of big.bin at different places. Reads at or past the
// end are then tried on the same handle.
TEST_F(SqlFunctions, ReadsEveryChunkSizeAndEndsWithEmptyBlobs) {
    std::string big;
    // Each number is the offset at which it stands: "0;2;4;6;8;10;13;" and so on. The text
    // therefore hardly repeats, and a chunk taken from a wrong offset shows up in the comparison,
    // which a file of one repeated byte would hide.
    while (big.size() < 300000) {
        big += std::to_string(big.size()) + ';';
    }
    dir_.write("big.bin", big);
    dir_.write("empty.bin", "");
    struct Case {
        const char *name;
        std::string content;
        int amount;
    } cases[] = {
        {"Kavo.jpg", bfile_test::picture(), 20},
        {"Kavo.jpg", bfile_test::picture(), 80},
        {"Kavo.jpg", bfile_test::picture(), 1000000},
        {"empty.bin", "", 20},
        {"big.bin", big, 80},
        {"big.bin", big, 65536},
        {"big.bin", big, 1 << 20},
        {"big.bin", big, 65535},
    };
    for (const Case &c : cases) {
        sqlite3_int64 bhdl = open(c.name);
        // A handle of 0 would make each read below fail for a reason that has nothing to do with
        // chunk sizes.
        ASSERT_GT(bhdl, 0);
        EXPECT_EQ(read_through_sql(db_.get(), bhdl, c.amount), c.content)
            << c.name << " by " << c.amount;
        for (int amount : {20, 1 << 20}) {
            // The first offset is the exact end of the file, which for empty.bin is 0, and the
            // second lies far beyond the largest file here.
            for (long offset : {static_cast<long>(c.content.size()), 10000000L}) {
                Outcome past = q(with(bhdl, "SELECT BFILE_READ(#, " + std::to_string(amount) +
                                                ", " + std::to_string(offset) + ")"));
                EXPECT_EQ(past.rc, SQLITE_ROW) << past.error;
                // The end of a file is an empty blob and not NULL or an error; read_through_sql
                // relies on this to stop.
                EXPECT_EQ(past.type, SQLITE_BLOB);
                EXPECT_EQ(past.bytes, "");
            }
        }
        EXPECT_EQ(q(with(bhdl, "SELECT BFILE_CLOSE(#)")).rc, SQLITE_ROW);
    }
}

TEST_F(SqlFunctions, AmountIsCappedAtTheLengthLimit) {
    // SQLITE_LIMIT_LENGTH bounds the size of a single string or blob on this connection. The BFILE
    // value of 18 bytes still fits under 50, so the open that follows works.
    sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, 50);
    sqlite3_int64 bhdl = open("Kavo.jpg");
    // From offset 100 the file has 100 bytes left, so neither the amount of 1000 nor the end of
    // the file explains a result of 50 bytes. What comes back is bytes 100 to 149, cut by the
    // limit without an error.
    Outcome out = q(with(bhdl, "SELECT BFILE_READ(#, 1000, 100)"));
    ASSERT_EQ(out.rc, SQLITE_ROW) << out.error;
    EXPECT_EQ(out.bytes, bfile_test::picture().substr(100, 50));
}

// Two handles on one file are independent: closing the first leaves the second readable. Each
// query here is a statement of its own, finished before the next, so a handle belongs to the
// connection and not to the statement that opened it.
TEST_F(SqlFunctions, HandleLivesAcrossStatementsUntilClosed) {
    sqlite3_int64 first = open("Kavo.jpg");
    sqlite3_int64 second = open("Kavo.jpg");
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(q(with(first, "SELECT BFILE_READ(#, 10, 5)")).bytes,
              bfile_test::picture().substr(5, 10));
    EXPECT_EQ(q(with(first, "SELECT BFILE_CLOSE(#)")).rc, SQLITE_ROW);
    EXPECT_EQ(q(with(first, "SELECT BFILE_READ(#, 10, 0)")).error,
              "BFILE_READ: no open file has this handle on this connection");
    // Closing twice is an error, the same one that an unknown handle gets.
    EXPECT_EQ(q(with(first, "SELECT BFILE_CLOSE(#)")).error,
              "BFILE_CLOSE: no open file has this handle on this connection");
    // Asks for the last ten of the 200 bytes, after the other handle on the same file has been
    // closed.
    EXPECT_EQ(q(with(second, "SELECT BFILE_READ(#, 10, 190)")).bytes,
              bfile_test::picture().substr(190));
    // A new handle never repeats a closed one.
    EXPECT_NE(open("Kavo.jpg"), first);
}

// Both connections use the same database file, so they share the alias IMG through its table, but
// not their open files.
TEST_F(SqlFunctions, HandleOfAnotherConnectionIsRefused) {
    Connection other(dir_.path("test.db"));
    ASSERT_EQ(other.load(), SQLITE_OK);
    sqlite3_int64 theirs = open("Kavo.jpg", &other);
    ASSERT_GT(theirs, 0);
    EXPECT_EQ(q(with(theirs, "SELECT BFILE_READ(#, 10, 0)")).error,
              "BFILE_READ: no open file has this handle on this connection");
    EXPECT_EQ(q(with(theirs, "SELECT BFILE_CLOSE(#)")).error,
              "BFILE_CLOSE: no open file has this handle on this connection");
    // The owner can still close the handle, which shows that the refused close from the other
    // connection left it open.
    EXPECT_EQ(bfile_test::query(other.get(), with(theirs, "SELECT BFILE_CLOSE(#)")).rc, SQLITE_ROW);
}

// A bHdl cannot be told from another: not from its neighbour on the connection, not from
// one of another connection (a run of its own in another process: python_load_test.py).
TEST_F(SqlFunctions, HandlesOfTwoConnectionsDifferAndAreNotSequential) {
    Connection other(dir_.path("test.db"));
    ASSERT_EQ(other.load(), SQLITE_OK);
    std::vector<sqlite3_int64> handles;
    // The connections alternate, so handles 0 and 2 come from one, and 1 and 3 from the other. The
    // pairs below thus cover both two opens on one connection and opens on two.
    for (Connection *db : {&db_, &other, &db_, &other}) {
        handles.push_back(open("Kavo.jpg", db));
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
        // The differences taken below need this: two positive 64-bit values can be subtracted
        // without overflow.
        EXPECT_GT(handles[i], 0);
        // With j below i each of the six pairs is met once, which is why the difference is checked
        // in both directions.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(handles[i], handles[j]);
            EXPECT_NE(handles[i] - handles[j], 1) << "the bHdl after " << handles[j];
            EXPECT_NE(handles[j] - handles[i], 1) << "the bHdl after " << handles[i];
            // Nor do they share the half that told the connection.
            EXPECT_NE(handles[i] >> 32, handles[j] >> 32) << handles[i] << ", " << handles[j];
        }
    }
}

// On SQLite before 3.50 a function that changes the connection's state refuses while a
// statement that writes is running, where a CHECK constraint could be calling it; the
// functions of the original contract work there as ever.
TEST_F(SqlFunctions, StateChangesRunInASelectAndTheOtherFunctionsInWritingStatements) {
    // The columns h and chunk have no type, so they keep handles, sizes and blobs as the functions
    // give them.
    ASSERT_EQ(db_.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, h, chunk)"), "");
    const std::string kavo = "BFILE_NAME('IMG', 'Kavo.jpg')";
    // The order matters. Row 1 gets an open handle, the first UPDATE reads 4 bytes through it, and
    // row 2 gets the NULL of BFILE_CREATE_DIRECTORY. Row 2 has no chunk, as it came after that
    // UPDATE, so the WHERE of the next one picks row 1 alone and closes its handle. The size then
    // goes into row 3.
    for (const std::string &sql : std::vector<std::string>{
             "INSERT INTO t(h) VALUES(BFILE_OPEN(" + kavo + "))",
             "UPDATE t SET chunk = BFILE_READ(h, 4, 0)",
             "INSERT INTO t(h) SELECT BFILE_CREATE_DIRECTORY('NEW', './new')",
             "UPDATE t SET h = BFILE_CLOSE(h) WHERE chunk IS NOT NULL",
             "INSERT INTO t(h) VALUES(BFILE_SIZE(" + kavo + "))",
         }) {
        EXPECT_EQ(db_.exec(sql), "") << sql;
    }
    // The results are read back from the table, as a statement that merely runs without an error
    // would not show that the functions did their work.
    EXPECT_EQ(q("SELECT chunk FROM t WHERE id = 1").bytes, bfile_test::picture().substr(0, 4));
    EXPECT_EQ(q("SELECT count(*) FROM BFILE_DIRECTORY WHERE alias = 'NEW'").number, 1);
    EXPECT_EQ(q("SELECT h FROM t WHERE id = 3").number, 200);

    // Row 1's handle is closed by now, so this leaves exactly one open file on the connection,
    // which the count from BFILE_CLOSE_ALL below depends on.
    open("Kavo.jpg");
    const std::string refused = ": not allowed while a statement that writes or checks a "
                                "database is running (this SQLite version cannot tell a CHECK "
                                "constraint from a direct call)";
    // SQLite numbers a version as major * 1000000 + minor * 1000 + release, so 3050000 is 3.50.0.
    // The library in use at run time decides, and the test accepts one of two behaviours
    // accordingly.
    const bool guarded = sqlite3_libversion_number() < 3050000;
    const struct {
        const char *function;
        std::string sql;
    } state_changes[] = {
        {"BFILE_CLOSE_ALL", "INSERT INTO t(h) VALUES(BFILE_CLOSE_ALL())"},
        {"BFILE_LOCK_MAPPINGS", "UPDATE t SET h = BFILE_LOCK_MAPPINGS()"},
        {"BFILE_LOCK_ROOTS", "INSERT INTO t(h) SELECT BFILE_LOCK_ROOTS('" + dir_.path() + "')"},
    };
    for (const auto &change : state_changes) {
        // exec gives the error text, or "" on success. The message begins with the function's own
        // name, for example "BFILE_CLOSE_ALL: not allowed while ...".
        EXPECT_EQ(db_.exec(change.sql), guarded ? change.function + refused : "") << change.sql;
    }
    // A refusal must come before any effect: the roots are still null, and the one open file is
    // still there to be closed and counted. Where nothing was refused the statements above have
    // already changed this state, so there is nothing to check.
    if (guarded) {
        EXPECT_EQ(q("SELECT BFILE_POLICY()").bytes.find("{\"roots\":null,"), 0u);
        EXPECT_EQ(q("SELECT BFILE_CLOSE_ALL()").number, 1);
    }
    // A plain SELECT may change the state on either side of the version test. Where the writing
    // statements already went through, this repeats both locks with the same root, which must
    // succeed too.
    EXPECT_EQ(db_.exec("SELECT BFILE_LOCK_MAPPINGS(), BFILE_LOCK_ROOTS('" + dir_.path() + "')"),
              "");
    EXPECT_NE(q("SELECT BFILE_POLICY()").bytes.find("\"mappings\":\"locked\""), std::string::npos);
}

// BFILE_POLICY gives its keys in one order, the process's roots apart from the roots in
// force.
TEST_F(SqlFunctions, PolicyNamesItsKeysInOrder) {
    // json_each walks an object's members in the order of its text, so the joined string pins down
    // the order of the keys as well as their names and the JSON type of each value.
    const std::string keys =
        "SELECT group_concat(key || ' ' || type, ', ') FROM json_each(BFILE_POLICY())";
    EXPECT_EQ(q(keys).bytes, "roots null, process_roots null, confinement text, mappings text, "
                             "stores array, schema text, writable_roots null");
    // Locking the roots of this connection turns the type of "roots" from null to array and leaves
    // the other entries as they were, process_roots among them.
    ASSERT_EQ(db_.exec("SELECT BFILE_LOCK_ROOTS('" + dir_.path() + "')"), "");
    EXPECT_EQ(q(keys).bytes, "roots array, process_roots null, confinement text, mappings text, "
                             "stores array, schema text, writable_roots null");
    // The root is reported as the same path that was given to BFILE_LOCK_ROOTS.
    EXPECT_EQ(q("SELECT json_extract(BFILE_POLICY(), '$.roots[0]')").bytes, dir_.path());
}

// SetUp opens no file, so the count of handles starts from zero and the 257th open is the one that
// must fail.
TEST_F(SqlFunctions, OpenFilesHaveALimitAndClosingMakesRoom) {
    std::vector<sqlite3_int64> handles;
    for (;;) {
        Outcome out = q("SELECT BFILE_OPEN(BFILE_NAME('IMG','Kavo.jpg'))");
        if (out.rc != SQLITE_ROW) {
            EXPECT_EQ(out.error, "BFILE_OPEN: too many open files on this connection (at most "
                                 "256; close one with BFILE_CLOSE)");
            break;
        }
        handles.push_back(out.number);
        // Ends the test as soon as more than 256 opens succeed; without it the loop would go on
        // opening files if the limit did not hold.
        ASSERT_LE(handles.size(), 256u);
    }
    EXPECT_EQ(handles.size(), 256u);
    // A missing file or NULL still gives 0 rather than the error.
    for (const char *sql :
         {"SELECT BFILE_OPEN(NULL)", "SELECT BFILE_OPEN(BFILE_NAME('IMG','Mireth.jpg'))",
          "SELECT BFILE_OPEN(BFILE_NAME('NOPE','Kavo.jpg'))"}) {
        Outcome out = q(sql);
        EXPECT_EQ(out.rc, SQLITE_ROW) << sql << ": " << out.error;
        EXPECT_EQ(out.number, 0) << sql;
    }
    // Any one of the handles would do. Index 17 lies in the middle, so room is made by closing a
    // file that is neither the first nor the last opened.
    EXPECT_EQ(q(with(handles[17], "SELECT BFILE_CLOSE(#)")).rc, SQLITE_ROW);
    EXPECT_GT(open("Kavo.jpg"), 0);
    // One close makes room for one open: the line above took the free place, and the connection is
    // full again.
    EXPECT_EQ(q("SELECT BFILE_OPEN(BFILE_NAME('IMG','Kavo.jpg'))").rc, SQLITE_ERROR);
}

// The number of open file descriptors of this process.
int open_descriptors() {
    // The count includes the entries "." and ".." and the descriptor that opendir itself uses.
    // These are the same in each call, so callers should compare two counts and not read one as an
    // exact number. If the directory cannot be opened the result is 0.
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

TEST_F(SqlFunctions, ClosingTheConnectionClosesItsFiles) {
    // The process keeps a descriptor of /proc from its first open of a file on (the open
    // goes through it): it is open before the count.
    ASSERT_GT(open("Kavo.jpg"), 0);
    // Taken after the handle above was opened, which stays open for the rest of the test and so is
    // part of both counts.
    int before = open_descriptors();
    {
        // The block sets the lifetime of the connection: its destructor runs at the closing brace,
        // and none of the ten handles is closed with BFILE_CLOSE before that.
        Connection other(dir_.path("test.db"));
        ASSERT_EQ(other.load(), SQLITE_OK);
        for (int i = 0; i < 10; ++i) {
            EXPECT_GT(open("Kavo.jpg", &other), 0);
        }
        // At least ten more and not exactly ten, since the connection may hold descriptors of its
        // own for the database file.
        EXPECT_GE(open_descriptors(), before + 10);
    }
    // Here the count must match exactly: one file left open by the connection would show as one
    // too many.
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SqlFunctions, LoadingTwiceAndOverridingKeepOpenHandles) {
    sqlite3_int64 bhdl = open("Kavo.jpg");
    // Registers the functions again on a connection that already has them and an open file. The
    // handle from before must still be found, so the second load may not start with an empty set
    // of files.
    ASSERT_EQ(db_.load(), SQLITE_OK);
    EXPECT_EQ(q(with(bhdl, "SELECT BFILE_READ(#, 4, 0)")).bytes,
              bfile_test::picture().substr(0, 4));
    // A function of the user's own in place of BFILE_OPEN frees nothing the others use.
    ASSERT_EQ(sqlite3_create_function_v2(
                  db_.get(), "BFILE_OPEN", 1, SQLITE_UTF8, nullptr,
                  [](sqlite3_context *ctx, int, sqlite3_value **) { sqlite3_result_int(ctx, 7); },
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The 7 shows that the replacement is in force, as the extension's own BFILE_OPEN gives 0 for
    // NULL.
    EXPECT_EQ(q("SELECT BFILE_OPEN(NULL)").number, 7);
    // When a function is replaced SQLite runs the destructor registered with the old one. What
    // BFILE_READ and BFILE_CLOSE share with BFILE_OPEN must outlive that call, or these two would
    // use freed memory.
    EXPECT_EQ(q(with(bhdl, "SELECT BFILE_READ(#, 4, 4)")).bytes,
              bfile_test::picture().substr(4, 4));
    EXPECT_EQ(q(with(bhdl, "SELECT BFILE_CLOSE(#)")).rc, SQLITE_ROW);
}

TEST_F(SqlFunctions, FileFunctionsAreRefusedInViewsAndTriggers) {
    // Creating the views succeeds, even those that use a refused function; the error comes when
    // such a view is queried.
    ASSERT_EQ(db_.exec("CREATE TABLE t(photo BFILE);"
                       "INSERT INTO t VALUES(BFILE_NAME('IMG','Kavo.jpg'));"
                       "CREATE VIEW names AS SELECT BFILE_NAME('IMG','Kavo.jpg') AS b;"
                       "CREATE VIEW sizes AS SELECT BFILE_SIZE(photo) FROM t;"
                       "CREATE VIEW opens AS SELECT BFILE_OPEN(photo) FROM t;"),
              "");
    // BFILE_NAME builds a value without touching a file and stays usable in a view, unlike the two
    // functions below, which reach the file system.
    EXPECT_EQ(q("SELECT length(b) FROM names").rc, SQLITE_ROW);
    EXPECT_EQ(q("SELECT * FROM sizes").error, "unsafe use of BFILE_SIZE()");
    EXPECT_EQ(q("SELECT * FROM opens").error, "unsafe use of BFILE_OPEN()");
}

TEST(SqlFunctionsReadOnly, LoadSucceedsWithoutTheTableAndFunctionsReport) {
    ScratchDir dir;
    {
        // This connection does not load the extension, so plain.db exists without a
        // BFILE_DIRECTORY table. The block closes it before the file is opened again for reading
        // only.
        Connection make(dir.path("plain.db"));
        ASSERT_EQ(make.exec("CREATE TABLE t(x)"), "");
    }
    Connection db(dir.path("plain.db"), SQLITE_OPEN_READONLY);
    // The table cannot be created in a database opened read-only. The load still succeeds, and the
    // lack shows later, in the functions that need the table.
    ASSERT_EQ(db.load(), SQLITE_OK);
    EXPECT_EQ(bfile_test::query(db.get(), "SELECT BFILE_NAME('IMG','x')").rc, SQLITE_ROW);
    // The missing table is an error here and not the -1 of an unknown alias, so a caller can tell
    // the two apart.
    EXPECT_EQ(bfile_test::query(db.get(), "SELECT BFILE_SIZE(BFILE_NAME('IMG','x'))").error,
              "BFILE_SIZE: no such table: main.BFILE_DIRECTORY");
    EXPECT_EQ(bfile_test::query(db.get(), "SELECT BFILE_REPLACE_DIRECTORY('IMG','./')").error,
              "BFILE_REPLACE_DIRECTORY: no such table: main.BFILE_DIRECTORY");
    for (const char *function : {"BFILE_STATUS", "BFILE_EXISTS", "BFILE_CONTENT"}) {
        EXPECT_EQ(bfile_test::query(db.get(),
                                    std::string("SELECT ") + function + "(BFILE_NAME('IMG','x'))")
                      .error,
                  std::string(function) + ": no such table: main.BFILE_DIRECTORY");
    }
    EXPECT_EQ(bfile_test::query(db.get(), "SELECT * FROM BFILE_LIST('IMG')").error,
              "BFILE_LIST: no such table: main.BFILE_DIRECTORY");
    // The alias is taken from the BFILE value itself, so this works without the table.
    EXPECT_EQ(bfile_test::query(db.get(), "SELECT BFILE_ALIAS(BFILE_NAME('IMG','x'))").bytes,
              "IMG");
}

// A BFILE_DIRECTORY made elsewhere by plain SQL, whose alias column (or an index on it)
// compares otherwise than by bytes, holding the row of 'IMG': another alias that the table
// takes for the same ('img' under NOCASE, 'IMG ' under RTRIM, '012' in a column of NUMERIC
// affinity, for its row 12) does not find that row, and mapping it with either function
// maps it alone or fails (where the table's own keys allow no second row), never re-mapping
// or replacing 'IMG'.
TEST(DirectoryTable, AliasesCompareByteForByteWhateverTheTableDeclares) {
    ScratchDir dir;
    // Neither directory is created on disk, as the test compares the paths that BFILE_FULLPATH
    // puts together and opens no file.
    const std::string first = dir.path("first"), second = dir.path("second");
    const struct Case {
        const char *table;   // and its rows but that of 'IMG'
        const char *other;   // an alias that the table takes for 'IMG'
        bool same_directory; // other is mapped to the directory of 'IMG'
    } cases[] = {
        {"CREATE TABLE BFILE_DIRECTORY(alias TEXT COLLATE NOCASE PRIMARY KEY NOT NULL, "
         "directory TEXT NOT NULL)",
         "img", false},
        {"CREATE TABLE BFILE_DIRECTORY(alias TEXT COLLATE NOCASE PRIMARY KEY ON CONFLICT "
         "REPLACE, directory TEXT)",
         "img", false},
        {"CREATE TABLE BFILE_DIRECTORY(alias TEXT COLLATE NOCASE PRIMARY KEY, directory TEXT) "
         "WITHOUT ROWID",
         "img", false},
        {"CREATE TABLE BFILE_DIRECTORY(alias TEXT COLLATE NOCASE, directory TEXT)", "img", false},
        {"CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY, directory TEXT);"
         "CREATE INDEX by_case ON BFILE_DIRECTORY(alias COLLATE NOCASE)",
         "img", false},
        // The same directory too, which the table's key on it would replace.
        {"CREATE TABLE BFILE_DIRECTORY(alias TEXT COLLATE RTRIM UNIQUE ON CONFLICT REPLACE, "
         "directory TEXT UNIQUE ON CONFLICT REPLACE)",
         "IMG ", true},
        {"CREATE TABLE BFILE_DIRECTORY(alias NUMERIC PRIMARY KEY, directory TEXT);"
         "INSERT INTO BFILE_DIRECTORY VALUES('12', '/elsewhere')",
         "012", false},
    };
    // Gives each case a database file of its own, so a table from one case cannot meet the next.
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        Connection db(dir.path("hostile" + std::to_string(++made) + ".db"));
        // The table is made before the extension is loaded, so the load finds a BFILE_DIRECTORY
        // already there and has to work with its declaration.
        ASSERT_EQ(db.exec(std::string(c.table) + "; INSERT INTO BFILE_DIRECTORY VALUES('IMG', '" +
                          first + "')"),
                  "");
        ASSERT_EQ(db.load(), SQLITE_OK);
        // Folds the three outcomes into one string: the error's text, "NULL" for an alias that is
        // not mapped, or the path. An unexpected error then appears in the failed comparison.
        auto fullpath = [&](const std::string &alias) {
            const Outcome out = bfile_test::query(db.get(), "SELECT BFILE_FULLPATH(BFILE_NAME('" +
                                                                alias + "', 'x'))");
            return out.rc != SQLITE_ROW ? out.error : out.type == SQLITE_NULL ? "NULL" : out.bytes;
        };
        const std::string other = c.other, directory = c.same_directory ? first : second;
        EXPECT_EQ(fullpath("IMG"), first + "/x");
        // Checked before either function has run: an ordinary comparison in the table's own
        // collation or affinity would find the row of 'IMG', or row 12 for '012', and give a path
        // instead of NULL.
        EXPECT_EQ(fullpath(other), "NULL");
        // Both functions run on the same table in this order. If the first maps the alias, the
        // second meets a row that exists and has to succeed as well, since a failure there would
        // make the check below expect NULL while the mapping stands.
        for (const char *function : {"BFILE_CREATE_DIRECTORY", "BFILE_REPLACE_DIRECTORY"}) {
            SCOPED_TRACE(function);
            // Success is an empty error text. Either outcome is accepted, as some of these tables
            // have keys that allow no second row.
            const bool mapped = db.exec(std::string("SELECT ") + function + "('" + other + "', '" +
                                        directory + "')")
                                    .empty();
            EXPECT_EQ(fullpath("IMG"), first + "/x");
            // After a failure the alias must still be unmapped, so a half-done change is caught as
            // well as a wrong one.
            EXPECT_EQ(fullpath(other), mapped ? directory + "/x" : "NULL");
        }
    }
}

TEST_F(SqlFunctions, LinksAndSpecialFiles) {
    ScratchDir outside;
    // The target of the links that lead outside really exists, so a size of -1 comes from refusing
    // the link and not from a missing file.
    outside.write("secret", "secret");
    ASSERT_EQ(mkdir(dir_.path("sub").c_str(), 0700), 0);
    dir_.write("sub/inner.jpg", "inner");
    // A relative target is resolved from the directory that holds the link, so this one and the
    // next stay inside IMG's directory.
    ASSERT_EQ(symlink("sub/inner.jpg", dir_.path("inside-link").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir_.path("dir-link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path("secret").c_str(), dir_.path("absolute-link").c_str()), 0);
    // Both scratch directories sit in the same folder.
    std::string sibling = "../" + outside.path().substr(outside.path().rfind('/') + 1);
    // For a directory such as /tmp/b the target is "../b/secret". The name passed to BFILE_NAME
    // has no '..' in it; the climb is hidden in the link, so checking the name is not enough and
    // the open itself has to stop it.
    ASSERT_EQ(symlink((sibling + "/secret").c_str(), dir_.path("relative-link").c_str()), 0);
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here. The
    // functions must treat it as missing without hanging the test.
    ASSERT_EQ(mkfifo(dir_.path("fifo").c_str(), 0600), 0);
    // Links that stay inside are followed by openat2; the walk that replaces it counts
    // every link as missing. No link leads outside.
    const sqlite3_int64 by_link = bfile_test::kernel_opens_beneath() ? 5 : -1;
    struct Case {
        const char *name;
        sqlite3_int64 size; // -1: missing
    } cases[] = {
        {"sub/inner.jpg", 5},  {"inside-link", by_link}, {"dir-link/inner.jpg", by_link},
        {"absolute-link", -1}, {"relative-link", -1},    {"fifo", -1},
        {"sub", -1},
    };
    for (const Case &c : cases) {
        std::string ref = std::string("BFILE_NAME('IMG','") + c.name + "')";
        EXPECT_EQ(q("SELECT BFILE_SIZE(" + ref + ")").number, c.size) << c.name;
        sqlite3_int64 bhdl = q("SELECT BFILE_OPEN(" + ref + ")").number;
        // BFILE_SIZE and BFILE_OPEN have to agree: a name has a size exactly when it can be
        // opened. This holds for the directory "sub" too, which counts as missing.
        EXPECT_EQ(bhdl != 0, c.size >= 0) << c.name;
        if (bhdl != 0) {
            // The amount of 100 is more than any file here holds, so the length of one read is the
            // length of the file.
            EXPECT_EQ(q(with(bhdl, "SELECT length(BFILE_READ(#, 100, 0))")).number, c.size);
            q(with(bhdl, "SELECT BFILE_CLOSE(#)"));
        }
    }
}

// The three rows that the conformance tests rely on, checked through SQL as querycheck
// checks them.
TEST_F(SqlFunctions, AddressBookRows) {
    // The three photos are a file that exists, a name without a file and NULL. The last two give
    // the same results, -1 and 0.
    ASSERT_EQ(db_.exec("CREATE TABLE address_book(name TEXT, photo BFILE);"
                       "INSERT INTO address_book VALUES('Kavo', BFILE_NAME('IMG','Kavo.jpg'));"
                       "INSERT INTO address_book VALUES('Mireth', BFILE_NAME('IMG','Mireth.jpg'));"
                       "INSERT INTO address_book VALUES('Dovl', NULL);"),
              "");
    sqlite3_stmt *rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(),
                                 "SELECT BFILE_SIZE(photo), BFILE_OPEN(photo) FROM address_book",
                                 -1, &rows, nullptr),
              SQLITE_OK);
    // In the order of insertion, which is the order in which SQLite scans this table when nothing
    // else is asked for.
    const sqlite3_int64 sizes[] = {200, -1, -1};
    const std::string contents[] = {bfile_test::picture(), "", ""};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(rows, 0), sizes[i]);
        sqlite3_int64 bhdl = sqlite3_column_int64(rows, 1);
        EXPECT_EQ(bhdl != 0, i == 0);
        if (bhdl != 0) {
            // Read and close while the row statement is still in progress.
            EXPECT_EQ(read_through_sql(db_.get(), bhdl, 20), contents[i]);
            EXPECT_EQ(q(with(bhdl, "SELECT BFILE_CLOSE(#)")).rc, SQLITE_ROW);
        }
    }
    // A fourth row, or an error after the third, would show here.
    EXPECT_EQ(sqlite3_step(rows), SQLITE_DONE);
    sqlite3_finalize(rows);
}

// Several threads, each with a connection of its own, read the same file through both
// interfaces at once.
TEST_F(SqlFunctions, ConnectionsInManyThreadsAtOnce) {
    ASSERT_EQ(db_.exec("CREATE TABLE t(photo BFILE);"
                       "INSERT INTO t VALUES(BFILE_NAME('IMG','Kavo.jpg'))"),
              "");
    const std::string path = dir_.path("test.db");
    // Sized before the first thread starts and not resized afterwards, so the references the
    // threads hold stay valid. Each thread writes to its own string, and no lock is needed.
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // The reference to the thread's own string is bound while the thread is being made. The
        // index t is not captured, because the loop changes it while the threads run.
        threads.emplace_back([&path, &failure = failures[t]] {
            sqlite3 *db = nullptr;
            sqlite3_open(path.c_str(), &db);
            // Allows loading through the C function; the SQL function load_extension() stays off.
            sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
            if (sqlite3_load_extension(db, "libbfile_ext.so", nullptr, nullptr) != SQLITE_OK) {
                failure = "load";
            }
            sqlite3_stmt *rows = nullptr;
            sqlite3_prepare_v2(db, "SELECT photo, BFILE_OPEN(photo) FROM t", -1, &rows, nullptr);
            // When the load failed the string is no longer empty, so the loop is skipped and
            // control goes straight to the cleanup.
            for (int i = 0; i < 100 && failure.empty(); ++i) {
                if (sqlite3_step(rows) != SQLITE_ROW) {
                    failure = "step";
                    break;
                }
                // The step has opened the file for the SQL side. The handle stays good after the
                // statement is reset, so it has to be closed in each round, or 100 rounds would
                // leave 100 files open.
                sqlite3_int64 bhdl = sqlite3_column_int64(rows, 1);
                sqlite3_bfile *file = nullptr;
                sqlite3_column_bfile(rows, 0, &file);
                sqlite3_bfile_open(file);
                // Filled with NUL bytes to the picture's size of 200. A read that fails or comes
                // up short leaves some of them in place, and the comparison below then fails.
                std::string by_c(200, '\0');
                int count = 0;
                sqlite3_bfile_read(file, by_c.data(), 200, 0, &count);
                sqlite3_bfile_final(file);
                std::string by_sql = read_through_sql(db, bhdl, 80);
                // Takes the statement back to its start, so that the next round's step runs the
                // query again and opens a new handle.
                sqlite3_reset(rows);
                if (by_c != bfile_test::picture() || by_sql != by_c ||
                    bfile_test::query(db, "SELECT BFILE_CLOSE(" + std::to_string(bhdl) + ")").rc !=
                        SQLITE_ROW) {
                    // The round's number tells a failure at the first read from one that needed
                    // many rounds. Setting the string also ends the loop.
                    failure = "read " + std::to_string(i);
                }
            }
            // Has to come before sqlite3_close, which refuses with SQLITE_BUSY while a statement
            // of the connection is not finalized.
            sqlite3_finalize(rows);
            if (sqlite3_close(db) != SQLITE_OK) {
                failure = "close";
            }
        });
    }
    // The strings are read only after each thread has been joined, so no write to them can still
    // be under way.
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Comparing the whole vector with one of empty strings prints, on failure, which of the eight
    // threads went wrong and where, such as "load" or "read 3".
    EXPECT_EQ(failures, std::vector<std::string>(failures.size()));
}

} // namespace
