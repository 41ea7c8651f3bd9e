// file_functions_test.cpp - tests of BFILE_STATUS, BFILE_EXISTS, BFILE_MTIME, BFILE_ALIAS,
// BFILE_FILENAME, BFILE_CONTENT, BFILE_SHA256, BFILE_MIME (and the choice of its magic
// database) and BFILE_CLOSE_ALL, through the built libbfile_ext.so loaded as the programs
// load it.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using bfile_test::Connection;
using bfile_test::Outcome;
using bfile_test::ScratchDir;
namespace fs = std::filesystem;

// The first bytes of a PNG picture.
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01"
                       "\x08\x02\x00\x00\x00\x90wS\xDE",
                       33);

// Bytes that differ along the whole of size.
std::string pattern(std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += std::to_string(i * 7919) + ',';
    }
    bytes.resize(size);
    return bytes;
}

// The SHA-256 of bytes, by libcrypto in one call, in lower-case hex.
std::string one_shot_sha256(const std::string &bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// A scratch tree that every user may enter, and a connection with these aliases:
//   IMG     ROOT/photos: Kavo.jpg (the picture), empty.bin, sub/inner.jpg, a FIFO, a file
//           notdir, links link_in (to Kavo.jpg) and link_out (to ROOT/outside/secret.jpg),
//           secret.jpg (mode 0600) and locked/inside.jpg (locked mode 0700)
//   LOCKED  ROOT/locked_alias (mode 0700) holding a.jpg
//   GONE    ROOT/gone, which does not exist
//   AFILE   ROOT/photos/Kavo.jpg, a file
// The files and directories belong to the user running the tests.
class Toolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
        fs::create_directories(photos("sub"));
        fs::create_directories(photos("locked"));
        fs::create_directories(root_.path("outside"));
        fs::create_directories(root_.path("locked_alias"));
        root_.write("photos/Kavo.jpg", bfile_test::picture());
        root_.write("photos/empty.bin", "");
        root_.write("photos/sub/inner.jpg", "inner");
        root_.write("photos/notdir", "x");
        root_.write("photos/secret.jpg", "secret");
        root_.write("photos/locked/inside.jpg", "inside");
        root_.write("outside/secret.jpg", "outside");
        root_.write("locked_alias/a.jpg", "a");
        ASSERT_EQ(mkfifo(photos("fifo").c_str(), 0644), 0);
        fs::create_symlink("Kavo.jpg", photos("link_in"));
        fs::create_symlink("../outside/secret.jpg", photos("link_out"));
        ASSERT_EQ(chmod(photos("secret.jpg").c_str(), 0600), 0);
        ASSERT_EQ(chmod(photos("locked").c_str(), 0700), 0);
        ASSERT_EQ(chmod(root_.path("locked_alias").c_str(), 0700), 0);
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec(mappings()), "");
    }

    std::string photos(const std::string &name) const { return root_.path("photos/" + name); }

    // The SQL that maps the aliases.
    std::string mappings() const {
        return "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + root_.path("photos") +
               "'); SELECT BFILE_CREATE_DIRECTORY('LOCKED', '" + root_.path("locked_alias") +
               "'); SELECT BFILE_CREATE_DIRECTORY('GONE', '" + root_.path("gone") +
               "'); SELECT BFILE_CREATE_DIRECTORY('AFILE', '" + photos("Kavo.jpg") + "');";
    }

    Outcome q(const std::string &sql) { return bfile_test::query(db_.get(), sql); }

    ScratchDir root_;
    Connection db_;
};

// The SQL of BFILE_NAME(alias, name).
std::string ref(const std::string &alias, const std::string &name) {
    return "BFILE_NAME('" + alias + "', '" + name + "')";
}

// What a call gave, as a word: NULL, a value of the type expected (blob, hex: 64 hex
// digits, text), or the error.
std::string kind_of(const Outcome &out) {
    if (out.rc != SQLITE_ROW) {
        return out.error;
    }
    switch (out.type) {
    case SQLITE_NULL:
        return "NULL";
    case SQLITE_BLOB:
        return "blob";
    case SQLITE_TEXT:
        return out.bytes.size() == 64 &&
                       out.bytes.find_first_not_of("0123456789abcdef") == std::string::npos
                   ? "hex"
                   : "text";
    default:
        return "number " + std::to_string(out.number);
    }
}

