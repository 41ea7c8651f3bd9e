// fault_injection_test.cpp - every SQL function and every C call run with each of its
// allocations failing in turn (C++'s, SQLite's and libcrypto's) and with each of its system
// calls failing in turn with each errno that the kernel gives on a bad day.
//
// A run with a failure must give what the run without one gave, or a clean error: SQLite's
// out-of-memory error for an allocation (and for ENOMEM), else an error that names the
// cause (the system's text for the errno) through SQL and SQLITE_ERROR through C. An
// interrupted call (EINTR) is retried, a missing or forbidden openat2 (ENOSYS, EPERM) falls
// back to the walk, a failed close changes nothing: each of those gives what the run
// without a failure gave. After every run no descriptor is left open, no memory is left
// allocated through operator new (SQLite's memory is left to the connection's close and to
// LeakSanitizer), and the connection gives the unfailed result again.
//
// Beside those, two answers that only the seam can give at a chosen moment: a
// subdirectory that reads as removed while the walk lists it, and statements interrupted
// where the SQLite in use cannot tell it (sql/interruption.h).
//
// The binary links the core built with the system-call seam open (system_calls.h) and
// replaces the global operator new (failing_allocators.h).
#include "base/fitted_error.h"
#include "confine/beneath.h"
#include "confine/confined_open.h"
#include "confine/locked_roots.h"
#include "confine/proc_reopen.h"
#include "connection/connection_state.h"
#include "content/content_hash.h"
#include "core.h"
#include "failing_allocators.h"
#include "fake_object_server.h"
#include "sql/interruption.h"
#include "store/local/local_store.h"
#include "sys/system_calls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using bfile::sys::Call;
using faults::Allocator;

// The seam: records the calls of a run, or fails the nth one (of one kind alone, when
// only is set) once, or fail_for times in a row; meanwhile, when set, runs first at the
// nth, as another thread would at that moment, with no call of its own failing.
struct Seam {
    bool recording = false;
    std::vector<Call> calls;
    long fail_at = 0; // from 1; 0: none
    long fail_for = 1;
    int error = 0; // 0: the call runs
    std::function<void()> meanwhile;
    std::optional<Call> only;
    long seen = 0;
    bool fired = false;
} seam;

// What one run gave: its last result code and a text that tells runs apart.
struct Outcome {
    int rc = SQLITE_OK;
    std::string text;
    bool operator==(const Outcome &other) const { return rc == other.rc && text == other.text; }
};

std::string describe(const Outcome &outcome) {
    return std::to_string(outcome.rc) + " [" + outcome.text + "]";
}

// Whether the allocations of a call count: those of the calls under test do, the test's
// own work around them (and its clean-up) does not.
bool counting = true;

// Runs call with its allocations counted, when they count.
template <typename Call> auto counted(Call call) {
    if (!counting) {
        return call();
    }
    faults::Counted scope;
    return call();
}

// Runs sql, to clean up after a call under test: no allocation or system call of it
// counts.
void clean_up(sqlite3 *db, const std::string &sql);

// Runs every row of sql; the text holds each value, or the error.
Outcome run_sql(sqlite3 *db, const std::string &sql) {
    Outcome outcome;
    sqlite3_stmt *stmt = nullptr;
    outcome.rc = counted([&] { return sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); });
    while (outcome.rc == SQLITE_OK || outcome.rc == SQLITE_ROW) {
        outcome.rc = counted([&] { return sqlite3_step(stmt); });
        if (outcome.rc != SQLITE_ROW) {
            break;
        }
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, i));
            outcome.text +=
                sqlite3_column_type(stmt, i) == SQLITE_NULL
                    ? std::string("NULL")
                    : std::string(bytes ? bytes : "",
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            outcome.text += '|';
        }
    }
    if (outcome.rc == SQLITE_DONE) {
        outcome.rc = SQLITE_OK;
    } else {
        outcome.text = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return outcome;
}

// Runs work, the test's own, with no allocation or system call of it counted.
template <typename Work> auto uncounted(Work work) {
    counting = false;
    const bool recording = seam.recording;
    const long fail_at = seam.fail_at;
    seam.recording = false;
    seam.fail_at = 0;
    auto result = work();
    seam.recording = recording;
    seam.fail_at = fail_at;
    counting = true;
    return result;
}

void clean_up(sqlite3 *db, const std::string &sql) {
    uncounted([&] { return run_sql(db, sql); });
}

// A connection of a case's own, for what changes a connection for good (a lock) or what
// happens once per connection (the load, the first use of BFILE_LIST): opened, and closed
// when it goes, outside the counted calls.
class FreshConnection {
  public:
    FreshConnection() {
        uncounted([&] { return sqlite3_open(":memory:", &db_); });
    }
    ~FreshConnection() {
        uncounted([&] { return sqlite3_close(db_); });
    }
    FreshConnection(const FreshConnection &) = delete;
    FreshConnection &operator=(const FreshConnection &) = delete;
    sqlite3 *get() const { return db_; }

  private:
    sqlite3 *db_ = nullptr;
};

// A short text that tells large reads apart: their length and a hash of their bytes.
std::string fingerprint(const std::string &bytes) {
    return std::to_string(bytes.size()) + "#" + std::to_string(std::hash<std::string>()(bytes));
}

// The C calls on the file of a stored value, each in turn until one fails, as a program
// would make them.
Outcome run_c_calls(sqlite3 *db, const std::string &stored) {
    Outcome outcome;
    auto step = [&](const char *what, int rc, const std::string &value = std::string()) {
        outcome.rc = rc;
        outcome.text += std::string(what) + "=" + std::to_string(rc) + ":" + value + " ";
        return rc == SQLITE_OK;
    };
    sqlite3_stmt *stmt = nullptr;
    int rc = counted([&] { return sqlite3_prepare_v2(db, "SELECT ?1", -1, &stmt, nullptr); });
    if (rc == SQLITE_OK) {
        rc = counted([&] {
            return sqlite3_bind_blob(stmt, 1, stored.data(), static_cast<int>(stored.size()),
                                     SQLITE_STATIC);
        });
    }
    if (rc == SQLITE_OK) {
        rc = counted(
            [&] { return sqlite3_step(stmt) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db); });
    }
    sqlite3_bfile *file = nullptr;
    int exists = -1, is_open = -1, count = 0;
    sqlite3_int64 size = -1;
    std::string small(20, '\0'), large(100000, '\0');
    // Each call runs, and then its out-value is read, in this order.
    if (!step("row", rc) ||
        !step("column_bfile", counted([&] { return sqlite3_column_bfile(stmt, 0, &file); }))) {
    } else if (rc = counted([&] { return sqlite3_bfile_file_exists(file, &exists); });
               !step("file_exists", rc, std::to_string(exists))) {
    } else if (!step("open", counted([&] { return sqlite3_bfile_open(file); }))) {
    } else if (rc = counted([&] { return sqlite3_bfile_is_open(file, &is_open); });
               !step("is_open", rc, std::to_string(is_open))) {
    } else if (rc = counted([&] { return sqlite3_bfile_size(file, &size); });
               !step("size", rc, std::to_string(size))) {
    } else if (rc =
                   counted([&] { return sqlite3_bfile_read(file, small.data(), 20, 100, &count); });
               !step("read", rc, small.substr(0, static_cast<std::size_t>(count)))) {
    } else if (rc = counted(
                   [&] { return sqlite3_bfile_read(file, large.data(), 100000, 0, &count); });
               !step("read_large", rc,
                     fingerprint(large.substr(0, static_cast<std::size_t>(count))))) {
    } else {
        step("close", counted([&] { return sqlite3_bfile_close(file); }));
    }
    counted([&] { return sqlite3_bfile_final(file); });
    sqlite3_finalize(stmt);
    return outcome;
}

// What else a run whose system call failed with error may give, as documented: nothing
// but an error (null), or a result that tells of the failure.
using Alternative = bool (*)(const Outcome &outcome, const Outcome &baseline, int error);

