// capi_test.cpp - tests of the C interface of bfile.h, through the built libbfile_ext.so
// loaded as the programs load it.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace {

using bfile_test::Connection;
using bfile_test::ScratchDir;

// A database with the alias IMG on a scratch directory holding Kavo.jpg (the picture),
// empty.jpg, a directory and a FIFO, and a table of photos.
class CInterface : public ::testing::Test {
  protected:
    // The extension has to be loaded before the mapping is made, since BFILE_CREATE_DIRECTORY is
    // one of its functions. The alias points at the same scratch directory that holds test.db.
    void SetUp() override {
        dir_.write("Kavo.jpg", bfile_test::picture());
        dir_.write("empty.jpg", "");
        // A directory and a FIFO have names that exist but are not regular files, so the tests can
        // check that they count as missing.
        ASSERT_EQ(mkdir(dir_.path("subdir").c_str(), 0700), 0);
        ASSERT_EQ(mkfifo(dir_.path("fifo").c_str(), 0600), 0);
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + dir_.path() +
                           "');"
                           "CREATE TABLE photos(id INT, photo BFILE);"),
                  "");
    }

    // Inserts a row with photo_sql as its photo and gives a statement stepped to it, whose
    // column 0 is the photo. The statement lives until the next call.
    sqlite3_stmt *row(const std::string &photo_sql) {
        // Counting up first makes the first id 1. Selecting by that id finds the new row alone,
        // however many rows earlier calls left in the table.
        int id = ++rows_;
        EXPECT_EQ(
            db_.exec("INSERT INTO photos VALUES(" + std::to_string(id) + ", " + photo_sql + ")"),
            "");
        // On the first call stmt_ is null, which sqlite3_finalize accepts as a no-op. Later calls
        // end the previous statement here, so a column value read from it must not be used after
        // this point, while handles made from it stay usable.
        sqlite3_finalize(stmt_);
        sqlite3_prepare_v2(db_.get(),
                           ("SELECT photo FROM photos WHERE id = " + std::to_string(id)).c_str(),
                           -1, &stmt_, nullptr);
        // The photo can be read from column 0 only while the statement stands on this row; a
        // further step, a reset or a finalize ends that.
        EXPECT_EQ(sqlite3_step(stmt_), SQLITE_ROW);
        return stmt_;
    }

    // The handle of photo_sql, made as sqlite3_column_bfile makes it.
    sqlite3_bfile *handle(const std::string &photo_sql) {
        // A NULL photo also gives SQLITE_OK but leaves the handle null, so a null result here is
        // not a failure in itself. The caller ends the handle with sqlite3_bfile_final.
        sqlite3_bfile *file = nullptr;
        EXPECT_EQ(sqlite3_column_bfile(row(photo_sql), 0, &file), SQLITE_OK);
        return file;
    }

    // Runs before the members are destroyed, so the statement is gone by the time its connection
    // closes. A test that finalizes stmt_ itself must set it to null, or it would be finalized
    // twice here.
    void TearDown() override { sqlite3_finalize(stmt_); }

    ScratchDir dir_;
    // Declared after dir_ because its path comes from dir_. Members are destroyed in reverse
    // order, so the connection goes before the directory that holds its database.
    Connection db_{dir_.path("test.db")};
    sqlite3_stmt *stmt_ = nullptr;
    int rows_ = 0;
};

// What one handle gives when every call is made in the order callcheck makes them.
struct Expected {
    const char *label;
    const char *photo_sql;
    // True only for a NULL photo: a missing file or an unmapped alias still gives a handle, and
    // the later calls on it tell that nothing is there.
    bool null_handle;
    int exists;
    // The rc fields hold plain result codes, 0 for SQLITE_OK and 1 for SQLITE_ERROR. For a file
    // that could not be opened the call gives 1 and still writes 0 to the flag.
    int is_open_rc, open_flag;
    int size_rc;
    sqlite3_int64 size;
    int read_rc;         // of every read at offset 0 up to the end
    std::string content; // what the reads give
};