// Everything the functions tell about alias/name, in one line.
std::string describe(sqlite3 *db, const std::string &alias, const std::string &name) {
    const std::string b = ref(alias, name);
    auto call = [&](const char *function) {
        return kind_of(bfile_test::query(db, std::string("SELECT ") + function + "(" + b + ")"));
    };
    const Outcome mtime = bfile_test::query(db, "SELECT BFILE_MTIME(" + b + ")");
    return bfile_test::query(db, "SELECT BFILE_STATUS(" + b + ")").bytes + " exists=" +
           std::to_string(bfile_test::query(db, "SELECT BFILE_EXISTS(" + b + ")").number) +
           " mtime=" + (mtime.type == SQLITE_INTEGER && mtime.number > 0 ? "set" : kind_of(mtime)) +
           " content=" + call("BFILE_CONTENT") + " sha256=" + call("BFILE_SHA256") +
           " mime=" + call("BFILE_MIME");
}

// What describe gives for a file of each kind.
struct Expected {
    const char *alias, *name, *line;
};

const char kReadable[] = "ok exists=1 mtime=set content=blob sha256=hex mime=text";
const char kNotThere[] = "exists=0 mtime=NULL content=NULL sha256=NULL mime=NULL";
// The errors of the whole-file functions for the file FILE that may not be read.
std::string denied(const std::string &file) {
    std::string text;
    for (const char *function :
         {"content=BFILE_CONTENT", "sha256=BFILE_SHA256", "mime=BFILE_MIME"}) {
        text += std::string(text.empty() ? "" : " ") + function + ": cannot open '" + file +
                "': Permission denied";
    }
    return text;
}

std::string line(const char *status, const char *rest) {
    return std::string(status) + " " + rest;
}

TEST_F(Toolkit, EveryStatusAndWhatTheOtherFunctionsGiveForIt) {
    const std::string missing = line("missing", kNotThere);
    std::vector<Expected> cases = {
        {"IMG", "Kavo.jpg", kReadable},       {"IMG", "sub/inner.jpg", kReadable},
        {"IMG", "empty.bin", kReadable},      {"IMG", "nope.jpg", missing.c_str()},
        {"IMG", "sub", missing.c_str()},      {"IMG", "fifo", missing.c_str()},
        {"IMG", "notdir/x", missing.c_str()}, {"IMG", "sub/nope/x", missing.c_str()},
    };
    const std::string unmapped = line("unmapped", kNotThere);
    const std::string offline = line("offline", kNotThere);
    cases.push_back({"NOPE", "Kavo.jpg", unmapped.c_str()});
    cases.push_back({"GONE", "Kavo.jpg", offline.c_str()});
    cases.push_back({"AFILE", "x", offline.c_str()});
    // Rows written by plain SQL with a directory that BFILE_CREATE_DIRECTORY would refuse
    // map nothing.
    ASSERT_EQ(db_.exec("INSERT INTO BFILE_DIRECTORY VALUES('EMPTY', ''), "
                       "('NUL', '/tmp' || char(0) || 'x')"),
              "");
    cases.push_back({"EMPTY", "Kavo.jpg", unmapped.c_str()});
    cases.push_back({"NUL", "Kavo.jpg", unmapped.c_str()});
    // No link leads outside, whatever the kernel offers; one that stays inside is followed
    // by openat2 and counts as missing in the walk that replaces it.
    cases.push_back({"IMG", "link_out", missing.c_str()});
    cases.push_back(
        {"IMG", "link_in", bfile_test::kernel_opens_beneath() ? kReadable : missing.c_str()});
    for (const Expected &c : cases) {
        EXPECT_EQ(describe(db_.get(), c.alias, c.name), c.line) << c.alias << " " << c.name;
    }
    for (const char *function : {"BFILE_STATUS", "BFILE_EXISTS", "BFILE_MTIME", "BFILE_CONTENT",
                                 "BFILE_SHA256", "BFILE_MIME", "BFILE_ALIAS", "BFILE_FILENAME"}) {
        const Outcome out = q(std::string("SELECT ") + function + "(NULL)");
        EXPECT_EQ(out.rc, SQLITE_ROW) << function << ": " << out.error;
        EXPECT_EQ(out.type, SQLITE_NULL) << function;
    }
}

// Where permission bits apply: a file that may not be read, a directory beneath the alias
// that may not be searched, and an alias's directory that may not be entered.
TEST_F(Toolkit, StatusesWherePermissionIsDenied) {
    const std::string map = mappings();
    const std::vector<Expected> cases = {
        {"IMG", "Kavo.jpg", kReadable},
        {"IMG", "secret.jpg", "unreadable exists=1 mtime=set"},
        {"IMG", "locked/inside.jpg", "unreadable exists=0 mtime=NULL"},
        {"LOCKED", "a.jpg", "offline exists=0 mtime=NULL"},
        {"GONE", "a.jpg", "offline exists=0 mtime=NULL content=NULL sha256=NULL mime=NULL"},
    };
    auto seen = bfile_test::run_unprivileged([&] {
        Connection db;
        std::string lines;
        if (db.load() != SQLITE_OK || !db.exec(map).empty()) {
            return std::string("cannot set up");
        }
        for (const Expected &c : cases) {
            lines += describe(db.get(), c.alias, c.name) + "\n";
        }
        return lines;
    });
    if (!seen) {
        GTEST_SKIP() << "no unprivileged user to run as";
    }
    std::string expected;
    for (const Expected &c : cases) {
        std::string one = c.line;
        if (one.find("content=") == std::string::npos) {
            one += " " + denied(std::string(c.alias) + "/" + c.name);
        }
        expected += one + "\n";
    }
    EXPECT_EQ(*seen, expected);
}