// BFILE_STATUS tells what it found: a file that does not open for another reason than not
// being there is 'unreadable', and a directory that does not open is 'offline'.
bool documented_status(const Outcome &outcome, const Outcome &, int) {
    return outcome.rc == SQLITE_OK && (outcome.text.find("unreadable") != std::string::npos ||
                                       outcome.text.find("offline") != std::string::npos);
}

// A file on a way that this process may not search is not there for BFILE_EXISTS and
// BFILE_MTIME.
bool searched_not(const Outcome &outcome, const Outcome &, int error) {
    return outcome.rc == SQLITE_OK && (error == EACCES || error == EPERM);
}

// The same through the C interface: sqlite3_bfile_file_exists gives 0.
bool c_searched_not(const Outcome &outcome, const Outcome &baseline, int error) {
    std::string expected = baseline.text;
    const std::string found = "file_exists=0:1", not_found = "file_exists=0:0";
    const std::size_t at = expected.find(found);
    if (at == std::string::npos) {
        return false;
    }
    expected.replace(at, found.size(), not_found);
    return (error == EACCES || error == EPERM) && outcome.rc == baseline.rc &&
           outcome.text == expected;
}

// BFILE_LIST passes over a subdirectory that may not be read: fewer rows, in order.
bool passed_over(const Outcome &outcome, const Outcome &baseline, int error) {
    if (outcome.rc != SQLITE_OK || (error != EACCES && error != EPERM)) {
        return false;
    }
    std::size_t at = 0;
    for (std::size_t start = 0; start < outcome.text.size();) {
        const std::size_t end = outcome.text.find('|', start);
        const std::string value = outcome.text.substr(start, end - start);
        at = baseline.text.find(value, at);
        if (at == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// One call under test.
// The store of s3://photos/: unsigned requests (no keys to read from the environment), and
// answers that are final, so that no retry waits.
constexpr char kObjectSettings[] = R"({"endpoint": "http://127.0.0.1:9", "credentials": "none",
 "retries": 0})";

// A web folder whose files the bucket's server answers too: a plain GET of a path is what
// a web server is asked.
constexpr char kWebFolder[] = "http://127.0.0.1:9/photos/img/";

// A credentials callback that never has keys.
int no_keys(void *, int, char **, char **, char **) {
    return SQLITE_ERROR;
}

struct Case {
    std::string name;
    std::function<Outcome(sqlite3 *)> run;
    bool c_interface = false;
    Alternative alternative = nullptr;
};

std::string bfile_name(const char *name) {
    return std::string("BFILE_NAME('IMG', '") + name + "')";
}

std::string stored(const char *name) {
    return std::string("BFILE\0IMG\0", 10) + name;
}

class FaultInjection : public ::testing::Test {
  protected:
    // Makes the alias cache of db_ hold what a run of c makes, all of it new: an entry is
    // made anew once it is a second old, so a run that began with an entry near its second
    // would free and make one, and the bytes and descriptors counted around it would
    // depend on the clock.
    void fresh_aliases(const Case &c) {
        bfile::find_state(db_)->aliases().clear();
        c.run(db_);
    }

    void SetUp() override {
        dir_.write("Kavo.jpg", bfile_test::picture());
        dir_.write("big.jpg", std::string(100000, 'b') + "end");
        std::filesystem::create_directory(dir_.path("sub"));
        dir_.write("sub/inner.jpg", "inner");
        // A magic database that tells big.jpg by its first bytes.
        magic_.write("my.magic", "0\tstring\tbbbb\tmy format\n!:mime\tapplication/x-my-format\n");
        objects_.keep_requests(false);
        objects_.put("photos", "img/Kavo.jpg", bfile_test::picture());
        objects_.put("photos", "img/sub/big.jpg", std::string(1 << 20, 'b') + "end");
        objects_.put("photos", "img/a/./b", "unnamed");
        db_ = open_connection();
        ASSERT_NE(db_, nullptr);
    }
    // A statement left unfinalized, or anything else of SQLite's left behind, keeps the
    // connection from closing (and shows as a leak under AddressSanitizer).
    void TearDown() override { EXPECT_EQ(sqlite3_close(db_), SQLITE_OK); }

    sqlite3 *open_connection() {
        sqlite3 *db = nullptr;
        if (sqlite3_open(":memory:", &db) != SQLITE_OK || bfile::load(db, nullptr) != SQLITE_OK ||
            run_sql(db, "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + dir_.path() + "')").rc !=
                SQLITE_OK ||
            run_sql(db, "SELECT BFILE_REGISTER_STORE('s3://photos/', '" +
                            std::string(kObjectSettings) +
                            "'), BFILE_CREATE_DIRECTORY('S3', 's3://photos/img/')")
                    .rc != SQLITE_OK ||
            run_sql(db, "SELECT BFILE_REGISTER_STORE('" + std::string(kWebFolder) +
                            "', '{\"retries\": 0}'), BFILE_CREATE_DIRECTORY('WEB', '" + kWebFolder +
                            "')")
                    .rc != SQLITE_OK) {
            ADD_FAILURE() << "cannot open a connection: " << sqlite3_errmsg(db);
        }
        return db;
    }

    std::vector<Case> cases() {
        const std::string root = dir_.path();
        const std::string magic = magic_.path("my.magic");
        std::vector<Case> all = {
            {"BFILE_NAME",
             [](sqlite3 *db) { return run_sql(db, "SELECT " + bfile_name("Kavo.jpg")); }},
            {"BFILE_FULLPATH",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_FULLPATH(" + bfile_name("Kavo.jpg") + ")");
             }},
            {"BFILE_SIZE",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_SIZE(" + bfile_name("Kavo.jpg") +
                                        "), BFILE_SIZE(" + bfile_name("sub/inner.jpg") +
                                        "), BFILE_SIZE(" + bfile_name("gone.jpg") + ")");
             }},
            // Over a table, so that the alias cache keeps the subdirectory for the rows after
            // the first; emptied afterwards by a statement that reads no table.
            {"functions over names in a subdirectory",
             [](sqlite3 *db) {
                 clean_up(db, "CREATE TABLE IF NOT EXISTS names(f)");
                 clean_up(db, "DELETE FROM names");
                 clean_up(db, "INSERT INTO names VALUES(" + bfile_name("sub/inner.jpg") + "), (" +
                                  bfile_name("sub/gone.jpg") + "), (" +
                                  bfile_name("sub/inner.jpg") + ")");
                 Outcome outcome = run_sql(db, "SELECT BFILE_SIZE(f), BFILE_STATUS(f) FROM names");
                 clean_up(db, "SELECT BFILE_EXISTS(" + bfile_name("Kavo.jpg") + ")");
                 return outcome;
             },
             false, documented_status},
            // Before the roots are locked: a locked connection reaches no bucket.
            {"BFILE_REGISTER_STORE",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_REGISTER_STORE('s3://photos/', '" +
                                        std::string(kObjectSettings) + "')");
             }},
            {"functions on objects",
             [](sqlite3 *db) {
                 const std::string small = "BFILE_NAME('S3', 'Kavo.jpg')";
                 const std::string big = "BFILE_NAME('S3', 'sub/big.jpg')";
                 return run_sql(db, "SELECT BFILE_SIZE(" + small + "), BFILE_STATUS(" + small +
                                        "), BFILE_MTIME(" + small + "), BFILE_CONTENT(" + small +
                                        "), BFILE_SHA256(" + big + "), BFILE_MIME(" + big +
                                        "), BFILE_SIZE(BFILE_NAME('S3', 'gone.jpg'))");
             }},
            {"BFILE_READ of an object",
             [](sqlite3 *db) {
                 Outcome outcome =
                     run_sql(db, "WITH h(x) AS MATERIALIZED (SELECT BFILE_OPEN(BFILE_NAME('S3', "
                                 "'sub/big.jpg'))) SELECT length(BFILE_READ(x, 80, 100000)), "
                                 "BFILE_READ(x, 10, 1048576), BFILE_CLOSE(x) FROM h");
                 clean_up(db, "SELECT BFILE_CLOSE_ALL()");
                 return outcome;
             }},
            {"functions on a web folder",
             [](sqlite3 *db) {
                 const std::string small = "BFILE_NAME('WEB', 'Kavo.jpg')";
                 const std::string big = "BFILE_NAME('WEB', 'sub/big.jpg')";
                 Outcome outcome = run_sql(
                     db, "WITH h(x) AS MATERIALIZED (SELECT BFILE_OPEN(" + big +
                             ")) SELECT BFILE_SIZE(" + small + "), BFILE_STATUS(" + small +
                             "), BFILE_CONTENT(" + small + "), BFILE_SHA256(" + big +
                             "), length(BFILE_READ(x, 80, 100000)), BFILE_READ(x, 10, 1048576), "
                             "BFILE_CLOSE(x), BFILE_SIZE(BFILE_NAME('WEB', 'gone.jpg')) FROM h");
                 clean_up(db, "SELECT BFILE_CLOSE_ALL()");
                 return outcome;
             }},
            {"BFILE_LIST of a bucket",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT name, type, size, mtime, mode IS NULL, bfile IS NULL "
                                    "FROM BFILE_LIST('S3', 1)");
             }},
            // Last of the object cases: the callback leaves the store without keys.
            {"sqlite3_bfile_register_store",
             [](sqlite3 *db) {
                 Outcome outcome;
                 char *message = nullptr;
                 outcome.rc = counted([&] {
                     return sqlite3_bfile_register_store(db, "s3://photos/", "{\"colour\": 1}",
                                                         &message);
                 });
                 outcome.text = message != nullptr ? message : "";
                 sqlite3_free(message);
                 return outcome;
             },
             true},
            {"sqlite3_bfile_store_credentials",
             [](sqlite3 *db) {
                 Outcome outcome;
                 outcome.rc = counted([&] {
                     return sqlite3_bfile_store_credentials(db, "s3://photos/", no_keys, nullptr,
                                                            nullptr);
                 });
                 return outcome;
             },
             true},
            {"BFILE_REPLACE_DIRECTORY, BFILE_CREATE_DIRECTORY",
             [root](sqlite3 *db) {
                 Outcome outcome =
                     run_sql(db, "SELECT BFILE_REPLACE_DIRECTORY('TMP', '" + root +
                                     "/sub'), BFILE_CREATE_DIRECTORY('TMP2', '" + root + "')");
                 clean_up(db, "DELETE FROM BFILE_DIRECTORY WHERE alias IN ('TMP', 'TMP2')");
                 return outcome;
             }},
            {"BFILE_LOCK_ROOTS",
             [root](sqlite3 *db) {
                 // Locking the same root again narrows to itself: the run repeats.
                 return run_sql(db, "SELECT BFILE_LOCK_ROOTS('" + root + "'), BFILE_SIZE(" +
                                        bfile_name("Kavo.jpg") + ")");
             }},
            {"BFILE_WRITABLE_ROOTS",
             [root](sqlite3 *db) {
                 // The same root again narrows to itself: the run repeats.
                 return run_sql(db, "SELECT BFILE_WRITABLE_ROOTS('" + root +
                                        "'), json_extract(BFILE_POLICY(), '$.writable_roots')");
             }},
            {"BFILE_OPEN, BFILE_READ, BFILE_CLOSE",
             [](sqlite3 *db) {
                 Outcome outcome = run_sql(
                     db, "WITH h(x) AS MATERIALIZED (SELECT BFILE_OPEN(" + bfile_name("big.jpg") +
                             ")) SELECT length(BFILE_READ(x, 20, 0)), BFILE_READ(x, 10, 99995), "
                             "length(BFILE_READ(x, 100000, 0)), BFILE_CLOSE(x) FROM h");
                 clean_up(db, "SELECT BFILE_CLOSE_ALL()");
                 return outcome;
             }},
            {"BFILE_CLOSE_ALL",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_OPEN(" + bfile_name("Kavo.jpg") +
                                        ") > 0, BFILE_CLOSE_ALL()");
             }},
            {"BFILE_STATUS",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_STATUS(" + bfile_name("Kavo.jpg") +
                                        "), BFILE_STATUS(" + bfile_name("gone.jpg") +
                                        "), BFILE_STATUS(BFILE_NAME('NOPE', 'x'))");
             },
             false, documented_status},
            {"BFILE_EXISTS, BFILE_MTIME",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_EXISTS(" + bfile_name("Kavo.jpg") +
                                        "), BFILE_MTIME(" + bfile_name("Kavo.jpg") +
                                        ") > 0, BFILE_EXISTS(" + bfile_name("gone.jpg") + ")");
             },
             false, searched_not},
            {"BFILE_ALIAS, BFILE_FILENAME",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_ALIAS(" + bfile_name("sub/inner.jpg") +
                                        "), BFILE_FILENAME(" + bfile_name("sub/inner.jpg") + ")");
             }},
            {"BFILE_CONTENT",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_CONTENT(" + bfile_name("Kavo.jpg") +
                                        "), length(BFILE_CONTENT(" + bfile_name("big.jpg") +
                                        ")), BFILE_CONTENT(" + bfile_name("big.jpg") +
                                        ", 10, 99995)");
             }},
            {"BFILE_SHA256",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_SHA256(" + bfile_name("big.jpg") + ")");
             }},
            {"BFILE_MIME",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT BFILE_MIME(" + bfile_name("Kavo.jpg") + ")");
             }},
            {"sqlite3_bfile_set_magic_database, BFILE_MIME",
             [magic](sqlite3 *db) {
                 Outcome outcome;
                 outcome.rc = counted([&] {
                     const int rc = sqlite3_bfile_set_magic_database(nullptr, magic.c_str());
                     return rc == SQLITE_OK ? sqlite3_bfile_set_magic_database(db, magic.c_str())
                                            : rc;
                 });
                 if (outcome.rc == SQLITE_OK) {
                     outcome = run_sql(db, "SELECT BFILE_MIME(" + bfile_name("big.jpg") + ")");
                 }
                 uncounted([&] {
                     sqlite3_bfile_set_magic_database(nullptr, nullptr);
                     return sqlite3_bfile_set_magic_database(db, nullptr);
                 });
                 return outcome;
             }},
            {"BFILE_LIST",
             [](sqlite3 *db) {
                 return run_sql(db, "SELECT name, type, size, bfile IS NOT NULL FROM "
                                    "BFILE_LIST('IMG', 1)");
             },
             false, passed_over},
            {"BFILE_POLICY", [](sqlite3 *db) { return run_sql(db, "SELECT BFILE_POLICY()"); }},
            {"BFILE_VERSION", [](sqlite3 *db) { return run_sql(db, "SELECT BFILE_VERSION()"); }},
            {"C calls", [](sqlite3 *db) { return run_c_calls(db, stored("big.jpg")); }, true,
             c_searched_not},
            {"C calls, missing file",
             [](sqlite3 *db) { return run_c_calls(db, stored("gone.jpg")); }, true},
            {"sqlite3_bfile_lock_roots",
             [root](sqlite3 *db) {
                 const char *roots[] = {root.c_str()};
                 Outcome outcome;
                 outcome.rc = counted([&] { return sqlite3_bfile_lock_roots(db, 1, roots); });
                 return outcome;
             },
             true},
            {"sqlite3_bfile_writable_roots",
             [root](sqlite3 *db) {
                 const char *roots[] = {root.c_str()};
                 Outcome outcome;
                 outcome.rc = counted([&] { return sqlite3_bfile_writable_roots(db, 1, roots); });
                 return outcome;
             },
             true},
            // On connections that the extension was never loaded into: each lock first
            // gives the connection the state it keeps, with BFILE_POLICY to show it.
            {"the C locks on fresh connections",
             [root](sqlite3 *) {
                 const char *roots[] = {root.c_str()};
                 Outcome outcome;
                 auto step = [&](const char *what, int rc) {
                     outcome.rc = rc;
                     outcome.text += std::string(what) + "=" + std::to_string(rc) + ": ";
                     return rc == SQLITE_OK;
                 };
                 FreshConnection first, second;
                 if (step("lock_roots", counted([&] {
                              return sqlite3_bfile_lock_roots(first.get(), 1, roots);
                          })) &&
                     step("lock_mappings",
                          counted([&] { return sqlite3_bfile_lock_mappings(first.get()); })) &&
                     step("lock_mappings alone",
                          counted([&] { return sqlite3_bfile_lock_mappings(second.get()); }))) {
                     const Outcome policy = run_sql(first.get(), "SELECT BFILE_POLICY()");
                     step("policy", policy.rc);
                     outcome.text += policy.text;
                 }
                 return outcome;
             },
             true},
            {"the load, BFILE_CREATE_DIRECTORY and BFILE_LIST on a fresh connection",
             [root](sqlite3 *) {
                 FreshConnection fresh, quiet;
                 Outcome outcome;
                 char *err = nullptr;
                 outcome.rc = counted([&] { return bfile::load(fresh.get(), &err); });
                 // A load that failed tells why, when it is asked to.
                 EXPECT_EQ(err != nullptr, outcome.rc != SQLITE_OK) << describe(outcome);
                 sqlite3_free(err);
                 if (outcome.rc == SQLITE_OK) {
                     outcome.rc = counted([&] { return bfile::load(quiet.get(), nullptr); });
                 }
                 if (outcome.rc == SQLITE_OK) {
                     outcome = run_sql(
                         fresh.get(), "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + root +
                                          "'), (SELECT group_concat(name) FROM BFILE_LIST('IMG'))");
                 }
                 return outcome;
             }},
            // A grant that fails allows nothing: neither a function that only reads nor
            // BFILE_LIST serves a view, whichever registration failed.
            {"sqlite3_bfile_allow_in_schema and views on a fresh connection",
             [root](sqlite3 *) {
                 FreshConnection fresh;
                 const std::string views =
                     "SELECT * FROM sizes, (SELECT group_concat(name) FROM names)";
                 uncounted([&] {
                     bfile::load(fresh.get(), nullptr);
                     run_sql(fresh.get(), "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + root + "')");
                     run_sql(fresh.get(), "CREATE VIEW sizes AS SELECT BFILE_SIZE(" +
                                              bfile_name("Kavo.jpg") + ")");
                     return run_sql(fresh.get(), "CREATE VIEW names AS SELECT name FROM "
                                                 "BFILE_LIST('IMG')");
                 });
                 Outcome outcome;
                 outcome.rc = counted([&] { return sqlite3_bfile_allow_in_schema(fresh.get()); });
                 if (outcome.rc == SQLITE_OK) {
                     return run_sql(fresh.get(), views);
                 }
                 uncounted([&] {
                     const char *const refused[] = {"unsafe use of BFILE_SIZE()",
                                                    "unsafe use of virtual table \"BFILE_LIST\""};
                     EXPECT_EQ(run_sql(fresh.get(), "SELECT * FROM sizes").text, refused[0]);
                     EXPECT_EQ(run_sql(fresh.get(), "SELECT * FROM names").text, refused[1]);
                     return 0;
                 });
                 return outcome;
             }},
            // In a UTF-16 database SQLite converts each text it hands over, an argument or
            // the directory read from BFILE_DIRECTORY, and any conversion may fail.
            {"the functions on a UTF-16 database",
             [root](sqlite3 *) {
                 FreshConnection fresh;
                 uncounted([&] {
                     run_sql(fresh.get(), "PRAGMA encoding = 'UTF-16le'");
                     bfile::load(fresh.get(), nullptr);
                     return run_sql(fresh.get(),
                                    "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + root + "')");
                 });
                 return run_sql(fresh.get(),
                                "SELECT BFILE_FULLPATH(" + bfile_name("Kavo.jpg") +
                                    "), (SELECT group_concat(name) FROM BFILE_LIST('IMG'))");
             }},
            {"relative roots and directories under a lock",
             [root](sqlite3 *) {
                 FreshConnection fresh;
                 const std::filesystem::path before = std::filesystem::current_path();
                 uncounted([&] {
                     std::filesystem::current_path(root);
                     return bfile::load(fresh.get(), nullptr);
                 });
                 Outcome outcome = run_sql(
                     fresh.get(), "SELECT BFILE_LOCK_ROOTS('sub'), BFILE_CREATE_DIRECTORY('REL', "
                                  "'sub'), BFILE_SIZE(BFILE_NAME('REL', 'inner.jpg'))");
                 std::filesystem::current_path(before);
                 return outcome;
             }},
        };
        return all;
    }

    bfile_test::ScratchDir dir_, magic_;
    // The bucket of the alias S3, answered in the process: no request leaves it.
    bfile_test::FakeObjectServer objects_;
    sqlite3 *db_ = nullptr;
};

