// state_change_guard_test.cpp - the guard that keeps a CHECK constraint from changing the
// connection's state on SQLite before 3.50: which statements count, and a differential
// test that runs generated statement texts against a CHECK that calls a probe.
#include "sql/state_change_guard.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

using namespace bfile;

namespace {

// An SQLite before 3.50, where the guard is on.
constexpr int kOld = 3040001;

// Steps sql on db once, leaving the statement busy while it gives rows.
struct BusyStatement {
    BusyStatement(sqlite3 *db, const char *sql) {
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sql;
    }
    ~BusyStatement() { sqlite3_finalize(stmt); }
    BusyStatement(const BusyStatement &) = delete;
    BusyStatement &operator=(const BusyStatement &) = delete;
    sqlite3_stmt *stmt = nullptr;
};

TEST(StateChangeGuard, StatementsThatCheckADatabaseAreToldByWhatSqliteMadeOfThem) {
    bfile_test::Connection db;
    ASSERT_EQ(db.exec("CREATE TABLE t(x); ATTACH ':memory:' AS evil; CREATE TABLE evil.u(y)"), "");
    struct Case {
        const char *sql;
        bool checks;
    } cases[] = {
        {"PRAGMA integrity_check", true},
        {"pragma QUICK_CHECK", true},
        {" \n\t/* a comment */ -- and a line\n PRAGMA main.integrity_check", true},
        {"PRAGMA \"evil\" . quick_check(u)", true},
        {"PRAGMA 'main'.integrity_check", true},
        {"PRAGMA [evil].[integrity_check] = 10", true},
        {"PRAGMA `quick_check`", true},
        {"PRAGMA/**/evil/**/./**/quick_check", true},
        {";PRAGMA evil.integrity_check", true},
        {" ; ;\n; PRAGMA quick_check", true},
        {"PRAGMA\fquick_check", true},
        {"PRAGMA\r\nintegrity_check \r\n", true},
        {"PRAGMA \v integrity_check", true},
        {"SELECT * FROM pragma_integrity_check", true},
        {"select * from PRAGMA_QUICK_CHECK('t')", true},
        {"SELECT * FROM \"pragma_quick_check\"", true},
        {"WITH x AS (SELECT 1) SELECT * FROM [pragma_integrity_check], x", true},
        // A column of that name counts whatever made it: refusing there is safe.
        {"SELECT 1 AS Integrity_Check", true},
        {"SELECT 1", false},
        {"PRAGMA table_info(t)", false},
        {"PRAGMA main.journal_mode", false},
        {"SELECT * FROM pragma_table_info('t')", false},
        {"SELECT 'integrity_check', \"quick_check\"", false},
        {"-- PRAGMA integrity_check\nSELECT 1", false},
        {"/* pragma_quick_check */ SELECT 1", false},
        {"INSERT INTO t VALUES('PRAGMA integrity_check')", false},
        {"EXPLAIN PRAGMA integrity_check", false},
        {"SELECT 1, 2 AS quick_check", false},
    };
    for (const Case &c : cases) {
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), c.sql, -1, &stmt, nullptr), SQLITE_OK)
            << c.sql << ": " << sqlite3_errmsg(db.get());
        EXPECT_EQ(checks_database(stmt), c.checks) << c.sql;
        sqlite3_finalize(stmt);
    }
}

TEST(StateChangeGuard, WritingAndCheckingStatementsCountBefore350Only) {
    bfile_test::Connection db;
    ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1), (2)"), "");
    EXPECT_FALSE(may_run_check(db.get(), kOld));
    struct Case {
        const char *sql;
        bool may_check;
    } cases[] = {
        {"SELECT x FROM t", false},
        {"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT n FROM c", false},
        {"INSERT INTO t VALUES(3), (4) RETURNING x", true},
        {"UPDATE t SET x = x + 1 RETURNING x", true},
        {"PRAGMA quick_check", true},
        {";PRAGMA main.integrity_check", true},
        {"SELECT * FROM pragma_integrity_check", true},
    };
    for (const Case &c : cases) {
        {
            BusyStatement busy(db.get(), c.sql);
            EXPECT_EQ(may_run_check(db.get(), kOld), c.may_check) << c.sql;
            EXPECT_FALSE(may_run_check(db.get(), kDirectOnlyInChecks)) << c.sql;
            // One that has run to its end, or was reset, runs nothing.
            sqlite3_reset(busy.stmt);
            EXPECT_FALSE(may_run_check(db.get(), kOld)) << c.sql;
        }
    }
}

// What the probe in the CHECK constraint saw.
struct ProbeRecord {
    bool ran = false;    // a CHECK called it
    bool missed = false; // at one of those calls the guard would have let a change through
};

