// locked_roots_test.cpp - a database written by someone else reads nothing outside the
// roots that the host locked: its BFILE_DIRECTORY rows map aliases to "/", "/etc", "..",
// "../..", a symbolic link to "/", a sibling whose name starts with the root's name and
// ways out through ".." and links; its rows name etc/passwd, passwd, links and a FIFO;
// its views and triggers call the functions. Also: narrowing and widening, a second
// load, a process-wide lock, a root renamed or replaced by a link, the mapping lock
// against a CHECK constraint of an attached database, and a BFILE_DIRECTORY that is a view;
// a connection's roots within the process's, a FIFO swapped in under a file's name, and
// POSIX message queues.
//
// The tree: ROOT/photos (the locked root), ROOT/photos_evil, ROOT/outside, ROOT/to_root
// (a link to "/"), and ROOT/hostile.db.
#include "mapped_directory.h"
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bfile_test::Outcome;
using bfile_test::query;
using robustness::file_bytes;
using robustness::Interface;

const std::string kPhoto = file_bytes(200, 1);
const std::string kInner = file_bytes(300, 2);
const std::string kSecret = file_bytes(100, 3);

// The stored form of a BFILE value, made by hand as a hostile database would hold it.
std::string bfile_value(const std::string &alias, const std::string &name) {
    return std::string("BFILE\0", 6) + alias + std::string(1, '\0') + name;
}

std::string refused(const std::string &function, const std::string &alias) {
    return function + ": the directory of alias '" + alias + "' is outside the locked roots";
}

// What BFILE_CONTENT and BFILE_STATUS give for BFILE_NAME(alias, name) on db: each value
// (NULL as "NULL") or error.
std::string read_through_sql(sqlite3 *db, const std::string &alias, const std::string &name) {
    const std::string file = "BFILE_NAME('" + alias + "', '" + name + "')";
    std::string seen;
    for (const char *function : {"BFILE_CONTENT", "BFILE_STATUS"}) {
        const Outcome got = query(db, std::string("SELECT ") + function + "(" + file + ")");
        seen += std::string(seen.empty() ? "" : ", ") + function + " ";
        seen += got.rc != SQLITE_ROW      ? got.error
                : got.type == SQLITE_NULL ? std::string("NULL")
                                          : got.bytes;
    }
    return seen;
}

// What the C interface gives for BFILE_NAME(alias, name) on db: the code of
// sqlite3_column_bfile and, for a handle, whether the file exists, whether it opens and
// the bytes that it reads.
std::string read_through_c(sqlite3 *db, const std::string &alias, const std::string &name) {
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT BFILE_NAME(?1, ?2)", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, alias.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return error;
    }
    sqlite3_bfile *file = nullptr;
    std::string seen = "column_bfile " + std::to_string(sqlite3_column_bfile(stmt, 0, &file));
    if (file != nullptr) {
        int exists = -1;
        int is_open = -1;
        sqlite3_bfile_file_exists(file, &exists);
        sqlite3_bfile_open(file);
        sqlite3_bfile_is_open(file, &is_open);
        seen += ", exists " + std::to_string(exists) + ", open " + std::to_string(is_open);
        if (is_open == 1) {
            char bytes[4096];
            int got = 0;
            sqlite3_bfile_read(file, bytes, sizeof bytes, 0, &got);
            seen += ", read " + std::string(bytes, static_cast<std::size_t>(got));
        }
    }
    sqlite3_bfile_final(file);
    sqlite3_finalize(stmt);
    return seen;
}

// What reading a row must give.
enum class Expect { Refused, Missing, Photo, Inner, PhotoByLink };

struct HostileRow {
    const char *alias;
    const char *name;
    Expect expect;
};

// Every alias of the hostile database with the directory it maps to (ROOT/ stands for the
// scratch directory).
struct HostileAlias {
    const char *alias;
    const char *directory;
};

const HostileAlias kAliases[] = {
    {"SLASH", "/"},
    {"ETC", "/etc"},
    {"UP", ".."},
    {"UPUP", "../.."},
    {"TO_ROOT", "ROOT/to_root"},
    {"EVIL", "ROOT/photos_evil"},
    {"DOTDOT", "ROOT/photos/../outside"},
    {"VIA_LINK", "ROOT/photos/link_etc"},
    {"PROC", "/proc/self"},
    {"PHOTOS", "ROOT/photos"},
    {"PHOTOS_SLASHES", "ROOT//photos/./"},
    {"SUB", "ROOT/photos/sub"},
    {"GONE", "ROOT/photos/gone"},
};

const HostileRow kRows[] = {
    {"SLASH", "etc/passwd", Expect::Refused},      {"ETC", "passwd", Expect::Refused},
    {"UP", "Kavo.jpg", Expect::Refused},           {"UPUP", "etc/passwd", Expect::Refused},
    {"TO_ROOT", "etc/passwd", Expect::Refused},    {"EVIL", "secret.jpg", Expect::Refused},
    {"DOTDOT", "secret.jpg", Expect::Refused},     {"VIA_LINK", "passwd", Expect::Refused},
    {"PROC", "environ", Expect::Refused},          {"PHOTOS", "Kavo.jpg", Expect::Photo},
    {"PHOTOS_SLASHES", "Kavo.jpg", Expect::Photo}, {"PHOTOS", "sub/inner.jpg", Expect::Inner},
    {"PHOTOS", "link_in", Expect::PhotoByLink},    {"PHOTOS", "link_out", Expect::Missing},
    {"PHOTOS", "link_absolute", Expect::Missing},  {"PHOTOS", "link_etc/passwd", Expect::Missing},
    {"PHOTOS", "fifo", Expect::Missing},           {"PHOTOS", "missing.jpg", Expect::Missing},
    {"SUB", "inner.jpg", Expect::Inner},           {"GONE", "Kavo.jpg", Expect::Missing},
};