// Runs one fixed sequence of calls on each kind of photo. The NULL handle behaves like an empty
// file that is never open: its size is 0 and a read at offset 0 succeeds with no bytes, where a
// missing file gives errors for both.
TEST_F(CInterface, NormalCallsPerKindOfFile) {
    const Expected cases[] = {
        {"existing", "BFILE_NAME('IMG','Kavo.jpg')", false, 1, 0, 1, 0, 200, 0,
         bfile_test::picture()},
        {"missing", "BFILE_NAME('IMG','Mireth.jpg')", false, 0, 1, 0, 1, 0, 1, ""},
        {"NULL", "NULL", true, 0, 0, 0, 0, 0, 0, ""},
        {"empty file", "BFILE_NAME('IMG','empty.jpg')", false, 1, 0, 1, 0, 0, 0, ""},
        {"unmapped alias", "BFILE_NAME('NOPE','Kavo.jpg')", false, 0, 1, 0, 1, 0, 1, ""},
        {"directory", "BFILE_NAME('IMG','subdir')", false, 0, 1, 0, 1, 0, 1, ""},
        {"FIFO", "BFILE_NAME('IMG','fifo')", false, 0, 1, 0, 1, 0, 1, ""},
    };
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.label);
        sqlite3_bfile *file = handle(c.photo_sql);
        EXPECT_EQ(file == nullptr, c.null_handle);
        // Starting from -1, which no call is expected to give, shows up an out value that was left
        // unwritten.
        int exists = -1, open_flag = -1, count = -1;
        sqlite3_int64 size = -1;
        EXPECT_EQ(sqlite3_bfile_file_exists(file, &exists), SQLITE_OK);
        EXPECT_EQ(exists, c.exists);
        // Opening succeeds for a missing file too; the caller learns that it stayed unopened from
        // sqlite3_bfile_is_open or from the next read.
        EXPECT_EQ(sqlite3_bfile_open(file), SQLITE_OK);
        EXPECT_EQ(sqlite3_bfile_is_open(file, &open_flag), c.is_open_rc);
        EXPECT_EQ(open_flag, c.open_flag);
        EXPECT_EQ(sqlite3_bfile_size(file, &size), c.size_rc);
        EXPECT_EQ(size, c.size);
        std::string content;
        char buffer[20];
        int reads = 0;
        // The next offset is the number of bytes gathered so far. The 200-byte picture takes ten
        // reads of 20, then an eleventh at offset 200 that gives SQLITE_OK and 0 bytes, so reading
        // exactly at the end is no error. A missing file leaves the loop after one failed read
        // with count 0. The limit of 100 reads keeps a wrong count from looping forever.
        do {
            EXPECT_EQ(sqlite3_bfile_read(file, buffer, sizeof buffer,
                                         static_cast<sqlite3_int64>(content.size()), &count),
                      c.read_rc);
            // A negative count would turn into a huge size when cast, so it appends nothing.
            content.append(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
        } while (count > 0 && ++reads < 100);
        EXPECT_EQ(content, c.content);
        EXPECT_EQ(count, 0);
        // Past the end of the file (of an empty one for the NULL handle) is an error.
        count = -1;
        EXPECT_EQ(sqlite3_bfile_read(file, buffer, sizeof buffer, 10000, &count), SQLITE_ERROR);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(sqlite3_bfile_close(file), SQLITE_OK);
        // Closing twice is allowed, and so is closing a handle that never opened or is null.
        EXPECT_EQ(sqlite3_bfile_close(file), SQLITE_OK);
        EXPECT_EQ(sqlite3_bfile_final(file), SQLITE_OK);
    }
}