int open_descriptors() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

const int kErrors[] = {EIO, EINTR, ENOMEM, EMFILE, EACCES, ENOSYS, EPERM};

// Tells whether outcome, of a run whose call failed with error, is what the issue of that
// failure may give.
bool acceptable_after_system_failure(const Case &c, const Outcome &outcome, const Outcome &baseline,
                                     int error) {
    if (outcome == baseline) {
        return true;
    }
    if (error == EINTR) {
        return false; // retried
    }
    if (c.alternative != nullptr && c.alternative(outcome, baseline, error)) {
        return true;
    }
    if (outcome.rc == SQLITE_NOMEM) {
        return error == ENOMEM;
    }
    if (c.c_interface) {
        // The calls up to the failing one gave what they gave without the failure.
        const std::size_t last = outcome.text.rfind(' ', outcome.text.size() - 2);
        const std::string before =
            last == std::string::npos ? "" : outcome.text.substr(0, last + 1);
        return outcome.rc == SQLITE_ERROR && baseline.text.compare(0, before.size(), before) == 0;
    }
    return outcome.rc == SQLITE_ERROR &&
           outcome.text.find(std::strerror(error)) != std::string::npos;
}

// Runs c on db with each of its system calls failing in turn with each errno of kErrors,
// and checks each run against the run without a failure. Gives the number of runs.
long fail_each_system_call(const Case &c, sqlite3 *db) {
    // Each run opens and checks /proc afresh, so that its calls fail in turn too.
    bfile::forget_proc_directory();
    seam = Seam();
    seam.recording = true;
    const Outcome baseline = c.run(db);
    seam.recording = false;
    if (baseline.rc != SQLITE_OK && !c.c_interface) {
        ADD_FAILURE() << describe(baseline);
        return 0;
    }
    const std::vector<Call> calls = seam.calls;
    long runs = 0;
    for (std::size_t at = 1; at <= calls.size(); ++at) {
        for (int error : kErrors) {
            SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls.size()) +
                         " (kind " + std::to_string(static_cast<int>(calls[at - 1])) +
                         ") failing with " + std::strerror(error));
            bfile::forget_proc_directory();
            const int descriptors = open_descriptors();
            seam = Seam();
            seam.fail_at = static_cast<long>(at);
            seam.error = error;
            const Outcome outcome = c.run(db);
            seam.fail_at = 0;
            bfile::forget_confinement();
            bfile::forget_proc_directory();
            ++runs;
            EXPECT_TRUE(acceptable_after_system_failure(c, outcome, baseline, error))
                << describe(outcome) << " against " << describe(baseline);
            EXPECT_EQ(open_descriptors(), descriptors);
            EXPECT_EQ(c.run(db), baseline) << "the connection does not work afterwards";
        }
    }
    return runs;
}

