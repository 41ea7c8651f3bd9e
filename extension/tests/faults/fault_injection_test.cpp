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
#include "confine/beneath.h"
#include "confine/proc_reopen.h"
#include "content/content_hash.h"
#include "core.h"
#include "failing_allocators.h"
#include "sql/interruption.h"
#include "sys/system_calls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using bfile::sys::Call;
using faults::Allocator;

// The seam: records the calls of a run, or fails the nth one (of one kind alone, when
// only is set) once.
struct Seam {
    bool recording = false;
    std::vector<Call> calls;
    long fail_at = 0; // from 1; 0: none
    int error = 0;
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
    void SetUp() override {
        dir_.write("Kavo.jpg", bfile_test::picture());
        dir_.write("big.jpg", std::string(100000, 'b') + "end");
        std::filesystem::create_directory(dir_.path("sub"));
        dir_.write("sub/inner.jpg", "inner");
        // A magic database that tells big.jpg by its first bytes.
        magic_.write("my.magic", "0\tstring\tbbbb\tmy format\n!:mime\tapplication/x-my-format\n");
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
                SQLITE_OK) {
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
                 FreshConnection fresh;
                 Outcome outcome;
                 outcome.rc = counted([&] { return bfile::load(fresh.get(), nullptr); });
                 if (outcome.rc == SQLITE_OK) {
                     outcome = run_sql(
                         fresh.get(), "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + root +
                                          "'), (SELECT group_concat(name) FROM BFILE_LIST('IMG'))");
                 }
                 return outcome;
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

TEST_F(FaultInjection, EverySystemCallFailingInTurn) {
    long runs = 0;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // Each run opens and checks /proc afresh, so that its calls fail in turn too.
        bfile::forget_proc_directory();
        seam = Seam();
        seam.recording = true;
        const Outcome baseline = c.run(db_);
        seam.recording = false;
        ASSERT_NE(baseline.rc == SQLITE_OK || c.c_interface, false) << describe(baseline);
        const std::vector<Call> calls = seam.calls;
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
                const Outcome outcome = c.run(db_);
                seam.fail_at = 0;
                bfile::forget_confinement();
                bfile::forget_proc_directory();
                ++runs;
                EXPECT_TRUE(acceptable_after_system_failure(c, outcome, baseline, error))
                    << describe(outcome) << " against " << describe(baseline);
                EXPECT_EQ(open_descriptors(), descriptors);
                EXPECT_EQ(c.run(db_), baseline) << "the connection does not work afterwards";
            }
        }
    }
    std::printf("system-call failures: %ld runs\n", runs);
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

} // namespace

int bfile::sys::injected_failure(Call call) {
    if (seam.recording) {
        seam.calls.push_back(call);
    }
    if (seam.only && call != *seam.only) {
        return 0;
    }
    ++seam.seen;
    if (seam.fail_at != 0 && seam.seen == seam.fail_at) {
        seam.fired = true;
        return seam.error;
    }
    return 0;
}

int main(int argc, char **argv) {
    faults::install_allocators();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