TEST_F(Toolkit, DirectoryRemovedWhileAStatementRunsIsOffline) {
    ASSERT_EQ(db_.exec("CREATE TABLE t(photo BFILE);"
                       "INSERT INTO t VALUES(" +
                       ref("IMG", "Kavo.jpg") + "), (" + ref("IMG", "Kavo.jpg") + ")"),
              "");
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_.get(), "SELECT BFILE_STATUS(photo) FROM t", -1, &stmt, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "ok");
    fs::remove_all(root_.path("photos"));
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "offline");
    sqlite3_finalize(stmt);
}

// With no descriptor left the process cannot tell anything about a file: an error, never
// 'unreadable', 0 or NULL.
TEST_F(Toolkit, NoDescriptorLeftIsAnError) {
    const std::string map = mappings();
    auto seen = bfile_test::run_in_child([&] {
        Connection db;
        if (db.load() != SQLITE_OK || !db.exec(map).empty()) {
            return std::string("cannot set up");
        }
        const char *const queries[] = {"SELECT BFILE_STATUS(BFILE_NAME('IMG', 'Kavo.jpg'))",
                                       "SELECT BFILE_EXISTS(BFILE_NAME('IMG', 'Kavo.jpg'))",
                                       "SELECT BFILE_MTIME(BFILE_NAME('IMG', 'Kavo.jpg'))",
                                       "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'Kavo.jpg'))",
                                       "SELECT count(*) FROM BFILE_LIST('GONE')"};
        // Twice with descriptors to spare, the alias re-mapped in between so that its
        // cache entry is dropped, so that a sanitizer build's type checks, which take a
        // descriptor of their own the first time they meet a type, have met them all.
        const std::string remap =
            "SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + root_.path("photos") + "')";
        for (const std::string &warm_up : {std::string(), remap}) {
            if (!warm_up.empty() && !db.exec(warm_up).empty()) {
                return std::string("cannot re-map");
            }
            for (const char *sql : queries) {
                bfile_test::query(db.get(), sql);
            }
        }
        const int lowest_free = dup(0);
        close(lowest_free);
        // The soft limit alone, so that it can be raised again before the connection
        // closes: closing with no descriptor left is no case of this test.
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("cannot read the limit");
        }
        const rlim_t spare = limit.rlim_cur;
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("cannot lower the limit");
        }
        std::string errors;
        for (const char *sql : queries) {
            errors += bfile_test::query(db.get(), sql).error + "\n";
        }
        limit.rlim_cur = spare;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("cannot raise the limit again");
        }
        return errors;
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "BFILE_STATUS: cannot open 'IMG/Kavo.jpg': Too many open files\n"
                     "BFILE_EXISTS: cannot look up 'IMG/Kavo.jpg': Too many open files\n"
                     "BFILE_MTIME: cannot look up 'IMG/Kavo.jpg': Too many open files\n"
                     "BFILE_CONTENT: cannot open 'IMG/Kavo.jpg': Too many open files\n"
                     "BFILE_LIST: cannot list the directory of alias 'GONE' (" +
                         root_.path("gone") + "): Too many open files\n");
}

TEST_F(Toolkit, MtimeIsTheFilesOwn) {
    const timespec times[2] = {{1000000000, 0}, {1234567890, 999}};
    ASSERT_EQ(utimensat(AT_FDCWD, photos("Kavo.jpg").c_str(), times, 0), 0);
    EXPECT_EQ(q("SELECT BFILE_MTIME(" + ref("IMG", "Kavo.jpg") + ")").number, 1234567890);
    if (bfile_test::kernel_opens_beneath()) { // else a link counts as missing
        EXPECT_EQ(q("SELECT BFILE_MTIME(" + ref("IMG", "link_in") + ")").number, 1234567890);
    }
}