TEST_F(FaultInjection, EverySystemCallFailingInTurn) {
    long runs = 0;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        runs += fail_each_system_call(c, db_);
    }
    std::printf("system-call failures: %ld runs\n", runs);
}

// A regular file of a pseudo file system bind-mounted into the listed directory is told
// as one by an open of its own (O_PATH) and fstatfs, and listed as 'other': with each call
// failing in turn, BFILE_LIST gives what it gives without a failure or an error naming the
// cause. The mount is made in a mount namespace of the test process's own, and undone.
TEST_F(FaultInjection, APseudoFileInTheListedDirectory) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "cannot make a mount namespace here: " << std::strerror(errno);
    }
    const std::string version = dir_.path("version");
    dir_.write("version", "");
    ASSERT_EQ(mount("/proc/version", version.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    // A connection of its own, whose alias cache opens the directory in this namespace.
    sqlite3 *db = open_connection();
    for (const Case &c : cases()) {
        if (c.name == "BFILE_LIST") {
            const Outcome listed = c.run(db);
            EXPECT_NE(listed.text.find("|version|other|NULL|0|"), std::string::npos)
                << describe(listed);
            fail_each_system_call(c, db);
        }
    }
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    EXPECT_EQ(umount2(version.c_str(), MNT_DETACH), 0);
}

TEST_F(FaultInjection, EveryAllocationFailingInTurn) {
    long runs = 0;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome baseline = c.run(db_);
        for (Allocator which : {Allocator::Cpp, Allocator::Sqlite, Allocator::Crypto}) {
            SCOPED_TRACE(faults::allocator_name(which));
            for (long nth = 1;; ++nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth));
                fresh_aliases(c);
                const int descriptors = open_descriptors();
                const std::size_t cpp_bytes = faults::cpp_bytes_in_use();
                faults::fail_allocation(which, nth);
                Outcome outcome = c.run(db_);
                const bool reached = faults::disarm_allocation();
                ++runs;
                if (!reached) {
                    EXPECT_EQ(outcome, baseline);
                    break;
                }
                EXPECT_TRUE(outcome == baseline || outcome.rc == SQLITE_NOMEM)
                    << describe(outcome) << " against " << describe(baseline);
                std::string().swap(outcome.text); // the test's own, not the extension's
                EXPECT_EQ(open_descriptors(), descriptors);
                EXPECT_EQ(faults::cpp_bytes_in_use(), cpp_bytes);
                EXPECT_EQ(c.run(db_), baseline) << "the connection does not work afterwards";
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    std::printf("allocation failures: %ld runs\n", runs);
}

// A subdirectory removed after the walk opened it reads as gone: getdents64 answers
// ENOENT, at its first read or at a later one (rmdir needs it empty, so its entries went
// first). It is passed over with its entries, as one removed before the walk reached it.
TEST_F(FaultInjection, ASubdirectoryRemovedWhileItIsReadIsPassedOver) {
    const std::string sql = "SELECT name FROM BFILE_LIST('IMG', 1)";
    ASSERT_EQ(run_sql(db_, sql), (Outcome{SQLITE_OK, "Kavo.jpg|big.jpg|sub|sub/inner.jpg|"}));
    // The walk reads the listed directory up to the read that gives nothing (two reads of
    // so small a directory), then sub the same way.
    const struct {
        const char *label;
        long read; // of the walk's reads, from 1
    } cases[] = {{"sub's first read", 3}, {"sub's last read", 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        seam = Seam();
        seam.only = Call::Getdents;
        seam.fail_at = c.read;
        seam.error = ENOENT;
        const Outcome outcome = run_sql(db_, sql);
        EXPECT_TRUE(seam.fired);
        seam = Seam();
        EXPECT_EQ(outcome, (Outcome{SQLITE_OK, "Kavo.jpg|big.jpg|sub|"})) << describe(outcome);
    }
}

// A subdirectory that was replaced by a file or a link after its directory was read does
// not open as a directory (ENOTDIR, or ELOOP for a link on some kernels): it is passed
// over, as one removed (ENOENT) or that may not be read (EACCES); any other failure to
// open it fails the listing, naming it.
TEST_F(FaultInjection, ASubdirectoryThatNoLongerOpensAsOneIsPassedOver) {
    const std::string sql = "SELECT name FROM BFILE_LIST('IMG', 1)";
    const Outcome whole{SQLITE_OK, "Kavo.jpg|big.jpg|sub|sub/inner.jpg|"};
    // Recorded once IMG is resolved, as it is in the runs that fail. The walk opens sub last.
    ASSERT_EQ(run_sql(db_, sql), whole);
    seam = Seam();
    seam.recording = true;
    ASSERT_EQ(run_sql(db_, sql), whole);
    const long opens = std::count(seam.calls.begin(), seam.calls.end(), Call::Openat);
    ASSERT_GE(opens, 2);
    const std::string passed_over = "Kavo.jpg|big.jpg|sub|";
    const struct {
        int error;
        Outcome outcome;
    } cases[] = {
        {ENOTDIR, {SQLITE_OK, passed_over}},
        {ELOOP, {SQLITE_OK, passed_over}},
        {ENOENT, {SQLITE_OK, passed_over}},
        {EACCES, {SQLITE_OK, passed_over}},
        {EIO,
         {SQLITE_ERROR,
          "BFILE_LIST: cannot open the directory 'sub': " + std::string(strerror(EIO))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(strerror(c.error));
        seam = Seam();
        seam.only = Call::Openat;
        seam.fail_at = opens;
        seam.error = c.error;
        const Outcome outcome = run_sql(db_, sql);
        EXPECT_TRUE(seam.fired);
        seam = Seam();
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
    }
}

// What stands for sqlite3_is_interrupted in InterruptedStatementsStop: the connection
// interrupted, once it was asked about after times.
struct Interrupt {
    sqlite3 *db = nullptr;
    int after = 0;
    int asked = 0;
} interrupt;

int interrupted_after(sqlite3 *db) {
    return db == interrupt.db && ++interrupt.asked > interrupt.after ? 1 : 0;
}

// The long-running functions stop with SQLite's interrupt error once the statement is
// interrupted, as far as the check says (SQLite 3.40 has no sqlite3_is_interrupted, so the
// check here is the test's): at once, or part way. A hash asks before each chunk, so it
// stops having read no more chunks than it was let.
TEST_F(FaultInjection, InterruptedStatementsStop) {
    dir_.write("huge.bin", std::string(4 * bfile::kHashChunkBytes, 'h'));
    const std::string sha256 = "SELECT BFILE_SHA256(" + bfile_name("huge.bin") + ")";
    const struct {
        std::string sql;
        int after; // the checks that say it is not interrupted
        long reads;
    } cases[] = {
        {sha256, 0, 0},
        {sha256, 2, 1}, // let past the open and the first chunk
        {sha256, 4, 3},
        {"SELECT BFILE_CONTENT(" + bfile_name("big.jpg") + ")", 0, 0},
        {"SELECT BFILE_MIME(" + bfile_name("big.jpg") + ")", 0, 0},
        {"SELECT name FROM BFILE_LIST('IMG', 1)", 0, 0},
        {"SELECT name FROM BFILE_LIST('IMG', 1)", 2, 0},
    };
    const Outcome hashed = run_sql(db_, sha256);
    ASSERT_EQ(hashed.rc, SQLITE_OK) << describe(hashed);
    const bfile::InterruptCheck found = bfile::replace_interrupt_check(interrupted_after);
    EXPECT_EQ(found, nullptr); // the SQLite of this test cannot tell
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql + ", after " + std::to_string(c.after));
        interrupt = Interrupt{db_, c.after, 0};
        seam = Seam();
        seam.recording = true;
        const Outcome outcome = run_sql(db_, c.sql);
        seam.recording = false;
        interrupt = Interrupt();
        EXPECT_EQ(outcome, (Outcome{SQLITE_INTERRUPT, "interrupted"})) << describe(outcome);
        EXPECT_EQ(std::count(seam.calls.begin(), seam.calls.end(), Call::Pread), c.reads);
        EXPECT_EQ(run_sql(db_, sha256), hashed) << "the connection does not work afterwards";
    }
    bfile::replace_interrupt_check(found);
}

// Memory that runs out for good while the functions are allowed in schemas meets the
// recovery too, which registers them again as refused: whatever allocation fails first, a
// view never reads a file afterwards (the functions are refused, or gone).
TEST(SchemaGrant, MemoryThatRunsOutForGoodAllowsNothing) {
    for (Allocator which : {Allocator::Cpp, Allocator::Sqlite}) {
        SCOPED_TRACE(faults::allocator_name(which));
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE("allocations from " + std::to_string(nth));
            FreshConnection fresh;
            uncounted([&] {
                bfile::load(fresh.get(), nullptr);
                return run_sql(fresh.get(), "CREATE VIEW sizes AS SELECT BFILE_SIZE(NULL)");
            });
            faults::fail_allocations_from(which, nth);
            const int rc = counted([&] { return sqlite3_bfile_allow_in_schema(fresh.get()); });
            if (!faults::disarm_allocation()) {
                EXPECT_EQ(rc, SQLITE_OK);
                EXPECT_EQ(run_sql(fresh.get(), "SELECT * FROM sizes").rc, SQLITE_OK);
                break;
            }
            EXPECT_EQ(rc, SQLITE_NOMEM);
            const Outcome view =
                uncounted([&] { return run_sql(fresh.get(), "SELECT * FROM sizes"); });
            EXPECT_TRUE(view.text == "unsafe use of BFILE_SIZE()" ||
                        view.text == "no such function: BFILE_SIZE")
                << describe(view);
        }
    }
}

// A virtual table's error whose text SQLite cannot allocate leaves the table with no
// message (the one it had is freed) and gives SQLITE_NOMEM.
TEST(TableError, WithoutMemoryForItsTextGivesNoMemory) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_vtab table{};
    table.zErrMsg = sqlite3_mprintf("an earlier error");
    faults::fail_allocation(Allocator::Sqlite, 1);
    int rc = SQLITE_OK;
    {
        const faults::Counted scope;
        rc = bfile::table_error(&table, db, "BFILE_LIST", "the cause");
    }
    EXPECT_TRUE(faults::disarm_allocation());
    EXPECT_EQ(rc, SQLITE_NOMEM);
    EXPECT_EQ(table.zErrMsg, nullptr);
    EXPECT_EQ(bfile::table_error(&table, db, "BFILE_LIST", "the cause"), SQLITE_ERROR);
    EXPECT_STREQ(table.zErrMsg, "BFILE_LIST: the cause");
    sqlite3_free(table.zErrMsg);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// Arms the seam to fail the first call of kind call (and fail_for in all) with error;
// with 0 the call runs.
void fail_first(Call call, int error, long fail_for = 1) {
    seam = Seam();
    seam.only = call;
    seam.fail_at = 1;
    seam.fail_for = fail_for;
    seam.error = error;
}

// Switches this process over to the walk, as a kernel without openat2 does, with no call
// of the seam failing afterwards.
void switch_to_the_walk() {
    bfile::forget_confinement();
    fail_first(Call::Openat2, ENOSYS);
    bfile::UniqueFd(bfile::open_beneath(AT_FDCWD, ".", O_PATH | O_CLOEXEC));
    seam = Seam();
}

// Runs body in a thread of its own with a mount namespace of its own, where it may mount
// file systems that no other thread sees; what it does counts in this process. Gives what
// body gave, or "skip: ..." when the namespace cannot be made here.
std::string in_own_mount_namespace(const std::function<std::string()> &body) {
    std::string result;
    std::thread([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            result = "skip: cannot have a mount namespace here: " + std::string(strerror(errno));
            return;
        }
        result = body();
    }).join();
    return result;
}

