// confinement_test.cpp - no BFILE reaches outside its alias's directory: names with '..'
// components, absolute, empty, overlong or holding a NUL byte are refused by BFILE_NAME,
// and stored values crafted to carry them are refused by the SQL functions and by
// sqlite3_column_bfile. Symbolic links, a FIFO and a directory inside the alias's
// directory behave as the extension documents, and nothing blocks.
//
// The tree: ROOT/temp (the alias IMG), ROOT/temp_evil (a sibling whose name merely starts
// with the same letters) and ROOT/outside.
#include "base/names.h"
#include "mapped_directory.h"
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

using bfile_test::query;
using robustness::file_bytes;
using robustness::Interface;

const std::string kPhoto = file_bytes(200, 1);
const std::string kInner = file_bytes(300, 2);
const std::string kSecret = file_bytes(100, 3);

class Confinement : public robustness::MappedDirectory {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(map_tree(
            {
                file("temp/Kavo.jpg", kPhoto),
                file("temp/sub/inner.jpg", kInner),
                file("temp_evil/secret.jpg", kSecret),
                file("outside/secret.jpg", kSecret),
                directory("temp/dir"),
                fifo("temp/fifo"),
                symbolic_link("temp/link_in", "Kavo.jpg"),
                symbolic_link("temp/link_sub", "sub"),
                symbolic_link("temp/link_fifo", "fifo"),
                symbolic_link("temp/link_out", "../temp_evil/secret.jpg"),
                symbolic_link("temp/link_absolute", root_.path("outside/secret.jpg")),
            },
            "temp"));
        ASSERT_EQ(db_->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, photo BFILE)"), "");
    }

    // Stores value (bytes) as a new row of t and gives its id.
    int insert(const std::string &value) {
        EXPECT_EQ(db_->exec("INSERT INTO t(photo) VALUES(" + bfile_test::blob_literal(value) + ")"),
                  "");
        return static_cast<int>(sqlite3_last_insert_rowid(db()));
    }
};

// File names that must never be accepted, as bytes.
std::vector<std::string> bad_names(const std::string &root) {
    return {
        "..",
        "../temp_evil/secret.jpg",
        "../temp/Kavo.jpg",
        "sub/../../temp_evil/secret.jpg",
        "sub/..",
        "./../outside/secret.jpg",
        root + "/temp_evil/secret.jpg",
        "/etc/hostname",
        "/",
        "//",
        "",
        std::string("Kavo.jpg\0../temp_evil/secret.jpg", 32),
        std::string("\0", 1),
        std::string(bfile::kMaxNameBytes + 1, 'a'),
    };
}

// Gives the bytes as an SQL text expression (they may hold NUL bytes).
std::string text_sql(const std::string &bytes) {
    return "CAST(" + bfile_test::blob_literal(bytes) + " AS TEXT)";
}

TEST_F(Confinement, BfileNameRefusesEveryNameThatCouldLeadOutside) {
    for (const std::string &name : bad_names(root_.path())) {
        const bfile_test::Outcome made =
            query(db(), "SELECT BFILE_NAME('IMG', " + text_sql(name) + ")");
        EXPECT_EQ(made.rc, SQLITE_ERROR) << text_sql(name);
        EXPECT_EQ(made.error.rfind("BFILE_NAME: ", 0), 0u) << made.error;
    }
    const std::string bad_aliases[] = {"", std::string("I\0MG", 4),
                                       std::string(bfile::kMaxAliasBytes + 1, 'A')};
    for (const std::string &alias : bad_aliases) {
        const bfile_test::Outcome made =
            query(db(), "SELECT BFILE_NAME(" + text_sql(alias) + ", 'Kavo.jpg')");
        EXPECT_EQ(made.rc, SQLITE_ERROR) << text_sql(alias);
    }
}