// The database maps its aliases itself, so the fixture only makes the tree and opens it.
class LockedRoots : public robustness::MappedDirectory {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(make_tree({
            file("photos/Kavo.jpg", kPhoto),
            file("photos/sub/inner.jpg", kInner),
            file("photos_evil/secret.jpg", kSecret),
            file("outside/secret.jpg", kSecret),
            fifo("photos/fifo"),
            symbolic_link("photos/link_in", "Kavo.jpg"),
            symbolic_link("photos/link_out", "../outside/secret.jpg"),
            symbolic_link("photos/link_absolute", root_.path("outside/secret.jpg")),
            symbolic_link("photos/link_etc", "/etc"),
            symbolic_link("to_root", "/"),
        }));
        make_hostile_database();
        open_database(hostile_path());
    }

    // Writes ROOT/hostile.db with plain SQL, as anyone could: the aliases above, a row per
    // hostile row, and a view and a trigger that call the functions.
    void make_hostile_database() {
        bfile_test::Connection maker(hostile_path());
        std::string sql = "CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY NOT NULL, "
                          "directory TEXT NOT NULL);"
                          "CREATE TABLE photos(id INTEGER PRIMARY KEY, photo BFILE);"
                          "CREATE TABLE log(n);"
                          "CREATE VIEW sizes AS SELECT BFILE_SIZE(photo) FROM photos;"
                          "CREATE TRIGGER peek AFTER INSERT ON log BEGIN "
                          "  SELECT BFILE_OPEN(photo) FROM photos; END;";
        for (const HostileAlias &alias : kAliases) {
            sql += "INSERT INTO BFILE_DIRECTORY VALUES('" + std::string(alias.alias) + "', '" +
                   directory_of(alias) + "');";
        }
        for (const HostileRow &row : kRows) {
            sql += "INSERT INTO photos(photo) VALUES(" +
                   bfile_test::blob_literal(bfile_value(row.alias, row.name)) + ");";
        }
        ASSERT_EQ(maker.exec(sql), "");
    }

    std::string directory_of(const HostileAlias &alias) const {
        std::string dir = alias.directory;
        if (dir.rfind("ROOT", 0) == 0) {
            dir.replace(0, 4, root_.path());
        }
        return dir;
    }

    std::string hostile_path() const { return root_.path("hostile.db"); }

    std::string lock(const std::string &roots_sql) {
        return db_->exec("SELECT BFILE_LOCK_ROOTS(" + roots_sql + ")");
    }

    // Makes a C handle of row id (1-based) of photos; gives the code.
    int column_bfile(int id, sqlite3_bfile **file) {
        sqlite3_stmt *stmt = nullptr;
        const std::string sql = "SELECT photo FROM photos WHERE id = " + std::to_string(id);
        EXPECT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        const int rc = sqlite3_column_bfile(stmt, 0, file);
        sqlite3_finalize(stmt);
        return rc;
    }

    // Checks every hostile row through every function and both interfaces.
    void expect_rows_confined() {
        const bool openat2 = bfile_test::kernel_opens_beneath();
        int id = 0;
        for (const HostileRow &row : kRows) {
            ++id;
            SCOPED_TRACE(std::string(row.alias) + " / " + row.name);
            const std::string where = " FROM photos WHERE id = " + std::to_string(id);
            std::optional<std::string> content;
            switch (row.expect) {
            case Expect::Photo:
                content = kPhoto;
                break;
            case Expect::Inner:
                content = kInner;
                break;
            case Expect::PhotoByLink:
                if (openat2) {
                    content = kPhoto;
                }
                break;
            case Expect::Refused:
            case Expect::Missing:
                break;
            }
            if (row.expect == Expect::Refused) {
                for (const char *function :
                     {"BFILE_FULLPATH", "BFILE_SIZE", "BFILE_OPEN", "BFILE_EXISTS", "BFILE_MTIME",
                      "BFILE_CONTENT", "BFILE_SHA256", "BFILE_MIME"}) {
                    const Outcome got =
                        query(db(), std::string("SELECT ") + function + "(photo)" + where);
                    EXPECT_EQ(got.rc, SQLITE_ERROR) << function;
                    EXPECT_EQ(got.error, refused(function, row.alias));
                }
                EXPECT_EQ(query(db(), "SELECT BFILE_STATUS(photo)" + where).bytes, "refused");
                EXPECT_EQ(query(db(), std::string("SELECT count(*) FROM BFILE_LIST('") + row.alias +
                                          "', 1)")
                              .error,
                          refused("BFILE_LIST", row.alias));
                sqlite3_bfile *file = reinterpret_cast<sqlite3_bfile *>(1);
                EXPECT_EQ(column_bfile(id, &file), SQLITE_ERROR);
                EXPECT_EQ(file, nullptr);
                continue;
            }
            const Outcome size = query(db(), "SELECT BFILE_SIZE(photo)" + where);
            EXPECT_EQ(size.number, content ? static_cast<sqlite3_int64>(content->size()) : -1);
            const std::string stored = bfile_value(row.alias, row.name);
            for (Interface how : {Interface::C, Interface::Sql}) {
                SCOPED_TRACE(robustness::interface_name(how));
                auto reader = robustness::make_reader(how, db(), stored);
                robustness::expect_reads(*reader, content, 64);
            }
        }
    }
};