// Checks that bad arguments give SQLITE_ERROR whatever the handle is: an existing file, a missing
// one or the null handle, for which a well-formed read at offset 0 would succeed.
TEST_F(CInterface, BadArgumentsComeFirstAndStillWriteOutValues) {
    for (const char *photo :
         {"BFILE_NAME('IMG','Kavo.jpg')", "BFILE_NAME('IMG','Mireth.jpg')", "NULL"}) {
        SCOPED_TRACE(photo);
        sqlite3_stmt *stmt = row(photo);
        sqlite3_bfile *file = reinterpret_cast<sqlite3_bfile *>(&file); // junk until written
        EXPECT_EQ(sqlite3_column_bfile(nullptr, 0, &file), SQLITE_ERROR);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(sqlite3_column_bfile(stmt, 0, nullptr), SQLITE_ERROR);
        // The statement has one column, so 1 is just past the last and -1 is below the first.
        for (int column : {1, -1}) {
            // The pointer is made junk again because the previous call set it to null, which would
            // hide a call that writes nothing.
            file = reinterpret_cast<sqlite3_bfile *>(&file);
            EXPECT_EQ(sqlite3_column_bfile(stmt, column, &file), SQLITE_ERROR);
            EXPECT_EQ(file, nullptr);
        }
        ASSERT_EQ(sqlite3_column_bfile(stmt, 0, &file), SQLITE_OK);
        EXPECT_EQ(sqlite3_bfile_open(file), SQLITE_OK);
        EXPECT_EQ(sqlite3_bfile_file_exists(file, nullptr), SQLITE_ERROR);
        EXPECT_EQ(sqlite3_bfile_is_open(file, nullptr), SQLITE_ERROR);
        EXPECT_EQ(sqlite3_bfile_size(file, nullptr), SQLITE_ERROR);
        char buffer[20];
        struct Read {
            void *buf;
            int wanted;
            sqlite3_int64 offset;
        } bad_reads[] = {
            {nullptr, 20, 0},
            {buffer, 0, 0},
            {buffer, -5, 0},
            {buffer, 20, -1},
        };
        for (const Read &r : bad_reads) {
            // Reset for each bad read, so the check for 0 proves that this very call wrote the
            // count even though it failed.
            int count = -1;
            EXPECT_EQ(sqlite3_bfile_read(file, r.buf, r.wanted, r.offset, &count), SQLITE_ERROR)
                << r.wanted << " at " << r.offset;
            EXPECT_EQ(count, 0);
        }
        EXPECT_EQ(sqlite3_bfile_read(file, buffer, 20, 0, nullptr), SQLITE_ERROR);
        EXPECT_EQ(sqlite3_bfile_final(file), SQLITE_OK);
    }
}