// /proc that cannot be opened now (no descriptor or memory left, an I/O error) is tried
// again at the next reopen; /proc that is missing or forbidden is told for the process.
TEST(ProcDirectory, OnlyWhatLastsIsToldForTheProcess) {
    const struct {
        Call call;
        int error;
        bool lasts;
    } cases[] = {
        {Call::Open, ENOENT, true},  {Call::Open, ENOTDIR, true}, {Call::Open, EACCES, true},
        {Call::Open, EPERM, true},   {Call::Open, EIO, false},    {Call::Open, EMFILE, false},
        {Call::Open, ENOMEM, false}, {Call::Fstatfs, EIO, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.call)) + " failing with " +
                     strerror(c.error));
        bfile::forget_proc_directory();
        const int descriptors = open_descriptors();
        fail_first(c.call, c.error);
        EXPECT_EQ(bfile::proc_directory(), -1);
        EXPECT_TRUE(seam.fired);
        seam = Seam();
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(bfile::proc_directory() >= 0, !c.lasts);
        bfile::forget_proc_directory();
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

// When another thread tells /proc first, its descriptor is the one given and kept, and the
// one opened meanwhile closes.
TEST(ProcDirectory, WhatAnotherThreadToldFirstIsKept) {
    bfile::forget_proc_directory();
    const int descriptors = open_descriptors();
    int first = -2;
    fail_first(Call::Fstatfs, 0);
    seam.meanwhile = [&] { first = bfile::proc_directory(); };
    const int told = bfile::proc_directory();
    seam = Seam();
    EXPECT_GE(first, 0);
    EXPECT_EQ(told, first);
    EXPECT_EQ(bfile::proc_directory(), first);
    EXPECT_EQ(open_descriptors(), descriptors + 1);
    bfile::forget_proc_directory();
}

