// writable_roots_test.cpp - where a connection may write files: off until the host names
// writable roots (BFILE_WRITABLE_ROOTS, sqlite3_bfile_writable_roots), each an existing
// directory beneath the locked roots, only ever narrowed, and off for good once called
// with no root; BFILE_POLICY shows them.
//
// The tree: ROOT/w, ROOT/w/sub, ROOT/other, ROOT/w/to_other (a link to ROOT/other).
#include "test_support.h"

#include "bfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class WritableRoots : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_.path("w/sub"));
        fs::create_directory(root_.path("other"));
        fs::create_directory_symlink(root_.path("other"), root_.path("w/to_other"));
        fresh_connection();
    }

    // A new connection with the extension loaded, in place of the last one.
    void fresh_connection() {
        db_ = std::make_unique<bfile_test::Connection>();
        ASSERT_EQ(db_->load(), SQLITE_OK);
    }

    // "ROOT/name", the path of name in the tree.
    std::string at(const std::string &name) const { return root_.path(name); }

    // What a statement of calls gives: "" or its error.
    std::string run(const std::string &calls) { return db_->exec("SELECT " + calls); }

    // BFILE_WRITABLE_ROOTS of the roots named in the tree, or with none.
    std::string writable(const std::vector<std::string> &names) {
        std::string args;
        for (const std::string &name : names) {
            args += (args.empty() ? "'" : ", '") + at(name) + "'";
        }
        return run("BFILE_WRITABLE_ROOTS(" + args + ")");
    }

    // The "writable_roots" member of BFILE_POLICY, as JSON text.
    std::string shown() {
        return bfile_test::query(db_->get(), "SELECT json_extract(BFILE_POLICY(), "
                                             "'$.writable_roots')")
            .bytes;
    }

    bfile_test::ScratchDir root_;
    std::unique_ptr<bfile_test::Connection> db_;
};

// Each sequence of calls on a fresh connection: what the last call gives, and what
// BFILE_POLICY then shows (the tree's root written as {root}).
TEST_F(WritableRoots, OnlyNarrowBeneathTheLockedRootsAndTurnOffForGood) {
    struct Case {
        const char *what;
        std::vector<std::string> locked;               // BFILE_LOCK_ROOTS first, when any
        std::vector<std::vector<std::string>> earlier; // writable roots given before
        std::vector<std::string> last;
        std::string error; // of the last call ("" when it succeeds), {root} for the tree
        std::string policy;
    };
    const std::vector<Case> cases = {
        {"a first root", {}, {}, {"w"}, "", "[\"{root}/w\"]"},
        {"two roots", {}, {}, {"w", "other"}, "", "[\"{root}/w\",\"{root}/other\"]"},
        {"narrowed", {}, {{"w"}}, {"w/sub"}, "", "[\"{root}/w/sub\"]"},
        {"never widened",
         {},
         {{"w/sub"}},
         {"w"},
         "BFILE_WRITABLE_ROOTS: root '{root}/w' is not beneath the writable roots",
         "[\"{root}/w/sub\"]"},
        {"not a directory",
         {},
         {},
         {"nope"},
         "BFILE_WRITABLE_ROOTS: root '{root}/nope' is not an existing directory",
         ""},
        {"beneath the locked roots", {"w"}, {}, {"w/sub"}, "", "[\"{root}/w/sub\"]"},
        {"outside the locked roots",
         {"w"},
         {},
         {"other"},
         "BFILE_WRITABLE_ROOTS: root '{root}/other' is not beneath the locked roots",
         ""},
        {"a link out of the locked roots",
         {"w"},
         {},
         {"w/to_other"},
         "BFILE_WRITABLE_ROOTS: root '{root}/w/to_other' is not beneath the locked roots",
         ""},
        {"one bad root changes nothing",
         {},
         {{"w"}},
         {"w/sub", "other"},
         "BFILE_WRITABLE_ROOTS: root '{root}/other' is not beneath the writable roots",
         "[\"{root}/w\"]"},
        {"no root turns writing off", {}, {{"w"}}, {}, "", "[]"},
        {"off for good",
         {},
         {{}},
         {"w"},
         "BFILE_WRITABLE_ROOTS: writing was turned off for good",
         "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_connection();
        if (!c.locked.empty()) {
            ASSERT_EQ(run("BFILE_LOCK_ROOTS('" + at(c.locked[0]) + "')"), "");
        }
        for (const auto &roots : c.earlier) {
            ASSERT_EQ(writable(roots), "");
        }
        std::string error = c.error, policy = c.policy;
        for (std::string *text : {&error, &policy}) {
            for (std::size_t at_root; (at_root = text->find("{root}")) != std::string::npos;) {
                text->replace(at_root, 6, root_.path());
            }
        }
        EXPECT_EQ(writable(c.last), error);
        EXPECT_EQ(shown(), policy);
    }
}

TEST_F(WritableRoots, ThePolicyShowsThemLastAndNullUntilGiven) {
    const std::string keys =
        "SELECT group_concat(key || ' ' || type, ', ') FROM json_each(BFILE_POLICY())";
    EXPECT_EQ(bfile_test::query(db_->get(), keys).bytes,
              "roots null, process_roots null, confinement text, mappings text, stores array, "
              "schema text, writable_roots null");
    EXPECT_EQ(run("BFILE_WRITABLE_ROOTS(1)"),
              "BFILE_WRITABLE_ROOTS: root must be text (integer 1)");
}

TEST_F(WritableRoots, TheCCallTakesNoRootForOffAndRefusesWhatIsNoRoot) {
    const std::string w = at("w"), sub = at("w/sub");
    const char *roots[] = {w.c_str()};
    const char *missing[] = {nullptr};
    EXPECT_EQ(sqlite3_bfile_writable_roots(db_->get(), -1, roots), SQLITE_ERROR);
    EXPECT_EQ(sqlite3_bfile_writable_roots(db_->get(), 1, nullptr), SQLITE_ERROR);
    EXPECT_EQ(sqlite3_bfile_writable_roots(db_->get(), 1, missing), SQLITE_ERROR);
    EXPECT_EQ(shown(), "");
    ASSERT_EQ(sqlite3_bfile_writable_roots(db_->get(), 1, roots), SQLITE_OK);
    EXPECT_EQ(shown(), "[\"" + w + "\"]");
    const char *narrower[] = {sub.c_str()};
    ASSERT_EQ(sqlite3_bfile_writable_roots(db_->get(), 1, narrower), SQLITE_OK);
    EXPECT_EQ(sqlite3_bfile_writable_roots(db_->get(), 1, roots), SQLITE_ERROR);
    ASSERT_EQ(sqlite3_bfile_writable_roots(db_->get(), 0, nullptr), SQLITE_OK);
    EXPECT_EQ(shown(), "[]");
    EXPECT_EQ(sqlite3_bfile_writable_roots(db_->get(), 1, narrower), SQLITE_ERROR);
}

} // namespace