// sqlite3_bfile_errmsg through the library, on the local store: the words of each cause
// differ, where the result code is SQLITE_ERROR for them all.
TEST_F(CInterface, ErrmsgTellsTheCausesApart) {
    // Mapping an alias to a directory that does not exist is accepted; the absence shows only when
    // a file is looked up through it.
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('GONE', '" + dir_.path("gone") + "')"), "");
    // The three handles are held together although each call to handle() finalizes the statement
    // behind the one before.
    sqlite3_bfile *kavo = handle("BFILE_NAME('IMG','Kavo.jpg')");
    sqlite3_bfile *missing = handle("BFILE_NAME('IMG','Mireth.jpg')");
    sqlite3_bfile *offline = handle("BFILE_NAME('GONE','Kavo.jpg')");
    char buffer[20];
    int count = 0;
    sqlite3_int64 size = 0;
    // Copies the text into a string, and turns a null message into "(null)" because a std::string
    // cannot be built from a null pointer.
    const auto reason = [](sqlite3_bfile *file) {
        const char *text = sqlite3_bfile_errmsg(file);
        return std::string(text != nullptr ? text : "(null)");
    };
    EXPECT_EQ(sqlite3_bfile_read(kavo, buffer, sizeof buffer, 0, &count), SQLITE_ERROR);
    EXPECT_EQ(reason(kavo), "sqlite3_bfile_read: 'IMG/Kavo.jpg' is not open (sqlite3_bfile_open "
                            "opens it; a missing file stays unopened)");
    EXPECT_EQ(sqlite3_bfile_open(kavo), SQLITE_OK);
    // A call that succeeds clears the message of the failed read before it, so null here means
    // that the last call had no error.
    EXPECT_EQ(sqlite3_bfile_errmsg(kavo), nullptr);
    // Offset 300 lies past the 200 bytes of the picture; offset 200 would have been a valid read
    // of nothing.
    EXPECT_EQ(sqlite3_bfile_read(kavo, buffer, sizeof buffer, 300, &count), SQLITE_ERROR);
    EXPECT_EQ(reason(kavo),
              "sqlite3_bfile_read: iOffset 300 is past the end of 'IMG/Kavo.jpg' (200 bytes)");
    EXPECT_EQ(sqlite3_bfile_read(kavo, buffer, sizeof buffer, 0, nullptr), SQLITE_ERROR);
    EXPECT_EQ(reason(kavo), "sqlite3_bfile_read: pnRead is null");
    EXPECT_EQ(sqlite3_bfile_size(missing, &size), SQLITE_ERROR);
    EXPECT_EQ(reason(missing),
              "sqlite3_bfile_size: cannot look up 'IMG/Mireth.jpg': No such file or directory");
    // The system's reason is the same as for the missing file, so only the words about the alias
    // tell an absent directory from an absent file.
    EXPECT_EQ(sqlite3_bfile_size(offline, &size), SQLITE_ERROR);
    EXPECT_EQ(reason(offline), "sqlite3_bfile_size: cannot look up 'GONE/Kavo.jpg': the directory "
                               "of alias 'GONE' is offline: No such file or directory");
    EXPECT_NE(reason(nullptr).find("the handle is null"), std::string::npos);
    for (sqlite3_bfile *file : {kavo, missing, offline}) {
        EXPECT_EQ(sqlite3_bfile_final(file), SQLITE_OK);
    }

    // A file that may not be read, by a process that is not root.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // Mode 0 takes the read permission even from the owner, but root would still get in, hence the
    // unprivileged run below. The directory was opened up to 0755 so that the refusal comes from
    // the file and not from the path to it.
    ASSERT_EQ(chmod(dir_.path("Kavo.jpg").c_str(), 0), 0);
    // The handle is made before privileges are dropped, so the unprivileged part has only to open
    // the file and needs nothing from the database.
    sqlite3_bfile *locked = handle("BFILE_NAME('IMG','Kavo.jpg')");
    const auto seen = bfile_test::run_unprivileged([&] {
        const int rc = sqlite3_bfile_open(locked);
        return std::to_string(rc) + " " + reason(locked);
    });
    // The helper can give no result, and the check is then skipped rather than failed.
    if (seen) {
        EXPECT_EQ(*seen, "1 sqlite3_bfile_open: cannot open 'IMG/Kavo.jpg': Permission denied");
    }
    EXPECT_EQ(sqlite3_bfile_final(locked), SQLITE_OK);
}

// A photo column takes any value, so the handle is refused when it is made: for text, numbers,
// blobs of another form, and blobs of the right form whose file name climbs out of the directory,
// is absolute, is empty or holds a NUL.
TEST_F(CInterface, ValuesThatAreNotBfilesGiveNoHandle) {
    // The blobs give their length because a string built from the literal alone would end at the
    // first NUL. For the first, BFILE and its NUL make 6 bytes, IMG and its NUL 4, and ../Kavo.jpg
    // 11, which gives 21.
    const std::string cases[] = {
        "'Kavo.jpg'",
        "42",
        "4.5",
        "X'00112233'",
        "X''",
        "CAST(BFILE_NAME('IMG','Kavo.jpg') AS TEXT)",
        bfile_test::blob_literal(std::string("BFILE\0IMG\0../Kavo.jpg", 21)),
        bfile_test::blob_literal(std::string("BFILE\0IMG\0/etc/passwd", 21)),
        bfile_test::blob_literal(std::string("BFILE\0IMG\0", 10)),
        bfile_test::blob_literal(std::string("BFILE\0IMG\0a\0b", 13)),
    };
    for (const std::string &value : cases) {
        // The variable's own address serves as a non-null start value, so finding null afterwards
        // proves that the failed call wrote it.
        sqlite3_bfile *file = reinterpret_cast<sqlite3_bfile *>(&file);
        EXPECT_EQ(sqlite3_column_bfile(row(value), 0, &file), SQLITE_ERROR) << value;
        EXPECT_EQ(file, nullptr) << value;
    }
}