void probe(sqlite3_context *ctx, int, sqlite3_value **) {
    auto *record = static_cast<ProbeRecord *>(sqlite3_user_data(ctx));
    record->ran = true;
    if (!may_run_check(sqlite3_context_db_handle(ctx), kOld)) {
        record->missed = true;
    }
    sqlite3_result_int(ctx, 1);
}

// Statements that run the CHECK of evil.t, one token a word: a word marked '@' is a name,
// which a mutation may quote.
const char *const kForms[] = {
    "PRAGMA @integrity_check",
    "PRAGMA @quick_check",
    "PRAGMA @evil . @integrity_check",
    "PRAGMA @evil . @quick_check ( 5 )",
    "PRAGMA @integrity_check ( @t )",
    "PRAGMA @evil . @integrity_check = 3",
    "SELECT * FROM @pragma_integrity_check",
    "SELECT count ( * ) FROM @pragma_quick_check",
    "SELECT * FROM @pragma_quick_check WHERE @schema = 'evil'",
    "WITH @w AS ( SELECT 1 ) SELECT * FROM @w , @pragma_integrity_check",
    "INSERT INTO @evil . @t VALUES ( 2 )",
    "UPDATE @evil . @t SET @x = @x + 1",
    "REPLACE INTO @evil . @t ( @x ) VALUES ( 3 )",
    "INSERT INTO @evil . @t SELECT 4 RETURNING @x",
    "WITH @c AS ( SELECT 5 AS @v ) INSERT INTO @evil . @t SELECT @v FROM @c",
};

// What SQLite lets stand between two tokens: every whitespace character its tokenizer
// skips (a vertical tab only after another one), and comments.
const char *const kGaps[] = {
    " ",    "\t",        "\n",        "\f", "\r", " \v", "\r\n", "/**/", "/* PRAGMA quick_check */",
    "--\n", "-- x /*\n", " /* -- */ "};

// What may come before the statement: empty statements, comments, another statement.
const char *const kPrefixes[] = {"", ";", " ; ;", ";\n;", "/*a*/;", "-- c\n;", "SELECT 1;", "\v;"};

std::vector<std::string> words_of(const char *form) {
    std::vector<std::string> words;
    std::string word;
    for (const char *c = form;; ++c) {
        if (*c == ' ' || *c == '\0') {
            words.push_back(word);
            word.clear();
            if (*c == '\0') {
                return words;
            }
        } else {
            word += *c;
        }
    }
}

// One spelling of form: each name perhaps quoted, each letter of a keyword or name in
// either case, any gap and prefix. The first spelling is the form as written.
std::string spelling_of(const char *form, std::mt19937 &random, bool plain) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::string sql = plain ? "" : kPrefixes[pick(std::size(kPrefixes))];
    bool first = true;
    for (std::string word : words_of(form)) {
        if (!first) {
            sql += plain ? " " : kGaps[pick(std::size(kGaps))];
        }
        first = false;
        const bool name = word[0] == '@';
        if (name) {
            word.erase(0, 1);
        }
        if (!plain && word[0] != '\'') {
            for (char &c : word) {
                if (pick(2) == 0) {
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
            }
        }
        if (name && !plain) {
            static const char *const kQuotes[][2] = {
                {"", ""}, {"\"", "\""}, {"[", "]"}, {"`", "`"}};
            const auto &quote = kQuotes[pick(std::size(kQuotes))];
            word = quote[0] + word + quote[1];
        }
        sql += word;
    }
    return sql;
}

// The differential test: whenever a generated statement made the CHECK run, the guard must
// have said so at that moment.
TEST(StateChangeGuard, EveryStatementThatRunsACheckIsSeen) {
    bfile_test::Connection db;
    ProbeRecord record;
    ASSERT_EQ(sqlite3_create_function_v2(db.get(), "probe", 1, SQLITE_UTF8, &record, probe, nullptr,
                                         nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(db.exec("ATTACH ':memory:' AS evil; CREATE TABLE evil.t(x CHECK(probe(x)));"
                      "INSERT INTO evil.t VALUES(1)"),
              "");
    std::mt19937 random(20270104);
    std::vector<std::string> missed;
    for (const char *form : kForms) {
        for (int n = 0; n < 200; ++n) {
            const std::string sql = spelling_of(form, random, n == 0);
            record = ProbeRecord{};
            // Each runs in a transaction rolled back after it, so that evil.t stays small.
            ASSERT_EQ(db.exec("BEGIN"), "");
            const std::string error = db.exec(sql);
            ASSERT_EQ(db.exec("ROLLBACK"), "");
            if (n == 0) {
                EXPECT_EQ(error, "") << sql;
                EXPECT_TRUE(record.ran) << "the form runs no CHECK: " << sql;
            }
            if (record.missed) {
                missed.push_back(sql);
            }
        }
    }
    EXPECT_TRUE(missed.empty()) << missed.size() << " statements ran the CHECK unseen, first: "
                                << ::testing::PrintToString(missed.front());
}

} // namespace