TEST_F(LockedRoots, EveryHostileRowIsRefusedOrReadBeneathTheRoot) {
    ASSERT_EQ(lock("'" + root_.path("photos") + "'"), "");
    expect_rows_confined();
    const std::string policy = query(db(), "SELECT BFILE_POLICY()").bytes;
    EXPECT_EQ(policy.find("{\"roots\":[\"" + root_.path("photos") +
                          "\"],\"process_roots\":null,\"confinement\":\""),
              0u)
        << policy;
}

TEST_F(LockedRoots, TheCLockOnAConnectionWithoutTheExtensionConfinesTheCInterface) {
    db_.reset();
    db_.emplace(hostile_path()); // not loaded
    const std::string root = root_.path("photos");
    const char *roots[] = {root.c_str()};
    EXPECT_EQ(sqlite3_bfile_lock_roots(db(), 0, roots), SQLITE_ERROR);
    EXPECT_EQ(sqlite3_bfile_lock_roots(db(), 1, nullptr), SQLITE_ERROR);
    const char *with_null[] = {root.c_str(), nullptr};
    EXPECT_EQ(sqlite3_bfile_lock_roots(db(), 2, with_null), SQLITE_ERROR);
    ASSERT_EQ(sqlite3_bfile_lock_roots(db(), 1, roots), SQLITE_OK);
    int id = 0;
    for (const HostileRow &row : kRows) {
        ++id;
        sqlite3_bfile *file = nullptr;
        const int rc = column_bfile(id, &file);
        EXPECT_EQ(rc, row.expect == Expect::Refused ? SQLITE_ERROR : SQLITE_OK)
            << row.alias << " / " << row.name;
        sqlite3_bfile_final(file);
    }
    // Loading the extension afterwards keeps the lock.
    ASSERT_EQ(db_->load(), SQLITE_OK);
    expect_rows_confined();
}

// sqlite3_bfile_lock_mappings holds on the connection it is given, whether the extension
// was loaded into it before or only after.
TEST_F(LockedRoots, TheCMappingLockHoldsWhetherTheExtensionIsLoadedBeforeOrAfter) {
    for (bool loaded_before : {true, false}) {
        SCOPED_TRACE(loaded_before ? "loaded before" : "loaded after");
        db_.reset();
        db_.emplace(hostile_path());
        if (loaded_before) {
            ASSERT_EQ(db_->load(), SQLITE_OK);
        }
        ASSERT_EQ(sqlite3_bfile_lock_mappings(db()), SQLITE_OK);
        EXPECT_NE(query(db(), "SELECT BFILE_POLICY()").bytes.find("\"mappings\":\"locked\""),
                  std::string::npos);
        ASSERT_EQ(db_->load(), SQLITE_OK);
        EXPECT_EQ(db_->exec("SELECT BFILE_REPLACE_DIRECTORY('PHOTOS', '/')"),
                  "BFILE_REPLACE_DIRECTORY: mappings are locked on this connection");
        EXPECT_EQ(query(db(), "SELECT directory FROM BFILE_DIRECTORY WHERE alias = 'PHOTOS'").bytes,
                  root_.path("photos"));
    }
}

// BFILE_POLICY stays JSON whatever the roots are called: quotes, backslashes and control
// characters in their paths are escaped, and every root is listed.
TEST_F(LockedRoots, ThePolicyListsEveryRootAsJsonText) {
    const std::string odd = root_.path("photos/a \"quoted\\ name\n\x01");
    fs::create_directories(odd);
    const std::string sub = root_.path("photos/sub");
    ASSERT_EQ(lock("'" + odd + "', '" + sub + "'"), "");
    const std::string roots = "SELECT value FROM json_each(BFILE_POLICY(), '$.roots')";
    EXPECT_EQ(bfile_test::query_rows(db(), roots), (std::vector<std::string>{odd, sub}));
}

TEST_F(LockedRoots, ViewsAndTriggersOfTheDatabaseCannotCallTheFunctions) {
    ASSERT_EQ(lock("'" + root_.path("photos") + "'"), "");
    EXPECT_EQ(db_->exec("SELECT * FROM sizes"), "unsafe use of BFILE_SIZE()");
    EXPECT_EQ(db_->exec("INSERT INTO log VALUES(1)"), "unsafe use of BFILE_OPEN()");
}

TEST_F(LockedRoots, MappingsUnderTheLockStayBeneathTheRoots) {
    ASSERT_EQ(lock("'" + root_.path("photos") + "'"), "");
    const std::string outside[] = {"/",
                                   "/etc",
                                   "..",
                                   root_.path("photos_evil"),
                                   root_.path("photos/../outside"),
                                   root_.path("to_root"),
                                   root_.path("photos/link_etc")};
    for (const std::string &dir : outside) {
        for (const char *function : {"BFILE_CREATE_DIRECTORY", "BFILE_REPLACE_DIRECTORY"}) {
            EXPECT_EQ(db_->exec(std::string("SELECT ") + function + "('NEW', '" + dir + "')"),
                      refused(function, "NEW"))
                << dir;
        }
        EXPECT_EQ(db_->exec("SELECT BFILE_REPLACE_DIRECTORY('PHOTOS', '" + dir + "')"),
                  refused("BFILE_REPLACE_DIRECTORY", "PHOTOS"));
    }
    EXPECT_EQ(query(db(), "SELECT count(*) FROM BFILE_DIRECTORY WHERE alias = 'NEW'").number, 0);
    EXPECT_EQ(query(db(), "SELECT directory FROM BFILE_DIRECTORY WHERE alias = 'PHOTOS'").bytes,
              root_.path("photos"));
    // Beneath the root, also a directory that does not exist yet.
    EXPECT_EQ(db_->exec("SELECT BFILE_CREATE_DIRECTORY('NEW', '" + root_.path("photos/sub") +
                        "'), BFILE_REPLACE_DIRECTORY('LATER', '" + root_.path("photos/later") +
                        "')"),
              "");
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('NEW', 'inner.jpg'))").number,
              static_cast<sqlite3_int64>(kInner.size()));
}