TEST_F(Toolkit, AliasAndFilenameTakeAValueApart) {
    struct Case {
        std::string sql, text;
        int type;
    } cases[] = {
        {"SELECT BFILE_ALIAS(" + ref("IMG", "sub/a b.jpg") + ")", "IMG", SQLITE_TEXT},
        {"SELECT BFILE_FILENAME(" + ref("IMG", "sub/a b.jpg") + ")", "sub/a b.jpg", SQLITE_TEXT},
        {"SELECT BFILE_ALIAS(" + ref("NOPE", "x") + ")", "NOPE", SQLITE_TEXT},
        {"SELECT BFILE_FILENAME(BFILE_NAME('A', CAST(X'FF0A41' AS TEXT)))",
         "\xFF\n"
         "A",
         SQLITE_TEXT},
        {"SELECT BFILE_ALIAS(NULL)", "", SQLITE_NULL},
    };
    for (const Case &c : cases) {
        const Outcome out = q(c.sql);
        ASSERT_EQ(out.rc, SQLITE_ROW) << c.sql << ": " << out.error;
        EXPECT_EQ(out.type, c.type) << c.sql;
        EXPECT_EQ(out.bytes, c.text) << c.sql;
    }
}

TEST_F(Toolkit, ErrorsNameTheFunctionAndTheCause) {
    const std::string bad_stored =
        bfile_test::blob_literal(std::string("BFILE\0IMG\0../Kavo.jpg", 21));
    const std::string kavo = ref("IMG", "Kavo.jpg");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"SELECT BFILE_CONTENT(" + kavo + ", 0, 0)", "BFILE_CONTENT: amount must be at least 1"},
        {"SELECT BFILE_CONTENT(" + kavo + ", -5, 0)", "BFILE_CONTENT: amount must be at least 1"},
        {"SELECT BFILE_CONTENT(" + kavo + ", 'x', 0)",
         "BFILE_CONTENT: amount must be an integer (text 'x')"},
        {"SELECT BFILE_CONTENT(" + kavo + ", 10, -1)",
         "BFILE_CONTENT: offset must not be negative"},
        {"SELECT BFILE_CONTENT(" + kavo + ", 10, 1.5)",
         "BFILE_CONTENT: offset must be an integer (real 1.5)"},
        {"SELECT BFILE_CONTENT(NULL, NULL, 0)", "BFILE_CONTENT: amount must be an integer (NULL)"},
        {"SELECT BFILE_CONTENT(" + kavo + ", 10)",
         "wrong number of arguments to function BFILE_CONTENT()"},
        {"SELECT BFILE_CLOSE_ALL(1)", "wrong number of arguments to function BFILE_CLOSE_ALL()"},
    };
    for (const char *function : {"BFILE_STATUS", "BFILE_EXISTS", "BFILE_MTIME", "BFILE_CONTENT",
                                 "BFILE_SHA256", "BFILE_MIME", "BFILE_ALIAS", "BFILE_FILENAME"}) {
        const std::string name(function);
        const std::string make = "; make one with BFILE_NAME(alias, name)";
        cases.push_back({"SELECT " + name + "('Kavo.jpg')",
                         name + ": argument 1 is not a BFILE value (text 'Kavo.jpg')" + make});
        cases.push_back({"SELECT " + name + "(X'0102')",
                         name + ": argument 1 is not a BFILE value (blob of 2 bytes)" + make});
        cases.push_back({"SELECT " + name + "(" + bad_stored + ")",
                         name + ": stored BFILE value 'IMG/../Kavo.jpg' is not valid: file name "
                                "must not contain a '..' component"});
    }
    for (const auto &[sql, error] : cases) {
        const Outcome out = q(sql);
        EXPECT_EQ(out.rc, SQLITE_ERROR) << sql;
        EXPECT_EQ(out.error, error) << sql;
    }
}

TEST_F(Toolkit, FileFunctionsAreDirectOnlyAndThePartsArePure) {
    ASSERT_EQ(db_.exec("CREATE TABLE t(photo BFILE);"
                       "INSERT INTO t VALUES(" +
                       ref("IMG", "Kavo.jpg") +
                       ");"
                       "CREATE VIEW parts AS SELECT BFILE_ALIAS(photo) || '/' || "
                       "BFILE_FILENAME(photo) AS part FROM t;"
                       "CREATE INDEX by_name ON t(BFILE_FILENAME(photo));"),
              "");
    EXPECT_EQ(q("SELECT part FROM parts").bytes, "IMG/Kavo.jpg");
    for (const char *call : {"BFILE_STATUS(photo)", "BFILE_EXISTS(photo)", "BFILE_MTIME(photo)",
                             "BFILE_CONTENT(photo)", "BFILE_CONTENT(photo, 1, 0)",
                             "BFILE_SHA256(photo)", "BFILE_MIME(photo)", "BFILE_CLOSE_ALL()"}) {
        const std::string function = std::string(call).substr(0, std::string(call).find('('));
        ASSERT_EQ(db_.exec("DROP VIEW IF EXISTS v; CREATE VIEW v AS SELECT " + std::string(call) +
                           " FROM t"),
                  "");
        EXPECT_EQ(q("SELECT * FROM v").error, "unsafe use of " + function + "()");
    }
}