// The file is opened only after the connection has closed, so the handle must carry all it needs
// from the moment it is made.
TEST_F(CInterface, HandleOutlivesItsStatementAndConnection) {
    sqlite3_bfile *file = handle("BFILE_NAME('IMG','Kavo.jpg')");
    sqlite3_finalize(stmt_);
    // Keeps TearDown from finalizing the statement a second time.
    stmt_ = nullptr;
    // SQLITE_OK also shows that the handle keeps no statement open on the connection, since
    // sqlite3_close would then answer SQLITE_BUSY.
    ASSERT_EQ(db_.close(), SQLITE_OK);
    sqlite3_int64 size = 0;
    EXPECT_EQ(sqlite3_bfile_open(file), SQLITE_OK);
    EXPECT_EQ(sqlite3_bfile_size(file, &size), SQLITE_OK);
    EXPECT_EQ(size, 200);
    char buffer[20];
    int count = 0;
    // With 200 bytes in the file, a read of 20 at offset 180 gives exactly the tail.
    EXPECT_EQ(sqlite3_bfile_read(file, buffer, 20, 180, &count), SQLITE_OK);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)),
              bfile_test::picture().substr(180));
    EXPECT_EQ(sqlite3_bfile_final(file), SQLITE_OK);
}

// Gives the size that a fresh handle of column 0 of stmt reports, or -1 for a missing file.
sqlite3_int64 size_through_handle(sqlite3_stmt *stmt) {
    // The size is asked without opening the file, so the answer depends on the directory that the
    // alias had when this handle was made.
    sqlite3_bfile *file = nullptr;
    EXPECT_EQ(sqlite3_column_bfile(stmt, 0, &file), SQLITE_OK);
    sqlite3_int64 size = 0;
    int rc = sqlite3_bfile_size(file, &size);
    sqlite3_bfile_final(file);
    // Any failure becomes -1, an unmapped alias as well as a missing file, which keeps it apart
    // from the 0 of an empty file.
    return rc == SQLITE_OK ? size : -1;
}