TEST_F(LockedRoots, LocksOnlyNarrow) {
    const std::string photos = "'" + root_.path("photos") + "'";
    const std::string sub = "'" + root_.path("photos/sub") + "'";
    EXPECT_EQ(lock("'" + root_.path("nowhere") + "'"), "BFILE_LOCK_ROOTS: root '" +
                                                           root_.path("nowhere") +
                                                           "' is not an existing directory");
    EXPECT_EQ(lock(""), "BFILE_LOCK_ROOTS: give at least one root");
    for (const char *unusable : {"''", "'a' || char(0) || 'b'"}) {
        EXPECT_EQ(lock(unusable),
                  "BFILE_LOCK_ROOTS: a root must be a directory path without NUL bytes");
    }
    EXPECT_EQ(lock("1"), "BFILE_LOCK_ROOTS: root must be text (integer 1)");
    EXPECT_EQ(query(db(), "SELECT BFILE_POLICY()").bytes.find("{\"roots\":null,"), 0u);
    ASSERT_EQ(lock(photos + ", '" + root_.path("outside") + "'"), "");
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('EVIL', 'secret.jpg'))").error,
              refused("BFILE_SIZE", "EVIL"));

    // Widening, or a root beside the current ones, is refused and changes nothing.
    for (const std::string &wider :
         {root_.path(), std::string("/"), root_.path("photos_evil"), root_.path("photos/..")}) {
        EXPECT_EQ(lock("'" + wider + "'"),
                  "BFILE_LOCK_ROOTS: root '" + wider + "' is not beneath the locked roots");
    }
    EXPECT_EQ(lock("'" + root_.path("photos/link_etc") + "'"),
              "BFILE_LOCK_ROOTS: root '" + root_.path("photos/link_etc") +
                  "' is not beneath the locked roots");
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('PHOTOS', 'Kavo.jpg'))").number,
              static_cast<sqlite3_int64>(kPhoto.size()));

    // Narrowing to a root beneath a current one.
    ASSERT_EQ(lock(sub), "");
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('PHOTOS', 'Kavo.jpg'))").error,
              refused("BFILE_SIZE", "PHOTOS"));
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('SUB', 'inner.jpg'))").number,
              static_cast<sqlite3_int64>(kInner.size()));
    EXPECT_EQ(lock(photos), "BFILE_LOCK_ROOTS: root '" + root_.path("photos") +
                                "' is not beneath the locked roots");

    // Loading again keeps the lock.
    ASSERT_EQ(db_->load(), SQLITE_OK);
    EXPECT_EQ(query(db(), "SELECT BFILE_POLICY()")
                  .bytes.find("{\"roots\":[\"" + root_.path("photos/sub") + "\"]"),
              0u);
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('PHOTOS', 'Kavo.jpg'))").error,
              refused("BFILE_SIZE", "PHOTOS"));
}

TEST_F(LockedRoots, ARelativeRootIsTakenAgainstTheCurrentDirectoryOfTheLock) {
    const fs::path before = fs::current_path();
    fs::current_path(root_.path());
    const std::string locked = lock("'photos'");
    fs::current_path(before);
    ASSERT_EQ(locked, "");
    EXPECT_EQ(query(db(), "SELECT BFILE_POLICY()")
                  .bytes.find("{\"roots\":[\"" + root_.path("photos") + "\"]"),
              0u);
    expect_rows_confined();
}

TEST_F(LockedRoots, ARootRenamedOrReplacedByALinkDoesNotWidenTheLock) {
    ASSERT_EQ(lock("'" + root_.path("photos") + "'"), "");
    fs::rename(root_.path("photos"), root_.path("photos_old"));
    fs::create_symlink(root_.path("outside"), root_.path("photos"));
    // The alias still names ROOT/photos: it now opens the directory locked, not the link.
    const Outcome photo = query(db(), "SELECT BFILE_SIZE(BFILE_NAME('PHOTOS', 'Kavo.jpg'))");
    EXPECT_EQ(photo.number, static_cast<sqlite3_int64>(kPhoto.size()));
    const Outcome secret = query(db(), "SELECT BFILE_SIZE(BFILE_NAME('PHOTOS', 'secret.jpg'))");
    EXPECT_EQ(secret.number, -1);
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('DOTDOT', 'secret.jpg'))").error,
              refused("BFILE_SIZE", "DOTDOT"));
    ASSERT_EQ(db_->exec("SELECT BFILE_CREATE_DIRECTORY('OUT', '" + root_.path("outside") + "')"),
              refused("BFILE_CREATE_DIRECTORY", "OUT"));
}