// A file system at /proc that is not procfs is never reopened through: that is told for
// the process.
TEST(ProcDirectory, AnotherFileSystemAtProcIsNone) {
    bfile::forget_proc_directory();
    const std::string seen = in_own_mount_namespace([] {
        if (mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) {
            return "skip: cannot mount over /proc: " + std::string(strerror(errno));
        }
        const int once = bfile::proc_directory();
        const int again = bfile::proc_directory();
        return std::to_string(once) + " " + std::to_string(again);
    });
    bfile::forget_proc_directory();
    if (seen.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << seen.substr(6);
    }
    EXPECT_EQ(seen, "-1 -1");
}

// openat2 is given up for the walk only when openat2 itself is refused: missing (ENOSYS) or
// forbidden (EPERM) for the directory itself; any other failure of that probe leaves it in
// use. When another thread told first, what it told holds.
TEST(Confinement, TheWalkReplacesOpenat2OnlyWhereItIsRefused) {
    const struct {
        int error;
        bfile::Confinement in_use;
    } cases[] = {{ENOSYS, bfile::Confinement::Walk},
                 {EPERM, bfile::Confinement::Walk},
                 {EIO, bfile::Confinement::Openat2},
                 {ENOMEM, bfile::Confinement::Openat2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(strerror(c.error));
        bfile::forget_confinement();
        fail_first(Call::Openat2, c.error);
        EXPECT_EQ(bfile::confinement_in_use(), c.in_use);
        seam = Seam();
        EXPECT_EQ(bfile::confinement_in_use(), c.in_use);
    }
    bfile::forget_confinement();
    fail_first(Call::Openat2, 0);
    seam.meanwhile = [] {
        // Another thread's open meets a kernel without openat2.
        fail_first(Call::Openat2, ENOSYS);
        bfile::UniqueFd(bfile::open_beneath(AT_FDCWD, ".", O_PATH | O_CLOEXEC));
    };
    EXPECT_EQ(bfile::confinement_in_use(), bfile::Confinement::Walk);
    seam = Seam();
    bfile::forget_confinement();
}

// A lookup that the kernel found racing with a rename or mount (EAGAIN) is tried again,
// eight times in all, and then fails with EAGAIN.
TEST(Confinement, ARacingLookupIsTriedAgainAFewTimes) {
    bfile_test::ScratchDir dir;
    dir.write("file", "x");
    const bfile::UniqueFd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const struct {
        long races;
        bool opens;
    } cases[] = {{1, true}, {7, true}, {8, false}, {20, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.races) + " races");
        bfile::forget_confinement();
        ASSERT_EQ(bfile::confinement_in_use(), bfile::Confinement::Openat2);
        fail_first(Call::Openat2, EAGAIN, c.races);
        seam.recording = true;
        errno = 0;
        const bfile::UniqueFd fd(bfile::open_beneath(at.get(), "file", O_RDONLY | O_CLOEXEC));
        const int error = errno;
        const long tries = static_cast<long>(seam.calls.size());
        seam = Seam();
        EXPECT_EQ(static_cast<bool>(fd), c.opens);
        EXPECT_EQ(tries, std::min(c.races + 1, 8L));
        if (!c.opens) {
            EXPECT_EQ(error, EAGAIN);
        }
    }
    bfile::forget_confinement();
}