// The cases build on one another and must run in this order: each starts from the mapping that the
// one before left. Size 200 means the first directory, 5 the other one, whose file holds "short",
// and -1 no mapping.
TEST_F(CInterface, EveryWayOfChangingTheAliasIsSeen) {
    ScratchDir other;
    other.write("Kavo.jpg", "short");
    const std::string here = dir_.path(), there = other.path();
    // The extension is not loaded into this connection, so its changes reach the table as ordinary
    // SQL from outside.
    Connection second(dir_.path("test.db"));
    struct Case {
        const char *label;
        std::string sql;
        bool on_second; // run on another connection to the same database
        sqlite3_int64 size;
    } cases[] = {
        {"replace", "SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + there + "')", false, 5},
        {"plain update", "UPDATE BFILE_DIRECTORY SET directory = '" + here + "'", false, 200},
        {"plain delete", "DELETE FROM BFILE_DIRECTORY WHERE alias='IMG'", false, -1},
        {"plain insert", "INSERT INTO BFILE_DIRECTORY VALUES('IMG', '" + there + "')", false, 5},
        {"other connection", "UPDATE BFILE_DIRECTORY SET directory = '" + here + "'", true, 200},
        {"rolled back",
         "BEGIN; UPDATE BFILE_DIRECTORY SET directory = '" + there +
             "'; SELECT BFILE_FULLPATH(photo) FROM photos; ROLLBACK",
         false, 200},
        {"dropped", "DROP TABLE BFILE_DIRECTORY", true, -1},
        {"made again",
         "CREATE TABLE BFILE_DIRECTORY(alias TEXT, directory TEXT);"
         "INSERT INTO BFILE_DIRECTORY VALUES('IMG', '" +
             there + "')",
         true, 5},
    };
    sqlite3_stmt *stmt = row("BFILE_NAME('IMG','Kavo.jpg')");
    EXPECT_EQ(size_through_handle(stmt), 200);
    for (const Case &c : cases) {
        // A statement standing on a row keeps its read transaction open, which would get in the
        // way of the writes and of DROP TABLE. Stepping again after the change starts a new read.
        sqlite3_reset(stmt);
        EXPECT_EQ((c.on_second ? second : db_).exec(c.sql), "") << c.label;
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(size_through_handle(stmt), c.size) << c.label;
    }
}

// The size that a handle made from the first row of sql reports, or -1.
sqlite3_int64 size_of_first_row(sqlite3 *db, const std::string &sql) {
    // The result stays -1 when the SQL does not prepare or gives no row, the same as for a missing
    // file. Finalizing the null statement of a failed prepare does nothing.
    sqlite3_stmt *stmt = nullptr;
    sqlite3_int64 size = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        size = size_through_handle(stmt);
    }
    sqlite3_finalize(stmt);
    return size;
}

// A statement that reads no table of the main database starts no read transaction there by itself,
// so noticing another connection's change must not depend on one. The cases therefore cover no
// table, a main table and a temporary one.
TEST_F(CInterface, AnotherConnectionsChangeIsSeenAtOnceByEveryStatement) {
    ScratchDir other;
    other.write("Kavo.jpg", "short");
    ASSERT_EQ(db_.exec("CREATE TABLE one(x); INSERT INTO one VALUES(1);"
                       "CREATE TEMP TABLE temp_one(x); INSERT INTO temp_one VALUES(1)"),
              "");
    Connection second(dir_.path("test.db"));
    const std::string name = "BFILE_NAME('IMG','Kavo.jpg')";
    // Statements with and without a table of the main database, through both interfaces.
    const struct {
        const char *label;
        std::string sql;
        bool through_handle;
    } cases[] = {
        {"SQL, no table", "SELECT BFILE_SIZE(" + name + ")", false},
        {"SQL, main table", "SELECT BFILE_SIZE(" + name + ") FROM one", false},
        {"SQL, temp table", "SELECT BFILE_SIZE(" + name + ") FROM temp_one", false},
        {"C, no table", "SELECT " + name, true},
        {"C, main table", "SELECT " + name + " FROM one", true},
        {"C, temp table", "SELECT " + name + " FROM temp_one", true},
    };
    // Takes its argument as auto because the struct of the cases has no name to write here.
    auto size = [&](const auto &c) {
        return c.through_handle ? size_of_first_row(db_.get(), c.sql)
                                : bfile_test::query(db_.get(), c.sql).number;
    };
    // Each pass asks with the same SQL before and right after the second connection's change,
    // expecting 200 and then 5, and finally puts the first directory back for the next case.
    for (const auto &c : cases) {
        EXPECT_EQ(size(c), 200) << c.label;
        EXPECT_EQ(second.exec("UPDATE BFILE_DIRECTORY SET directory = '" + other.path() + "'"), "");
        EXPECT_EQ(size(c), 5) << c.label;
        EXPECT_EQ(second.exec("UPDATE BFILE_DIRECTORY SET directory = '" + dir_.path() + "'"), "");
    }
}