TEST_F(Confinement, BfileNameKeepsNamesThatOnlyLookAlike) {
    const std::string good[] = {"...",        "..Kavo.jpg",
                                "a..b/c",     "sub//inner.jpg",
                                "./Kavo.jpg", std::string(bfile::kMaxNameBytes, 'a')};
    for (const std::string &name : good) {
        const bfile_test::Outcome made =
            query(db(), "SELECT BFILE_NAME('IMG', " + text_sql(name) + ")");
        EXPECT_EQ(made.rc, SQLITE_ROW) << name.substr(0, 20) << ": " << made.error;
    }
}

TEST_F(Confinement, CraftedStoredValuesAreRefusedByEveryEntryPoint) {
    std::vector<std::string> values;
    for (const std::string &name : bad_names(root_.path())) {
        values.push_back(std::string("BFILE\0IMG\0", 10) + name);
    }
    values.push_back(std::string("BFILE\0\0Kavo.jpg", 15));
    values.push_back(std::string("BFILE\0", 6) + std::string(bfile::kMaxAliasBytes + 1, 'A') +
                     std::string("\0Kavo.jpg", 9));
    for (const std::string &value : values) {
        const int id = insert(value);
        const std::string where = " FROM t WHERE id = " + std::to_string(id);
        SCOPED_TRACE(bfile_test::blob_literal(value).substr(0, 80));
        for (const char *function : {"BFILE_FULLPATH", "BFILE_SIZE", "BFILE_OPEN"}) {
            const bfile_test::Outcome got =
                query(db(), std::string("SELECT ") + function + "(photo)" + where);
            EXPECT_EQ(got.rc, SQLITE_ERROR) << function;
            // The value is named, whatever its bytes, before the reason.
            EXPECT_EQ(got.error.rfind(std::string(function) + ": stored BFILE value '", 0), 0u)
                << got.error;
            EXPECT_NE(got.error.find(" is not valid: "), std::string::npos) << got.error;
        }

        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db(), ("SELECT photo" + where).c_str(), -1, &stmt, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        sqlite3_bfile *file = nullptr;
        EXPECT_EQ(sqlite3_column_bfile(stmt, 0, &file), SQLITE_ERROR);
        EXPECT_EQ(file, nullptr);
        sqlite3_finalize(stmt);
    }
}

class ConfinedFiles : public Confinement, public ::testing::WithParamInterface<Interface> {};

