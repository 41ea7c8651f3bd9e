// locked_roots_test.cpp - a database written by someone else reads nothing outside the
// roots that the host locked: its BFILE_DIRECTORY rows map aliases to "/", "/etc", "..",
// "../..", a symbolic link to "/", a sibling whose name starts with the root's name and
// ways out through ".." and links; its rows name etc/passwd, passwd, links and a FIFO;
// its views and triggers call the functions. Also: narrowing and widening, a second
// load, a process-wide lock, a root renamed or replaced by a link, the mapping lock
// against a CHECK constraint of an attached database, and a BFILE_DIRECTORY that is a view.
//
// The tree: ROOT/photos (the locked root), ROOT/photos_evil, ROOT/outside, ROOT/to_root
// (a link to "/"), and ROOT/hostile.db.
#include "mapped_directory.h"
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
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
    EXPECT_EQ(policy.find("{\"roots\":[\"" + root_.path("photos") + "\"],\"confinement\":\""), 0u)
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
    EXPECT_EQ(lock("1"), "BFILE_LOCK_ROOTS: root must be text");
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

} // namespace