// The directory is fixed when the handle is made: the old handle still finds the picture after the
// re-mapping, while a new one looks in the other directory, which is empty, and fails.
TEST_F(CInterface, HandleKeepsTheDirectoryItWasMadeWith) {
    ScratchDir other;
    sqlite3_bfile *file = handle("BFILE_NAME('IMG','Kavo.jpg')");
    EXPECT_EQ(db_.exec("SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + other.path() + "')"), "");
    sqlite3_int64 size = 0;
    EXPECT_EQ(sqlite3_bfile_size(file, &size), SQLITE_OK);
    EXPECT_EQ(size, 200);
    sqlite3_bfile_final(file);
    file = handle("BFILE_NAME('IMG','Kavo.jpg')");
    EXPECT_EQ(sqlite3_bfile_size(file, &size), SQLITE_ERROR);
    sqlite3_bfile_final(file);
}

// The value is stored through the connection that has the extension and read back through one that
// does not. The C calls need only the stored value and the mapping table in the database.
TEST_F(CInterface, WorksOnAConnectionWithoutTheExtension) {
    row("BFILE_NAME('IMG','Kavo.jpg')");
    // Ends the first connection's read before the second one opens the same database.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    Connection plain(dir_.path("test.db"));
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain.get(), "SELECT photo FROM photos", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(size_through_handle(stmt), 200);
    sqlite3_finalize(stmt);
}

// The application's own BFILE_POLICY, which the extension's replaces.
void own_policy(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_text(ctx, "the application's", -1, SQLITE_STATIC);
}

// On a connection the extension is not loaded into, a C lock or choice of magic database
// keeps its state through a BFILE_POLICY of the extension's. Where SQLite cannot register
// that function (it may not replace the application's own while a statement runs) the
// call fails rather than report a lock that nothing would hold; once the statement has
// ended the same call succeeds and BFILE_POLICY is the extension's.
TEST(CInterfaceWithoutTheExtension, ACallWhoseStateCannotBeKeptFails) {
    ScratchDir dir;
    const std::string root = dir.path();
    const struct Case {
        const char *name;
        std::function<int(sqlite3 *)> call;
    } cases[] = {
        {"sqlite3_bfile_lock_roots",
         [&root](sqlite3 *db) {
             const char *roots[] = {root.c_str()};
             return sqlite3_bfile_lock_roots(db, 1, roots);
         }},
        {"sqlite3_bfile_lock_mappings",
         [](sqlite3 *db) { return sqlite3_bfile_lock_mappings(db); }},
        {"sqlite3_bfile_set_magic_database",
         [](sqlite3 *db) { return sqlite3_bfile_set_magic_database(db, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection for each case, because a lock taken by one call must not affect the
        // next. The extension is not loaded into it.
        Connection db;
        // Registered with the name and the argument count 0 that the extension's function uses, so
        // that registering the latter replaces this one instead of adding an overload.
        ASSERT_EQ(sqlite3_create_function_v2(db.get(), "BFILE_POLICY", 0, SQLITE_UTF8, nullptr,
                                             own_policy, nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Two rows, so that after one step the statement is still running; SQLite refuses to
        // replace a function while that is so.
        sqlite3_stmt *running = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db.get(), "SELECT 1 UNION ALL SELECT 2", -1, &running, nullptr),
            SQLITE_OK);
        ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
        EXPECT_EQ(c.call(db.get()), SQLITE_ERROR);
        sqlite3_finalize(running);
        // The failed call must leave the application's function in place and working.
        EXPECT_EQ(bfile_test::query(db.get(), "SELECT BFILE_POLICY()").bytes, "the application's");
        EXPECT_EQ(c.call(db.get()), SQLITE_OK);
        const bfile_test::Outcome policy = bfile_test::query(db.get(), "SELECT BFILE_POLICY()");
        // The rc is checked as well, since a query that failed would also give text that differs
        // from the application's.
        EXPECT_EQ(policy.rc, SQLITE_ROW) << policy.error;
        EXPECT_NE(policy.bytes, "the application's");
    }
}

} // namespace