TEST_F(Toolkit, ContentOfEmptySmallAndLargeFilesAndParts) {
    const std::string big = pattern(3 * 1024 * 1024 + 17);
    root_.write("photos/big.bin", big);
    const std::string picture = bfile_test::picture();
    struct Case {
        std::string args;
        std::string bytes;
    } cases[] = {
        {ref("IMG", "empty.bin"), ""},
        {ref("IMG", "Kavo.jpg"), picture},
        {ref("IMG", "big.bin"), big},
        {ref("IMG", "Kavo.jpg") + ", 10, 5", picture.substr(5, 10)},
        {ref("IMG", "Kavo.jpg") + ", 1000, 150", picture.substr(150)},
        {ref("IMG", "Kavo.jpg") + ", 10, 200", ""},
        {ref("IMG", "Kavo.jpg") + ", 10, 9223372036854775807", ""},
        {ref("IMG", "empty.bin") + ", 10, 0", ""},
        {ref("IMG", "big.bin") + ", 2000000, 1000000", big.substr(1000000, 2000000)},
        {ref("IMG", "big.bin") + ", 9223372036854775807, 3145728", big.substr(3145728)},
    };
    for (const Case &c : cases) {
        const Outcome out = q("SELECT BFILE_CONTENT(" + c.args + ")");
        ASSERT_EQ(out.rc, SQLITE_ROW) << c.args << ": " << out.error;
        EXPECT_EQ(out.type, SQLITE_BLOB) << c.args;
        EXPECT_TRUE(out.bytes == c.bytes) << c.args << ": " << out.bytes.size() << " bytes";
    }
}

TEST_F(Toolkit, ContentPastTheLengthLimitIsAnErrorNotATruncatedBlob) {
    // Large enough for the error message, which is held to the limit as well.
    sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, 1000);
    root_.write("photos/thousand.bin", pattern(1000));
    root_.write("photos/more.bin", pattern(2000));
    const std::string more = ref("IMG", "more.bin");
    const std::string too_big = "bytes are more than the length limit of 1000 bytes; read the "
                                "file in chunks with BFILE_OPEN and BFILE_READ";
    struct Case {
        std::string args, error;
        std::size_t size;
    } cases[] = {
        {more, "BFILE_CONTENT: 2000 " + too_big, 0},
        {more + ", 1001, 0", "BFILE_CONTENT: 1001 " + too_big, 0},
        {ref("IMG", "thousand.bin"), "", 1000},
        {more + ", 1000, 0", "", 1000},
        {more + ", 5000, 1500", "", 500},
    };
    for (const Case &c : cases) {
        const Outcome out = q("SELECT BFILE_CONTENT(" + c.args + ")");
        if (c.error.empty()) {
            ASSERT_EQ(out.rc, SQLITE_ROW) << c.args << ": " << out.error;
            EXPECT_EQ(out.bytes.size(), c.size) << c.args;
        } else {
            EXPECT_EQ(out.error, c.error) << c.args;
        }
    }
}

// An error longer than the connection's length limit reaches the user cut to the limit,
// at a character boundary, never empty: from an SQL function and from BFILE_LIST alike.
// Under so small a limit the statements name their columns short and the directories are
// relative (to ROOT), as SQLite holds column names and the values it reads to the limit.
TEST_F(Toolkit, AnErrorPastTheLengthLimitIsCutNotLost) {
    root_.write("photos/more.bin", pattern(2000));
    const fs::path before = fs::current_path();
    fs::current_path(root_.path());
    const std::string accents = "\xc3\xa9\xc3\xa9\xc3\xa9"; // "ééé"
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('S', 'photos'), BFILE_CREATE_DIRECTORY('" +
                       accents + "', 'outside'), BFILE_CREATE_DIRECTORY('OUT_" + accents +
                       "', 'outside'), BFILE_LOCK_ROOTS('" + root_.path("photos") + "')"),
              "");
    const std::string content_error = "BFILE_CONTENT: 2000 bytes are more than the length limit "
                                      "of 40 bytes; read the file in chunks with BFILE_OPEN and "
                                      "BFILE_READ";
    const std::string refused =
        "BFILE_SIZE: the directory of alias '" + accents + "' is outside the locked roots";
    const std::string unlisted =
        "BFILE_LIST: the directory of alias 'OUT_" + accents + "' is outside the locked roots";
    const std::string list = "SELECT name AS e FROM BFILE_LIST('OUT_" + accents + "')";
    struct Case {
        std::string sql;
        int limit;
        std::string error;
    } cases[] = {
        {"SELECT BFILE_CONTENT(" + ref("S", "more.bin") + ") AS e", 40,
         content_error.substr(0, 40)},
        // A limit that ends inside the first "é" keeps the bytes before it; one that ends
        // after it keeps it whole.
        {"SELECT BFILE_SIZE(" + ref(accents, "a.jpg") + ") AS e", 1000, refused},
        {"SELECT BFILE_SIZE(" + ref(accents, "a.jpg") + ") AS e", 37, refused.substr(0, 36)},
        {"SELECT BFILE_SIZE(" + ref(accents, "a.jpg") + ") AS e", 38, refused.substr(0, 38)},
        {list, 1000, unlisted},
        {list, 41, unlisted.substr(0, 40)},
        {"SELECT name AS e FROM BFILE_LIST", 20, "BFILE_LIST: an alias"},
    };
    for (const Case &c : cases) {
        sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, c.limit);
        EXPECT_EQ(q(c.sql).error, c.error) << c.sql << " in " << c.limit;
    }
    fs::current_path(before);
}