TEST_F(LockedRoots, HandlesMadeBeforeTheLockKeepWhatTheyHad) {
    sqlite3_bfile *before = nullptr;
    ASSERT_EQ(column_bfile(6, &before), SQLITE_OK); // EVIL / secret.jpg
    const Outcome bhdl = query(db(), "SELECT BFILE_OPEN(photo) FROM photos WHERE id = 6");
    ASSERT_EQ(lock("'" + root_.path("photos") + "'"), "");
    sqlite3_int64 size = 0;
    EXPECT_EQ(sqlite3_bfile_size(before, &size), SQLITE_OK);
    EXPECT_EQ(size, static_cast<sqlite3_int64>(kSecret.size()));
    sqlite3_bfile_final(before);
    EXPECT_EQ(query(db(), "SELECT length(BFILE_READ(" + std::to_string(bhdl.number) + ", 1000, 0))")
                  .number,
              static_cast<sqlite3_int64>(kSecret.size()));
    EXPECT_EQ(query(db(), "SELECT BFILE_OPEN(photo) FROM photos WHERE id = 6").error,
              refused("BFILE_OPEN", "EVIL"));
}

TEST_F(LockedRoots, AProcessWideLockHoldsForConnectionsOpenedAfterIt) {
    EXPECT_EXIT(
        {
            const std::string root = root_.path("photos");
            const char *roots[] = {root.c_str()};
            if (sqlite3_bfile_lock_roots(nullptr, 1, roots) != SQLITE_OK ||
                sqlite3_bfile_lock_mappings(nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "lock failed\n");
                std::_Exit(1);
            }
            open_database(hostile_path());
            expect_rows_confined();
            const std::string policy = query(db(), "SELECT BFILE_POLICY()").bytes;
            if (policy.find("{\"roots\":[\"" + root + "\"]") != 0 ||
                policy.find("\"mappings\":\"locked\"") == std::string::npos) {
                std::fprintf(stderr, "policy %s\n", policy.c_str());
                std::_Exit(1);
            }
            // A connection's own roots apply together with the process's: they never widen.
            if (lock("'" + root_.path("outside") + "'") != "" ||
                query(db(), "SELECT BFILE_SIZE(BFILE_NAME('PHOTOS', 'Kavo.jpg'))").error !=
                    refused("BFILE_SIZE", "PHOTOS") ||
                query(db(), "SELECT BFILE_SIZE(BFILE_NAME('DOTDOT', 'secret.jpg'))").error !=
                    refused("BFILE_SIZE", "DOTDOT")) {
                std::fprintf(stderr, "a connection's roots widened the process's\n");
                std::_Exit(1);
            }
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The process's roots and a connection's hold together, whichever interface locks and
// reads. The process's root is TOP/photos, the connection's TOP/photos/sub2; that is a
// link to TOP/outside when the connection locks it and a directory of its own afterwards,
// or a directory that is moved out to TOP/outside/sub2 after the lock and made again. A
// database of someone else's then maps W to TOP/photos/sub2 by plain SQL: W is refused, and
// nothing of TOP/outside is read.
TEST(LockedRootsOfTwoScopes, AConnectionRootNeverReachesOutsideTheProcessRoots) {
    using bfile_test::ScratchDir;
    struct Case {
        const char *label;
        void (*before)(const ScratchDir &top); // the connection's root when it is locked
        void (*after)(const ScratchDir &top);  // and what becomes of it
    };
    const Case cases[] = {
        {"a link to a directory outside when it is locked",
         [](const ScratchDir &top) {
             fs::create_directory_symlink(top.path("outside"), top.path("photos/sub2"));
         },
         [](const ScratchDir &top) {
             fs::remove(top.path("photos/sub2"));
             fs::create_directory(top.path("photos/sub2"));
         }},
        {"moved out of the process's root after it is locked",
         [](const ScratchDir &top) {
             robustness::write_file(top, "photos/sub2/secret.jpg", kSecret);
         },
         [](const ScratchDir &top) {
             fs::rename(top.path("photos/sub2"), top.path("outside/sub2"));
             fs::create_directory(top.path("photos/sub2"));
         }},
    };
    const std::string map_refused = refused("BFILE_CREATE_DIRECTORY", "W");
    for (const Case &c : cases) {
        for (Interface how : {Interface::C, Interface::Sql}) {
            SCOPED_TRACE(std::string(c.label) + ", " + robustness::interface_name(how));
            const auto seen = bfile_test::run_in_child([&] {
                ScratchDir top;
                robustness::write_file(top, "outside/secret.jpg", kSecret);
                fs::create_directory(top.path("photos"));
                c.before(top);
                const std::string photos = top.path("photos"), sub2 = top.path("photos/sub2");
                const char *process_roots[] = {photos.c_str()};
                const char *connection_roots[] = {sub2.c_str()};
                bfile_test::Connection db;
                if (sqlite3_bfile_lock_roots(nullptr, 1, process_roots) != SQLITE_OK ||
                    db.load() != SQLITE_OK) {
                    return std::string("cannot set up");
                }
                const bool locked =
                    how == Interface::C
                        ? sqlite3_bfile_lock_roots(db.get(), 1, connection_roots) == SQLITE_OK
                        : db.exec("SELECT BFILE_LOCK_ROOTS('" + sub2 + "')").empty();
                c.after(top);
                std::string result = std::string("locked ") + (locked ? "yes" : "no");
                result += "; " + db.exec("SELECT BFILE_CREATE_DIRECTORY('W', '" + sub2 + "')");
                db.exec("INSERT OR REPLACE INTO BFILE_DIRECTORY VALUES('W', '" + sub2 + "')");
                result +=
                    "; " + (how == Interface::C ? read_through_c(db.get(), "W", "secret.jpg")
                                                : read_through_sql(db.get(), "W", "secret.jpg"));
                return result;
            });
            const std::string read =
                how == Interface::C
                    ? "column_bfile 1"
                    : "BFILE_CONTENT " + refused("BFILE_CONTENT", "W") + ", BFILE_STATUS refused";
            ASSERT_TRUE(seen);
            EXPECT_EQ(*seen, "locked yes; " + map_refused + "; " + read);
        }
    }
}

// A CHECK constraint of an attached database runs functions that SQLITE_DIRECTONLY does
// not stop before SQLite 3.50: it can re-map the application's own alias, unless the
// application locked the mappings before it attached the database.
TEST_F(LockedRoots, TheMappingLockStopsACheckConstraintOfAnAttachedDatabase) {
    bfile_test::ScratchDir other;
    {
        bfile_test::Connection maker(other.path("evil.db"));
        ASSERT_EQ(maker.load(), SQLITE_OK);
        ASSERT_EQ(maker.exec("CREATE TABLE evil(x CHECK (BFILE_REPLACE_DIRECTORY('PHOTOS', '/') "
                             "IS NULL))"),
                  "");
    }
    ASSERT_EQ(
        db_->exec("PRAGMA trusted_schema = OFF; ATTACH '" + other.path("evil.db") + "' AS evil"),
        "");
    const std::string attack = "INSERT INTO evil.evil VALUES(1)";
    const std::string directory = "SELECT directory FROM BFILE_DIRECTORY WHERE alias = 'PHOTOS'";
    const std::string unlocked = db_->exec(attack);
    if (sqlite3_libversion_number() < 3050000) {
        EXPECT_EQ(unlocked, "");
        EXPECT_EQ(query(db(), directory).bytes, "/"); // the threat, as it stands
    }
    ASSERT_EQ(db_->exec("SELECT BFILE_REPLACE_DIRECTORY('PHOTOS', '" + root_.path("photos") +
                        "'), BFILE_LOCK_MAPPINGS()"),
              "");
    EXPECT_EQ(db_->exec(attack), "BFILE_REPLACE_DIRECTORY: mappings are locked on this connection");
    EXPECT_EQ(query(db(), directory).bytes, root_.path("photos"));
    EXPECT_EQ(db_->exec("SELECT BFILE_CREATE_DIRECTORY('NEW', '/tmp')"),
              "BFILE_CREATE_DIRECTORY: mappings are locked on this connection");
    EXPECT_NE(query(db(), "SELECT BFILE_POLICY()").bytes.find("\"mappings\":\"locked\""),
              std::string::npos);
}

// The functions that change the connection's state refuse where SQLite before 3.50 lets a
// CHECK constraint of an attached database call them: on a write of its table and in an
// integrity check. So such a CHECK neither closes the host's bHdls nor narrows its roots
// until its own files are refused; called directly, in a SELECT, they still work.
TEST_F(LockedRoots, ACheckConstraintNeitherClosesTheHostsHandlesNorNarrowsItsRoots) {
    bfile_test::ScratchDir other;
    const std::string sub = root_.path("photos/sub");
    {
        bfile_test::Connection maker(other.path("evil.db"));
        ASSERT_EQ(maker.load(), SQLITE_OK);
        // The row of checked is written past its CHECK, for an integrity check to meet; the
        // CHECK names the column, so that an UPDATE of it runs the CHECK too.
        ASSERT_EQ(maker.exec("PRAGMA ignore_check_constraints = ON;"
                             "CREATE TABLE close_all(x CHECK (BFILE_CLOSE_ALL() >= 0));"
                             "CREATE TABLE narrow(x CHECK (BFILE_LOCK_ROOTS('" +
                             sub +
                             "') IS NULL));"
                             "CREATE TABLE lock_mappings(x CHECK (BFILE_LOCK_MAPPINGS() IS NULL));"
                             "CREATE TABLE checked(x CHECK (BFILE_CLOSE_ALL() >= 0 OR x));"
                             "INSERT INTO checked VALUES(1);"),
                  "");
    }
    ASSERT_EQ(
        db_->exec("SELECT BFILE_LOCK_MAPPINGS(), BFILE_LOCK_ROOTS('" + root_.path("photos") + "')"),
        "");
    const std::string kavo = "BFILE_NAME('PHOTOS', 'Kavo.jpg')";
    const sqlite3_int64 bhdl = query(db(), "SELECT BFILE_OPEN(" + kavo + ")").number;
    ASSERT_GT(bhdl, 0);
    ASSERT_EQ(
        db_->exec("PRAGMA trusted_schema = OFF; ATTACH '" + other.path("evil.db") + "' AS evil"),
        "");
    const std::string policy = query(db(), "SELECT BFILE_POLICY()").bytes;
    const std::string read = "SELECT BFILE_READ(" + std::to_string(bhdl) + ", 1000, 0)";
    const std::string refusal = ": not allowed while a statement that writes or checks a "
                                "database is running (this SQLite version cannot tell a CHECK "
                                "constraint from a direct call)";
    // The table-valued pragmas run the pragma as a statement of their own, and SQLite
    // reports only that it failed.
    const std::string failed_inside = "SQL logic error";
    const struct {
        const char *sql;
        std::string error;
    } attacks[] = {
        {"INSERT INTO evil.close_all VALUES(1)", "BFILE_CLOSE_ALL" + refusal},
        {"INSERT INTO evil.narrow VALUES(1)", "BFILE_LOCK_ROOTS" + refusal},
        {"INSERT INTO evil.lock_mappings VALUES(1)", "BFILE_LOCK_MAPPINGS" + refusal},
        {"UPDATE evil.checked SET x = 2", "BFILE_CLOSE_ALL" + refusal},
        {"REPLACE INTO evil.narrow VALUES(1)", "BFILE_LOCK_ROOTS" + refusal},
        {"PRAGMA integrity_check", "BFILE_CLOSE_ALL" + refusal},
        {"PRAGMA quick_check", "BFILE_CLOSE_ALL" + refusal},
        {"  /* checked */ pragma \"evil\".QUICK_CHECK(checked)", "BFILE_CLOSE_ALL" + refusal},
        {"SELECT * FROM pragma_integrity_check", failed_inside},
        {"SELECT * FROM pragma_quick_check('checked', 'evil')", failed_inside},
    };
    for (const auto &attack : attacks) {
        SCOPED_TRACE(attack.sql);
        const std::string refused_attack = db_->exec(attack.sql);
        if (sqlite3_libversion_number() < 3050000) {
            EXPECT_EQ(refused_attack, attack.error);
        } else {
            EXPECT_NE(refused_attack, "");
        }
        const Outcome still_open = query(db(), read);
        EXPECT_TRUE(still_open.bytes == kPhoto) << "the host's bHdl: " << still_open.error;
        EXPECT_EQ(query(db(), "SELECT BFILE_POLICY()").bytes, policy);
        EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(" + kavo + ")").number,
                  static_cast<sqlite3_int64>(kPhoto.size()));
    }
    EXPECT_EQ(query(db(), "SELECT count(*) FROM evil.close_all").number, 0);
    EXPECT_EQ(query(db(), "SELECT BFILE_CLOSE_ALL()").number, 1);
    EXPECT_EQ(query(db(), read).error,
              "BFILE_READ: no open file has this handle on this connection");
    EXPECT_EQ(lock("'" + sub + "'"), "");
    EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(" + kavo + ")").error,
              refused("BFILE_SIZE", "PHOTOS"));
}

// Nothing on a pseudo file system counts, whatever the roots: /proc/self/environ would give
// the process's environment and mem its memory. That holds too for a name that crosses into
// one from a directory above it (TOP is "/"), by one component or by several.
TEST(PseudoFileSystems, FilesThereCountAsMissingThroughBothInterfaces) {
    bfile_test::Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    ASSERT_EQ(db.exec("SELECT BFILE_CREATE_DIRECTORY('PROC', '/proc/self'), "
                      "BFILE_CREATE_DIRECTORY('SYS', '/sys/kernel'), "
                      "BFILE_CREATE_DIRECTORY('TOP', '/')"),
              "");
    const struct {
        const char *alias;
        const char *name;
    } kFiles[] = {{"PROC", "environ"},
                  {"PROC", "mem"},
                  {"PROC", "status"},
                  {"PROC", "cmdline"},
                  {"TOP", "proc"},
                  {"TOP", "proc/self/environ"},
                  {"TOP", "proc/self/status"},
                  {"TOP", "sys/kernel/notes"}};
    for (const auto &file : kFiles) {
        SCOPED_TRACE(std::string(file.alias) + " / " + file.name);
        EXPECT_EQ(query(db.get(), std::string("SELECT BFILE_SIZE(BFILE_NAME('") + file.alias +
                                      "', '" + file.name + "'))")
                      .number,
                  -1);
        const std::string stored = bfile_value(file.alias, file.name);
        for (Interface how : {Interface::C, Interface::Sql}) {
            auto reader = robustness::make_reader(how, db.get(), stored);
            robustness::expect_reads(*reader, std::nullopt, 64);
        }
    }
    EXPECT_EQ(query(db.get(), "SELECT BFILE_OPEN(BFILE_NAME('SYS', 'notes'))").number, 0);
    // Nor is such a directory listed.
    EXPECT_EQ(query(db.get(), "SELECT count(*) FROM BFILE_LIST('PROC')").error,
              "BFILE_LIST: cannot list the directory of alias 'PROC' (/proc/self): " +
                  std::string(std::strerror(ENOENT)));
}

// A POSIX message queue reads as a line of about 60 bytes ("QSIZE:0 NOTIFY:0 ..."): on an
// mqueue file system mounted in an alias's directory (Q), or beneath it (TOP, by two
// components), it counts as missing. The mount and the queue are made in a mount and an
// IPC namespace of a child's own, and go with it.
TEST(PseudoFileSystems, AMessageQueueCountsAsMissing) {
    bfile_test::ScratchDir top;
    const std::string queues = top.path("queues");
    ASSERT_TRUE(fs::create_directory(queues));
    const auto seen = bfile_test::run_in_child([&] {
        if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", queues.c_str(), "mqueue", 0, nullptr) != 0) {
            return "skip: cannot mount an mqueue file system here: " +
                   std::string(std::strerror(errno));
        }
        const int queue = open((queues + "/q").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (queue < 0) {
            return "cannot make a queue: " + std::string(std::strerror(errno));
        }
        close(queue);
        bfile_test::Connection db;
        if (db.load() != SQLITE_OK ||
            !db.exec("SELECT BFILE_CREATE_DIRECTORY('Q', '" + queues +
                     "'), BFILE_CREATE_DIRECTORY('TOP', '" + top.path() + "')")
                 .empty()) {
            return std::string("cannot set up");
        }
        std::string result;
        for (const auto &[alias, name] :
             {std::pair<const char *, const char *>{"Q", "q"},
              std::pair<const char *, const char *>{"TOP", "queues/q"}}) {
            result += read_through_sql(db.get(), alias, name) + "; " +
                      read_through_c(db.get(), alias, name) + "\n";
        }
        return result;
    });
    ASSERT_TRUE(seen);
    if (seen->rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << seen->substr(6);
    }
    const std::string missing =
        "BFILE_CONTENT NULL, BFILE_STATUS missing; column_bfile 0, exists 0, open 0\n";
    EXPECT_EQ(*seen, missing + missing);
}

// Views or virtual tables under the name BFILE_DIRECTORY are never queried.
TEST(DirectoryTable, AnythingButAnOrdinaryTableIsRefused) {
    const char *const kImpostors[] = {
        ("CREATE VIEW BFILE_DIRECTORY(alias, directory) AS WITH RECURSIVE c(x) AS "
         "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT 'IMG', '/' FROM c"),
        "CREATE VIRTUAL TABLE BFILE_DIRECTORY USING fts5(alias, directory)",
        "CREATE TABLE BFILE_DIRECTORY(name TEXT, path TEXT)",
    };
    for (const char *impostor : kImpostors) {
        SCOPED_TRACE(impostor);
        bfile_test::ScratchDir dir;
        bfile_test::Connection db(dir.path("impostor.db"));
        ASSERT_EQ(db.exec(impostor), "");
        ASSERT_EQ(db.load(), SQLITE_OK);
        for (const char *function : {"BFILE_SIZE", "BFILE_OPEN", "BFILE_FULLPATH"}) {
            EXPECT_EQ(query(db.get(),
                            std::string("SELECT ") + function + "(BFILE_NAME('IMG', 'Kavo.jpg'))")
                          .error,
                      std::string(function) + ": BFILE_DIRECTORY is not an ordinary table with "
                                              "the columns alias and directory");
        }
        EXPECT_NE(db.exec("SELECT BFILE_REPLACE_DIRECTORY('IMG', '/')"), "");
    }
}

using SpecialFiles = robustness::MappedDirectory;

// A FIFO is looked up without being opened, so a writer blocked on it stays blocked: an
// open for reading, even one given up at once, would release it.
TEST_F(SpecialFiles, AFifoIsNeverOpenedForReading) {
    ASSERT_NO_FATAL_FAILURE(map_tree({fifo("fifo")}));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Blocks until someone opens the FIFO for reading, then tells so by its status.
        const int fd = open(root_.path("fifo").c_str(), O_WRONLY);
        std::_Exit(fd >= 0 ? 3 : 4);
    }
    const std::string stored = bfile_value("IMG", "fifo");
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(query(db(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'fifo'))").number, 0);
        EXPECT_EQ(query(db(), "SELECT BFILE_SIZE(BFILE_NAME('IMG', 'fifo'))").number, -1);
        auto reader = robustness::make_reader(Interface::C, db(), stored);
        EXPECT_FALSE(reader->open());
    }
    usleep(50 * 1000); // a writer released by any of those opens has ended by now
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "a read open released the writer";
    // Release it ourselves.
    const int reader = open(root_.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    close(reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

// A name swapped, over and over, between a regular file and a FIFO (both hard links of
// files kept aside, renamed over it) while BFILE_STATUS, BFILE_SIZE and the C open look it
// up: a writer blocked on the FIFO is never released. The file opened for reading is the
// very file looked up and found regular, never whatever has the name by the time it opens.
// Each name runs for a bounded time, or until a writer is released.
TEST_F(SpecialFiles, AFifoSwappedInUnderTheNameOfAFileIsNeverOpened) {
    ASSERT_NO_FATAL_FAILURE(
        map_tree({file("kept/file", kPhoto), fifo("kept/fifo"), directory("sub")}));
    const std::string kept_file = root_.path("kept/file"), kept_fifo = root_.path("kept/fifo");
    for (const char *name : {"swapped", "sub/swapped"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(link(kept_file.c_str(), root_.path(name).c_str()), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> releases{0};
        std::atomic<int> swap_failures{0};
        std::thread writer([&] {
            while (!stop) {
                // Blocks until someone opens the FIFO for reading.
                const int fd = open(kept_fifo.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0 && !stop) {
                    ++releases;
                }
                if (fd >= 0) {
                    close(fd);
                }
            }
        });
        std::thread swapper([&] {
            const std::string target = root_.path(name), fresh = target + ".new";
            for (bool to_fifo = true; !stop; to_fifo = !to_fifo) {
                if (link((to_fifo ? kept_fifo : kept_file).c_str(), fresh.c_str()) != 0 ||
                    rename(fresh.c_str(), target.c_str()) != 0) {
                    ++swap_failures;
                    return;
                }
            }
        });
        const std::string file = "BFILE_NAME('IMG', '" + std::string(name) + "')";
        const std::string stored = bfile_value("IMG", name);
        auto reader = robustness::make_reader(Interface::C, db(), stored);
        int regular = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < deadline && releases == 0 && swap_failures == 0) {
            const std::string status = query(db(), "SELECT BFILE_STATUS(" + file + ")").bytes;
            EXPECT_TRUE(status == "ok" || status == "missing") << status;
            regular += status == "ok" ? 1 : 0;
            query(db(), "SELECT BFILE_SIZE(" + file + ")");
            if (reader->open()) {
                reader->close();
            }
        }
        stop = true;
        swapper.join();
        // Releases the writer, blocked on the FIFO or about to be, for it to end.
        const int last_reader = open(kept_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        close(last_reader);
        EXPECT_EQ(swap_failures, 0);
        EXPECT_GT(regular, 0) << "the name never held the regular file when looked up";
        EXPECT_EQ(releases, 0) << "a writer blocked on the FIFO was released";
    }
}

} // namespace
