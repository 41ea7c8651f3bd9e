// sql_layer_test.cpp - unit tests of pieces of the connection and SQL layers: what the
// exception guard's adapters make of each kind of exception, BFILE_LIST registered with
// and without direct_only, and the sequence of a bHdl.
#include "base/guard.h"
#include "connection/connection_state.h"
#include "sql/list_vtab.h"
#include "sql/load.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace bfile {
namespace {

// What a body throws.
enum class Thrown { Nothing, NoMemory, Error, NotAnException };

void throw_as(Thrown thrown) {
    switch (thrown) {
    case Thrown::Nothing:
        return;
    case Thrown::NoMemory:
        throw std::bad_alloc();
    case Thrown::Error:
        throw std::runtime_error("the cause");
    case Thrown::NotAnException:
        throw 7;
    }
}

// guarded(x): 1 when x throws nothing, else what guarded_result makes of what it throws.
void guarded_sql_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    guarded_result(ctx, "WHO", [&] {
        throw_as(static_cast<Thrown>(sqlite3_value_int(argv[0])));
        sqlite3_result_int(ctx, 1);
    });
}

// Every adapter of the guard gives the body's own result when nothing escapes it; running
// out of memory is SQLite's out-of-memory error; any other exception is an error with its
// text, or "unexpected internal error" (named for the caller by an SQL function's adapter)
// for one that is not a std::exception.
TEST(Guard, EachAdapterTurnsWhatEscapesIntoAResultCode) {
    const struct Case {
        Thrown thrown;
        int rc;               // of guarded_call and guarded_method
        const char *function; // the SQL function's error, "" for its value
        const char *table;    // the virtual table's message, "" for none
    } cases[] = {
        {Thrown::Nothing, SQLITE_OK, "", ""},
        {Thrown::NoMemory, SQLITE_NOMEM, "out of memory", ""},
        {Thrown::Error, SQLITE_ERROR, "the cause", "MODULE: the cause"},
        {Thrown::NotAnException, SQLITE_ERROR, "WHO: unexpected internal error",
         "MODULE: unexpected internal error"},
    };
    bfile_test::Connection db;
    ASSERT_EQ(sqlite3_create_function_v2(db.get(), "guarded", 1, SQLITE_UTF8, nullptr,
                                         guarded_sql_function, nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.thrown));
        EXPECT_EQ(guarded_call([&] {
                      throw_as(c.thrown);
                      return SQLITE_OK;
                  }),
                  c.rc);

        sqlite3_vtab table{};
        EXPECT_EQ(guarded_method(&table, db.get(), "MODULE",
                                 [&] {
                                     throw_as(c.thrown);
                                     return SQLITE_OK;
                                 }),
                  c.rc);
        EXPECT_EQ(std::string(table.zErrMsg != nullptr ? table.zErrMsg : ""), c.table);
        sqlite3_free(table.zErrMsg);

        const bfile_test::Outcome out = bfile_test::query(
            db.get(), "SELECT guarded(" + std::to_string(static_cast<int>(c.thrown)) + ")");
        EXPECT_EQ(out.rc == SQLITE_ROW ? "" : out.error, c.function);
        if (out.rc == SQLITE_ROW) {
            EXPECT_EQ(out.number, 1);
        }
    }
}

// guarded_without_memory(x): as guarded(x), with every allocation of SQLite's failing from
// inside the body on, so that not even the text of the error can be made.
void guarded_without_memory(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    sqlite3_hard_heap_limit64(1);
    guarded_sql_function(ctx, argc, argv);
    sqlite3_hard_heap_limit64(0);
}

// An exception whose message cannot be made for want of memory still ends the call with an
// error: SQLite's out-of-memory error.
TEST(Guard, AnErrorWithoutMemoryForItsTextIsOutOfMemory) {
    bfile_test::Connection db;
    ASSERT_EQ(sqlite3_create_function_v2(db.get(), "guarded_without_memory", 1, SQLITE_UTF8,
                                         nullptr, guarded_without_memory, nullptr, nullptr,
                                         nullptr),
              SQLITE_OK);
    const bfile_test::Outcome out = bfile_test::query(
        db.get(), "SELECT guarded_without_memory(" +
                      std::to_string(static_cast<int>(Thrown::NotAnException)) + ")");
    EXPECT_EQ(out.rc, SQLITE_NOMEM) << out.error;
}

// BFILE_LIST registered with direct_only may not be used from a view of a database; without
// it a view lists the directory as the query would.
TEST(ListTable, DirectOnlyDecidesWhetherAViewMayListADirectory) {
    bfile_test::ScratchDir dir;
    dir.write("a.jpg", "a");
    for (bool direct_only : {true, false}) {
        SCOPED_TRACE(direct_only ? "direct only" : "not direct only");
        bfile_test::Connection db;
        ASSERT_EQ(db.exec("CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY, directory TEXT);"
                          "INSERT INTO BFILE_DIRECTORY VALUES('IMG', '" +
                          dir.path() + "')"),
                  "");
        ASSERT_EQ(register_list_table(db.get(), attach_state(db.get()), direct_only), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE VIEW v AS SELECT name FROM BFILE_LIST('IMG')"), "");
        const bfile_test::Outcome out = bfile_test::query(db.get(), "SELECT name FROM v");
        if (direct_only) {
            EXPECT_EQ(out.error, "unsafe use of virtual table \"BFILE_LIST\"");
        } else {
            EXPECT_EQ(out.bytes, "a.jpg") << out.error;
        }
    }
}

// A bHdl gives the sequence of the open that made it on its own connection, and 0 once it
// is closed, on another connection, and on a connection the extension is not loaded into.
TEST(HandleSequence, IsTheOpenThatMadeTheHandleAndZeroElsewhere) {
    bfile_test::ScratchDir dir;
    dir.write("a.jpg", "a");
    bfile_test::Connection db, other, plain;
    for (sqlite3 *loaded : {db.get(), other.get()}) {
        ASSERT_EQ(load(loaded, nullptr), SQLITE_OK);
        ASSERT_EQ(
            bfile_test::query(loaded, "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + dir.path() + "')")
                .error,
            "");
    }
    const std::string open = "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'a.jpg'))";
    std::vector<sqlite3_int64> handles;
    for (int i = 0; i < 2; ++i) {
        handles.push_back(bfile_test::query(db.get(), open).number);
    }
    EXPECT_EQ(handle_sequence(db.get(), handles[0]), 1u);
    EXPECT_EQ(handle_sequence(db.get(), handles[1]), 2u);
    EXPECT_EQ(handle_sequence(other.get(), handles[1]), 0u);
    EXPECT_EQ(handle_sequence(plain.get(), handles[1]), 0u);
    ASSERT_EQ(
        bfile_test::query(db.get(), "SELECT BFILE_CLOSE(" + std::to_string(handles[0]) + ")").error,
        "");
    EXPECT_EQ(handle_sequence(db.get(), handles[0]), 0u);
    EXPECT_EQ(handle_sequence(db.get(), handles[1]), 2u);
}

// A connection that is not there is a misuse of the load, with no message to release.
TEST(Load, ANullConnectionIsAMisuse) {
    char *err = nullptr;
    EXPECT_EQ(load(nullptr, &err), SQLITE_MISUSE);
    EXPECT_EQ(err, nullptr);
}

} // namespace
} // namespace bfile