// A file truncated and written again, over and over, while it is read: it shrinks and
// grows under every read. Each blob is a prefix of what the file holds when whole, and
// never holds bytes from outside its one allocation (a sanitizer build would catch that).
TEST_F(Toolkit, ContentOfAFileThatChangesWhileItIsRead) {
    const std::string full = pattern(512 * 1024);
    const std::string path = photos("changing.bin");
    root_.write("photos/changing.bin", full);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) {
            int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            for (std::size_t at = 0; at < full.size(); at += 65536) {
                if (write(fd, full.data() + at, std::min<std::size_t>(65536, full.size() - at)) <
                    0) {
                    break;
                }
            }
            close(fd);
        }
    });
    std::string failure;
    for (int i = 0; i < 300 && failure.empty(); ++i) {
        const Outcome out = q("SELECT BFILE_CONTENT(" + ref("IMG", "changing.bin") + ")");
        if (out.rc != SQLITE_ROW) {
            failure = "read " + std::to_string(i) + ": " + out.error;
        } else if (out.bytes.size() > full.size() ||
                   out.bytes != full.substr(0, out.bytes.size())) {
            failure = "read " + std::to_string(i) + " is not a prefix of the file";
        }
    }
    done = true;
    writer.join();
    EXPECT_EQ(failure, "");
}

TEST_F(Toolkit, Sha256OfKnownVectorsAndOfAFileLargerThanAnyBuffer) {
    const std::string large = pattern(5 * 1024 * 1024 + 3);
    struct Case {
        const char *name;
        std::string content, hash;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"large", large, one_shot_sha256(large)},
    };
    for (const Case &c : cases) {
        root_.write(std::string("photos/") + c.name, c.content);
        const Outcome out = q("SELECT BFILE_SHA256(" + ref("IMG", c.name) + ")");
        ASSERT_EQ(out.rc, SQLITE_ROW) << c.name << ": " << out.error;
        EXPECT_EQ(out.type, SQLITE_TEXT) << c.name;
        EXPECT_EQ(out.bytes, c.hash) << c.name;
    }
}

// Makes path a sparse file of 16 TiB, or of the most below that the file system takes
// (ext4 takes 4 KiB less); gives its size, or -1 when none could be made.
off_t make_huge(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return -1;
    }
    constexpr off_t kWanted = off_t{16} << 40;
    off_t size = kWanted;
    while (size > 0 && ftruncate(fd, size) != 0) {
        size = errno != EFBIG ? 0 : size == kWanted ? size - 4096 : size / 2;
    }
    ::close(fd);
    return size > 0 ? size : -1;
}