// The walk with each of its system calls failing in turn fails with that error, leaving
// no descriptor open; without a failure it opens the file, through "." and empty
// components, whether for reading or O_PATH.
TEST(Confinement, TheWalkFailsWithEachOfItsCallsFailing) {
    bfile_test::ScratchDir dir;
    std::filesystem::create_directory(dir.path("sub"));
    dir.write("sub/inner.jpg", "inner");
    const bfile::UniqueFd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    switch_to_the_walk();
    ASSERT_EQ(bfile::confinement_in_use(), bfile::Confinement::Walk);
    for (int flags : {O_RDONLY | O_CLOEXEC, O_PATH | O_CLOEXEC}) {
        SCOPED_TRACE(flags);
        seam = Seam();
        seam.recording = true;
        bfile::UniqueFd opened(bfile::open_beneath(at.get(), "./sub//inner.jpg", flags));
        const std::vector<Call> calls = seam.calls;
        seam = Seam();
        ASSERT_TRUE(opened);
        struct stat info;
        ASSERT_EQ(::fstat(opened.get(), &info), 0);
        EXPECT_EQ(info.st_size, 5);
        for (std::size_t nth = 1; nth <= calls.size(); ++nth) {
            if (calls[nth - 1] == Call::Close) {
                continue; // a failed close changes nothing
            }
            SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(calls.size()));
            const int descriptors = open_descriptors();
            seam = Seam();
            seam.fail_at = static_cast<long>(nth);
            seam.error = EIO;
            errno = 0;
            const bfile::UniqueFd fd(bfile::open_beneath(at.get(), "./sub//inner.jpg", flags));
            const int error = errno;
            seam = Seam();
            EXPECT_FALSE(fd);
            EXPECT_EQ(error, EIO);
            EXPECT_EQ(open_descriptors(), descriptors);
        }
    }
    bfile::forget_confinement();
}

// With /proc told to be missing, opens name beneath held as it is, which must give
// expected, and again with swap run just before the open by name for reading (the last
// open of the first run). Gives what the second open gave: "opened", or errno's name.
std::string open_swapped(const bfile::Directory &held, const std::string &name,
                         const std::string &expected, const std::function<void()> &swap) {
    bfile::forget_proc_directory();
    fail_first(Call::Open, ENOENT);
    if (bfile::proc_directory() != -1) {
        return "/proc is still there";
    }
    seam = Seam();
    seam.recording = true;
    bfile::UniqueFd fd = bfile::open_regular_beneath(held, name);
    const std::vector<Call> calls = seam.calls;
    seam = Seam();
    std::string bytes(expected.size() + 1, '\0');
    if (!fd ||
        ::pread(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(expected.size()) ||
        bytes.compare(0, expected.size(), expected) != 0) {
        return "not opened as it is";
    }
    const auto last_open = std::find_if(calls.rbegin(), calls.rend(), [](Call call) {
        return call == Call::Openat || call == Call::Openat2;
    });
    seam.fail_at = static_cast<long>(calls.rend() - last_open);
    seam.meanwhile = swap;
    errno = 0;
    fd = bfile::open_regular_beneath(held, name);
    const int error = errno;
    const bool fired = seam.fired;
    seam = Seam();
    bfile::forget_proc_directory();
    return !fired ? "not swapped" : fd ? "opened" : strerrorname_np(error);
}

// Where there is no /proc, a file is opened by its name again, by openat2 or the walk, and
// must be the very file looked up: a FIFO renamed over the name between the lookup and the
// open is not given, and counts as missing.
TEST(ConfinedOpen, WithoutProcAFileOpensByNameAndMustBeTheOneLookedUp) {
    bfile_test::ScratchDir dir;
    std::filesystem::create_directory(dir.path("sub"));
    for (bool walk : {false, true}) {
        for (const char *name : {"file", "sub/file"}) {
            SCOPED_TRACE(std::string(walk ? "walk, " : "openat2, ") + name);
            std::filesystem::remove(dir.path(name));
            dir.write(name, "looked up");
            ASSERT_EQ(mkfifo(dir.path("other").c_str(), 0644), 0);
            bfile::forget_confinement();
            if (walk) {
                switch_to_the_walk();
            }
            const bfile::Directory held(dir.path());
            EXPECT_EQ(
                open_swapped(held, name, "looked up",
                             [&] { std::filesystem::rename(dir.path("other"), dir.path(name)); }),
                "ENOENT");
        }
    }
    bfile::forget_confinement();
}

// Roots of two scopes reach one directory only when fstat can tell that both descriptors
// hold it; when it cannot, the directory cannot be opened (with fstat's error), neither
// reached nor refused.
TEST(LockedRoots, TwoSetsThatCannotBeComparedOpenNothing) {
    bfile_test::ScratchDir dir;
    std::filesystem::create_directory(dir.path("sub"));
    bfile::RootLock process, connection;
    std::string error;
    ASSERT_TRUE(process.lock({dir.path()}, {}, &error)) << error;
    const bfile::RootBounds bounds = {process.current()};
    ASSERT_TRUE(connection.lock({dir.path("sub")}, bounds, &error)) << error;
    for (long nth : {1, 2}) {
        fail_first(Call::Fstat, EIO);
        seam.fail_at = nth;
        const bfile::Placement placed =
            bfile::place_within_bounds(bounds, dir.path("sub"), connection.current().get());
        EXPECT_TRUE(seam.fired);
        seam = Seam();
        EXPECT_EQ(placed.kind, bfile::Placement::Unopenable) << nth;
        EXPECT_EQ(placed.error, EIO);
        EXPECT_FALSE(placed.fd);
    }
}

// A regular file on another file system than its directory (a file bind-mounted there) is
// looked at on its own file system: found when that is no pseudo one; when that cannot be
// told (its open or fstatfs failing), the lookup fails with the cause, a way out refused
// counting as missing. Where there is no /proc, a file of another file system swapped in
// before the open by name is not the file looked up.
TEST(ConfinedOpen, AFileOnAnotherFileSystemIsToldByItsOwn) {
    bfile_test::ScratchDir dir;
    std::filesystem::create_directory(dir.path("mnt"));
    std::filesystem::create_directory(dir.path("held"));
    dir.write("held/file", "");
    const std::string seen = in_own_mount_namespace([&]() -> std::string {
        if (mount("none", dir.path("mnt").c_str(), "tmpfs", 0, "size=16k") != 0) {
            return "skip: cannot mount a tmpfs here: " + std::string(strerror(errno));
        }
        {
            const int fd =
                ::open(dir.path("mnt/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "mounted", 7) != 7) {
                return "cannot write the file";
            }
            ::close(fd);
        }
        if (mount(dir.path("mnt/file").c_str(), dir.path("held/file").c_str(), nullptr, MS_BIND,
                  nullptr) != 0) {
            return "cannot bind the file: " + std::string(strerror(errno));
        }
        const bfile::Directory held(dir.path("held"));
        std::string result;
        const struct {
            const char *label;
            Call call;
            int error; // 0: none
        } cases[] = {{"found", Call::Fstatfs, 0},
                     {"fstatfs failing", Call::Fstatfs, EIO},
                     {"the open failing", Call::Openat2, EIO},
                     {"a way out refused", Call::Openat2, EXDEV}};
        for (const auto &c : cases) {
            struct stat info = {};
            // The held directory's lookup fails, and so does the fresh one's.
            fail_first(c.call, c.error, 2);
            errno = 0;
            const bool found = bfile::stat_regular_beneath(held, "file", &info);
            const int error = errno;
            seam = Seam();
            result += std::string(c.label) + ": " +
                      (found ? std::to_string(info.st_size) : strerrorname_np(error)) + "; ";
        }
        // A FIFO of another file system mounted over a file between its lookup and its
        // open by name is not given either.
        dir.write("held/plain", "plain");
        if (mkfifo(dir.path("mnt/fifo").c_str(), 0644) != 0) {
            return "cannot make a FIFO";
        }
        return result + "swapped: " + open_swapped(held, "plain", "plain", [&] {
                   mount(dir.path("mnt/fifo").c_str(), dir.path("held/plain").c_str(), nullptr,
                         MS_BIND, nullptr);
               });
    });
    if (seen.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << seen.substr(6);
    }
    EXPECT_EQ(seen, "found: 7; fstatfs failing: EIO; the open failing: EIO; a way out refused: "
                    "ENOENT; swapped: ENOENT");
}

// Names in a subfolder, over a table (so that the alias cache is used), with openat2 and
// with the walk: once the subdirectory is kept, each name beneath it costs the calls that a
// name directly in the alias's directory costs. BFILE_SIZE and BFILE_EXISTS make one
// fstatat; BFILE_STATUS, BFILE_OPEN and BFILE_CONTENT look the name up (openat of
// O_PATH, fstat) and open it through /proc, BFILE_CONTENT then reading it whole.
TEST_F(FaultInjection, ANameInASubdirectoryKeptCostsWhatOneComponentCosts) {
    const std::vector<Call> lookup = {Call::Fstatat};
    // The open: the O_PATH look-up, its status, the reopen through /proc, the O_PATH closed.
    const std::vector<Call> status = {Call::Openat, Call::Fstat, Call::Openat, Call::Close,
                                      Call::Close};
    const std::vector<Call> content = {Call::Openat, Call::Fstat, Call::Openat,
                                       Call::Close,  Call::Pread, Call::Close};
    const struct {
        const char *expression;
        const std::vector<Call> &calls;
    } functions[] = {{"BFILE_SIZE(f)", lookup},
                     {"BFILE_EXISTS(f)", lookup},
                     {"BFILE_STATUS(f)", status},
                     {"BFILE_CONTENT(f)", content},
                     {"BFILE_CLOSE(BFILE_OPEN(f))", status}};
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "the walk" : "openat2");
        bfile::forget_confinement();
        if (walk) {
            switch_to_the_walk();
        }
        for (const char *name : {"sub/inner.jpg", "Kavo.jpg"}) {
            SCOPED_TRACE(name);
            clean_up(db_, "DROP TABLE IF EXISTS names");
            clean_up(db_, "CREATE TABLE names(f)");
            clean_up(db_, "INSERT INTO names VALUES(" + bfile_name(name) + "), (" +
                              bfile_name(name) + ")");
            for (const auto &f : functions) {
                SCOPED_TRACE(f.expression);
                const std::string sql = std::string("SELECT ") + f.expression + " FROM names";
                const Outcome warm = run_sql(db_, sql);
                ASSERT_EQ(warm.rc, SQLITE_OK) << warm.text;
                seam = Seam();
                seam.recording = true;
                EXPECT_EQ(run_sql(db_, sql), warm);
                std::vector<Call> expected = f.calls;
                expected.insert(expected.end(), f.calls.begin(), f.calls.end()); // two rows
                EXPECT_EQ(seam.calls, expected);
                seam = Seam();
            }
        }
    }
    bfile::forget_confinement();
}