TEST_P(ConfinedFiles, LinksAndSpecialFilesBehaveAsDocumentedAndNeverBlock) {
    // Links that stay inside are followed by openat2 and count as missing in the walk;
    // nothing ever reaches outside.
    const bool openat2 = bfile_test::kernel_opens_beneath();
    const std::string policy = query(db(), "SELECT BFILE_POLICY()").bytes;
    EXPECT_NE(policy.find(openat2 ? "\"confinement\":\"openat2\"" : "\"confinement\":\"walk\""),
              std::string::npos)
        << policy;
    const std::optional<std::string> photo_by_link =
        openat2 ? std::optional<std::string>(kPhoto) : std::nullopt;
    const std::optional<std::string> inner_by_link =
        openat2 ? std::optional<std::string>(kInner) : std::nullopt;
    struct Case {
        const char *name;
        std::optional<std::string> content; // none: counts as missing
    } cases[] = {
        {"Kavo.jpg", kPhoto},       {"sub/inner.jpg", kInner},
        {"link_in", photo_by_link}, {"link_sub/inner.jpg", inner_by_link},
        {"link_out", std::nullopt}, {"link_absolute", std::nullopt},
        {"fifo", std::nullopt},     {"link_fifo", std::nullopt},
        {"dir", std::nullopt},      {"link_sub", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored =
            robustness::stored_value(db(), "'IMG'", std::string("'") + c.name + "'");
        const bfile_test::Outcome size =
            query(db(), "SELECT BFILE_SIZE(" + bfile_test::blob_literal(stored) + ")");
        EXPECT_EQ(size.number, c.content ? static_cast<sqlite3_int64>(c.content->size()) : -1);

        auto reader = robustness::make_reader(GetParam(), db(), stored);
        robustness::expect_reads(*reader, c.content, 64);
    }
}

// What the calls that look a name up without reading it answer for stored: BFILE_SIZE,
// BFILE_EXISTS, BFILE_STATUS, BFILE_MTIME (whether it gives one) and BFILE_CONTENT through
// SQL; sqlite3_bfile_file_exists and sqlite3_bfile_size, each its code and value, through C.
std::string lookup_answers(Interface how, sqlite3 *db, const std::string &stored) {
    if (how == Interface::Sql) {
        const std::string b = bfile_test::blob_literal(stored);
        const std::vector<std::string> rows = bfile_test::query_rows(
            db, "SELECT BFILE_SIZE(" + b + "), BFILE_EXISTS(" + b + "), BFILE_STATUS(" + b +
                    "), BFILE_MTIME(" + b + ") IS NOT NULL, quote(BFILE_CONTENT(" + b + "))");
        return rows.empty() ? std::string("no row") : rows.front();
    }
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT ?1", -1, &stmt, nullptr);
    sqlite3_bind_blob(stmt, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
    sqlite3_bfile *file = nullptr;
    std::string seen = "no row";
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_bfile(stmt, 0, &file) == SQLITE_OK) {
        int exists = -1;
        sqlite3_int64 size = -1;
        const int exists_rc = sqlite3_bfile_file_exists(file, &exists);
        const int size_rc = sqlite3_bfile_size(file, &size);
        seen = "exists " + std::to_string(exists_rc) + " " + std::to_string(exists) + ", size " +
               std::to_string(size_rc) + " " + std::to_string(size);
    }
    sqlite3_bfile_final(file);
    sqlite3_finalize(stmt);
    return seen;
}

// What lookup_answers gives for a regular file of content, or for none that is there.
std::string expected_lookup(Interface how, const std::optional<std::string> &content) {
    const std::string size = content ? std::to_string(content->size()) : "-1";
    if (how == Interface::Sql) {
        return content ? size + "|1|ok|1|" + bfile_test::blob_literal(*content)
                       : "-1|0|missing|0|NULL";
    }
    return content ? "exists 0 1, size 0 " + size : "exists 0 0, size 1 0";
}

// A name ending in '/' (or in "/.") names a directory: a regular file, a FIFO or a link
// reached by it is not there, as the kernel resolves such a name; an empty or "."
// component elsewhere changes nothing. Both mechanisms answer alike, for every call.
TEST_P(ConfinedFiles, ANameEndingInASlashNamesNoFile) {
    const struct {
        const char *name;
        std::optional<std::string> content; // none: counts as missing
    } cases[] = {
        {"Kavo.jpg/", std::nullopt},      {"Kavo.jpg//", std::nullopt},
        {"Kavo.jpg/.", std::nullopt},     {"Kavo.jpg/./", std::nullopt},
        {"sub/inner.jpg/", std::nullopt}, {"./sub//inner.jpg/", std::nullopt},
        {"fifo/", std::nullopt},          {"link_in/", std::nullopt},
        {"dir/", std::nullopt},           {"sub/", std::nullopt},
        {"nope.jpg/", std::nullopt},      {"sub//inner.jpg", kInner},
        {"./sub/./inner.jpg", kInner},    {".//Kavo.jpg", kPhoto},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored =
            robustness::stored_value(db(), "'IMG'", std::string("'") + c.name + "'");
        EXPECT_EQ(lookup_answers(GetParam(), db(), stored), expected_lookup(GetParam(), c.content));
        auto reader = robustness::make_reader(GetParam(), db(), stored);
        robustness::expect_reads(*reader, c.content, 64);
    }
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, ConfinedFiles, robustness::both_interfaces(),
                         robustness::interface_test_name);

} // namespace