// A statement interrupted from another thread stops within a bound, on every SQLite
// version, over a sparse file far too large to be read in time: BFILE_SHA256 with
// SQLite's interrupt error, and BFILE_CONTENT refuses at once for the length limit,
// having read nothing. Should a call go on past the bound, a watchdog empties the file so
// that it ends, with its value instead of the error, rather than run for hours.
TEST_F(Toolkit, AnInterruptStopsWorkOnAHugeFileWithinABound) {
    using Clock = std::chrono::steady_clock;
    const std::string path = photos("huge.bin");
    const off_t size = make_huge(path);
    ASSERT_GT(size, off_t{1} << 40) << "the file system takes no sparse file of a TiB";
    const std::string huge = ref("IMG", "huge.bin");
    const struct {
        std::string sql;
        int rc;
        std::string error;
    } cases[] = {
        {"SELECT BFILE_SHA256(" + huge + ")", SQLITE_INTERRUPT, "interrupted"},
        {"SELECT BFILE_CONTENT(" + huge + ")", SQLITE_ERROR,
         "BFILE_CONTENT: " + std::to_string(size) +
             " bytes are more than the length limit of 1000000000 bytes; read the file in "
             "chunks with BFILE_OPEN and BFILE_READ"},
    };
    constexpr auto kInterruptAfter = std::chrono::milliseconds(200);
    constexpr auto kBound = std::chrono::seconds(5);
    for (const auto &c : cases) {
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        std::atomic<bool> done{false};
        const Clock::time_point start = Clock::now();
        std::thread interrupter([&] {
            std::this_thread::sleep_for(kInterruptAfter);
            sqlite3_interrupt(db_.get());
            while (!done && Clock::now() - start < kInterruptAfter + 2 * kBound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!done) {
                truncate(path.c_str(), 0);
            }
        });
        const Outcome out = q(c.sql);
        const Clock::duration took = Clock::now() - start;
        done = true;
        interrupter.join();
        EXPECT_LT(took, kInterruptAfter + kBound) << c.sql;
        EXPECT_EQ(out.rc, c.rc) << c.sql << ": " << out.error;
        EXPECT_EQ(out.error, c.error) << c.sql;
    }
    EXPECT_EQ(q("SELECT BFILE_SHA256(" + ref("IMG", "empty.bin") + ")").bytes,
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
        << "the connection does not work afterwards";
}

TEST_F(Toolkit, MimeComesFromTheBytesNotTheName) {
    struct Case {
        const char *name;
        std::string content;
        const char *type;
    } cases[] = {
        {"holiday.txt", bfile_test::jpeg(), "image/jpeg"},
        {"logo.jpg", kPng, "image/png"},
        {"picture.png", "Dear diary, today I saw a heron.\n", "text/plain"},
        {"nothing.jpg", "", "application/x-empty"},
    };
    for (const Case &c : cases) {
        root_.write(std::string("photos/") + c.name, c.content);
        const Outcome out = q("SELECT BFILE_MIME(" + ref("IMG", c.name) + ")");
        ASSERT_EQ(out.rc, SQLITE_ROW) << c.name << ": " << out.error;
        EXPECT_EQ(out.bytes, c.type) << c.name;
    }
}

// The magic database is loaded at a connection's first BFILE_MIME and kept: a connection
// that has it goes on without the file, one that has not fails until it can load it.
TEST_F(Toolkit, MagicDatabaseIsLoadedOncePerConnectionWhenFirstNeeded) {
    const std::string kavo = "SELECT BFILE_MIME(" + ref("IMG", "Kavo.jpg") + ")";
    ASSERT_EQ(q(kavo).bytes, "text/plain");
    Connection other;
    ASSERT_EQ(other.load(), SQLITE_OK);
    ASSERT_EQ(other.exec(mappings()), "");
    const char *saved = std::getenv("MAGIC");
    const std::string saved_value = saved != nullptr ? saved : "";
    ASSERT_EQ(setenv("MAGIC", root_.path("no-such-magic").c_str(), 1), 0);
    EXPECT_EQ(q(kavo).bytes, "text/plain");
    const Outcome failed = bfile_test::query(other.get(), kavo);
    EXPECT_EQ(failed.rc, SQLITE_ERROR);
    EXPECT_EQ(failed.error.rfind("BFILE_MIME: cannot load the magic database", 0), 0u)
        << failed.error;
    if (saved != nullptr) {
        setenv("MAGIC", saved_value.c_str(), 1);
    } else {
        unsetenv("MAGIC");
    }
    EXPECT_EQ(bfile_test::query(other.get(), kavo).bytes, "text/plain");
}

// A text magic database of the test's own, which tells a format that the system's does not.
constexpr char kMyMagic[] = "0\tstring\tMYFMT\tmy format\n!:mime\tapplication/x-my-format\n";

// Gives the process the system's default magic database back when a test ends.
struct DefaultMagicAtEnd {
    ~DefaultMagicAtEnd() {
        EXPECT_EQ(sqlite3_bfile_set_magic_database(nullptr, nullptr), SQLITE_OK);
    }
};

// The host chooses the magic database of a connection or of the process; a connection's
// choice, the default included, beats the process's, a connection that loaded another
// database loads the one chosen at its next BFILE_MIME, and a path that does not load
// changes nothing.
TEST_F(Toolkit, TheHostChoosesTheMagicDatabaseOfAConnectionOrOfTheProcess) {
    root_.write("my.magic", kMyMagic);
    root_.write("photos/mine.dat", "MYFMT, then plain text\n");
    const std::string mine = "SELECT BFILE_MIME(" + ref("IMG", "mine.dat") + ")";
    const std::string magic = root_.path("my.magic"), missing = root_.path("missing.magic");
    const char *const kMine = "application/x-my-format", *const kText = "text/plain";
    Connection other;
    ASSERT_EQ(other.load(), SQLITE_OK);
    ASSERT_EQ(other.exec(mappings()), "");
    // Both have loaded the system's default.
    ASSERT_EQ(q(mine).bytes, kText);
    ASSERT_EQ(bfile_test::query(other.get(), mine).bytes, kText);
    const DefaultMagicAtEnd reset;
    struct Step {
        const char *label;
        sqlite3 *db;
        const char *path;
        int rc;
        const char *ours, *theirs; // what BFILE_MIME gives then on db_ and on other
    } steps[] = {
        {"ours chosen", db_.get(), magic.c_str(), SQLITE_OK, kMine, kText},
        {"the process's chosen", nullptr, magic.c_str(), SQLITE_OK, kMine, kMine},
        {"ours the system's default", db_.get(), nullptr, SQLITE_OK, kText, kMine},
        {"the process's the system's default", nullptr, nullptr, SQLITE_OK, kText, kText},
        {"the process's a path that does not load", nullptr, missing.c_str(), SQLITE_ERROR, kText,
         kText},
        {"ours a path that does not load", db_.get(), missing.c_str(), SQLITE_ERROR, kText, kText},
        {"ours an empty path", db_.get(), "", SQLITE_ERROR, kText, kText},
        {"ours chosen again", db_.get(), magic.c_str(), SQLITE_OK, kMine, kText},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.label);
        EXPECT_EQ(sqlite3_bfile_set_magic_database(step.db, step.path), step.rc);
        EXPECT_EQ(q(mine).bytes, step.ours);
        EXPECT_EQ(bfile_test::query(other.get(), mine).bytes, step.theirs);
    }
    // A connection's choice made before the extension is loaded into it is kept.
    Connection third;
    ASSERT_EQ(sqlite3_bfile_set_magic_database(third.get(), magic.c_str()), SQLITE_OK);
    ASSERT_EQ(third.load(), SQLITE_OK);
    ASSERT_EQ(third.exec(mappings()), "");
    EXPECT_EQ(bfile_test::query(third.get(), mine).bytes, kMine);
}