// A call that runs short of descriptors beneath a subdirectory kept, or while opening one
// to keep, drops the connection's cache and asks once more without it: the row gets its
// value, and the next query resolves its alias anew.
TEST_F(FaultInjection, RunningShortOfDescriptorsDropsTheSubdirectoriesKept) {
    clean_up(db_, "CREATE TABLE names(f)");
    clean_up(db_, "INSERT INTO names VALUES(" + bfile_name("sub/inner.jpg") + ")");
    bfile::forget_confinement();
    const struct {
        const char *label;
        const char *sql;
        bool warm; // the subdirectory kept already
        Call call; // the first of its kind fails with EMFILE
    } cases[] = {
        {"a size beneath it", "SELECT BFILE_SIZE(f) FROM names", true, Call::Fstatat},
        {"a status beneath it", "SELECT BFILE_STATUS(f) FROM names", true, Call::Openat},
        {"a content beneath it", "SELECT BFILE_CONTENT(f) FROM names", true, Call::Openat},
        {"an open beneath it", "SELECT BFILE_CLOSE(BFILE_OPEN(f)) FROM names", true, Call::Openat},
        {"opening through it", "SELECT BFILE_SHA256(f) FROM names", false, Call::Openat2},
        {"keeping it", "SELECT BFILE_SIZE(f) FROM names", false, Call::Openat2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        clean_up(db_, "UPDATE names SET f = f"); // a change empties the cache
        const Outcome expected = run_sql(db_, c.sql);
        if (!c.warm) {
            clean_up(db_, "UPDATE names SET f = f");
        }
        fail_first(c.call, EMFILE);
        const Outcome retried = run_sql(db_, c.sql);
        EXPECT_EQ(retried, expected) << describe(retried);
        EXPECT_TRUE(seam.fired);
        seam = Seam();
        seam.recording = true;
        EXPECT_EQ(run_sql(db_, c.sql), expected);
        EXPECT_EQ(std::count(seam.calls.begin(), seam.calls.end(), Call::Open), 1)
            << "the alias's directory opened again";
        seam = Seam();
    }
}

// The local store decides once what the errno of a failed system call means: a read that
// fails answers with it, and with the system's text for it.
TEST(LocalStoreAnswers, AFailedReadAnswersWhatItsErrorMeans) {
    bfile_test::ScratchDir dir;
    dir.write("f", "bytes");
    const struct {
        int error;
        bfile::Outcome outcome;
    } cases[] = {
        {ENOENT, bfile::Outcome::Missing},       {ENOTDIR, bfile::Outcome::Missing},
        {EXDEV, bfile::Outcome::Missing},        {ELOOP, bfile::Outcome::Missing},
        {ENAMETOOLONG, bfile::Outcome::Missing}, {EACCES, bfile::Outcome::Denied},
        {EPERM, bfile::Outcome::Denied},         {EMFILE, bfile::Outcome::Exhausted},
        {ENFILE, bfile::Outcome::Exhausted},     {ENOMEM, bfile::Outcome::NoMemory},
        {EIO, bfile::Outcome::Failed},           {ESTALE, bfile::Outcome::Failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(strerror(c.error));
        const auto file =
            bfile::local_file(bfile::UniqueFd(::open(dir.path("f").c_str(), O_RDONLY | O_CLOEXEC)));
        char bytes[8];
        std::size_t got = 99;
        fail_first(Call::Pread, c.error);
        const bfile::Answer answer = file->read_at(bytes, sizeof bytes, 0, &got);
        seam = Seam();
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.cause, strerror(c.error));
        EXPECT_EQ(got, 0u);
    }
}

// A file that cannot seek to its end (a pipe here) tells its size by fstat; when that
// fails too, the size is not known and the answer tells why.
TEST(LocalStoreAnswers, AFileThatCannotSeekTellsItsSizeByItsStatus) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const bfile::UniqueFd write_end(ends[1]);
    const auto file = bfile::local_file(bfile::UniqueFd(ends[0]));
    std::int64_t size = -1;
    EXPECT_TRUE(file->size(&size).found());
    EXPECT_EQ(size, 0);
    size = -1;
    fail_first(Call::Fstat, EIO);
    const bfile::Answer answer = file->size(&size);
    EXPECT_TRUE(seam.fired);
    seam = Seam();
    EXPECT_EQ(answer.outcome, bfile::Outcome::Failed);
    EXPECT_EQ(answer.cause, strerror(EIO));
    EXPECT_EQ(size, -1);
}

} // namespace

int bfile::sys::injected_failure(Call call) {
    if (seam.recording) {
        seam.calls.push_back(call);
    }
    if (seam.only && call != *seam.only) {
        return 0;
    }
    ++seam.seen;
    if (seam.fail_at != 0 && seam.seen >= seam.fail_at &&
        seam.seen - seam.fail_at < seam.fail_for) {
        seam.fired = true;
        if (seam.meanwhile) {
            const std::function<void()> meanwhile = std::exchange(seam.meanwhile, nullptr);
            const Seam saved = std::exchange(seam, Seam());
            meanwhile();
            seam = saved;
        }
        return seam.error;
    }
    return 0;
}

int main(int argc, char **argv) {
    faults::install_allocators();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