// A magic database that loads but cannot tell a file's type (a rule that uses itself
// without end) gives an error that says so, not a type; the connection tells types again
// once it has a database that can.
TEST_F(Toolkit, AMagicDatabaseThatCannotTellATypeGivesAnError) {
    root_.write("loop.magic", "0\tname\tloop\n>0\tuse\tloop\n\n0\tstring\tMYFMT\tmy format\n"
                              ">0\tuse\tloop\n");
    root_.write("photos/mine.dat", "MYFMT, then plain text\n");
    const std::string mine = "SELECT BFILE_MIME(" + ref("IMG", "mine.dat") + ")";
    ASSERT_EQ(sqlite3_bfile_set_magic_database(db_.get(), root_.path("loop.magic").c_str()),
              SQLITE_OK);
    const Outcome failed = q(mine);
    EXPECT_EQ(failed.rc, SQLITE_ERROR);
    const std::string kCannot = "BFILE_MIME: cannot tell the media type: ";
    EXPECT_EQ(failed.error.rfind(kCannot, 0), 0u) << failed.error;
    EXPECT_GT(failed.error.size(), kCannot.size()) << "no cause";
    ASSERT_EQ(sqlite3_bfile_set_magic_database(db_.get(), nullptr), SQLITE_OK);
    EXPECT_EQ(q(mine).bytes, "text/plain");
}

TEST_F(Toolkit, CloseAllClosesEveryHandleOfTheConnectionOnly) {
    Connection other;
    ASSERT_EQ(other.load(), SQLITE_OK);
    ASSERT_EQ(other.exec(mappings()), "");
    const std::string open = "SELECT BFILE_OPEN(" + ref("IMG", "Kavo.jpg") + ")";
    const sqlite3_int64 theirs = bfile_test::query(other.get(), open).number;
    std::vector<sqlite3_int64> ours;
    for (int i = 0; i < 3; ++i) {
        ours.push_back(q(open).number);
    }
    EXPECT_EQ(q("SELECT BFILE_CLOSE_ALL()").number, 3);
    for (sqlite3_int64 bhdl : ours) {
        EXPECT_EQ(q("SELECT BFILE_READ(" + std::to_string(bhdl) + ", 4, 0)").error,
                  "BFILE_READ: no open file has this handle on this connection");
    }
    EXPECT_EQ(q("SELECT BFILE_CLOSE_ALL()").number, 0);
    EXPECT_EQ(
        bfile_test::query(other.get(), "SELECT BFILE_READ(" + std::to_string(theirs) + ", 4, 0)")
            .bytes,
        bfile_test::picture().substr(0, 4));
    // The limit of open files counts again from nothing.
    for (int i = 0; i < 256; ++i) {
        ASSERT_GT(q(open).number, 0) << i;
    }
    EXPECT_EQ(q("SELECT BFILE_CLOSE_ALL()").number, 256);
    EXPECT_GT(q(open).number, 0);
}

} // namespace
