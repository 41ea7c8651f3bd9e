// recipes_test.cpp - runs the recipes of extension/README.md as they are written there,
// through the built libbfile_ext.so, and checks what each gives.
//
// The section "## Recipes" is read from the README itself: its first SQL block sets the
// table up, and each "### " recipe's blocks are run by the test of that title, on the
// folder that the section describes. Every recipe has a test and every test a recipe.
#include "gateway_client.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bfile_test::Connection;
using bfile_test::query_rows;
namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// The SQL blocks of the section "## Recipes": those before its first recipe, and each
// recipe's by its title.
struct RecipeBook {
    std::vector<std::string> setup;
    std::map<std::string, std::vector<std::string>> recipes;
};

RecipeBook read_recipes() {
    std::ifstream in(BFILE_README);
    RecipeBook book;
    std::string line, title, block;
    bool in_section = false, in_block = false;
    while (std::getline(in, line)) {
        if (in_block) {
            if (line == "```") {
                (title.empty() ? book.setup : book.recipes[title]).push_back(block);
                in_block = false;
            } else {
                block += line + '\n';
            }
        } else if (line.rfind("## ", 0) == 0) {
            in_section = line == "## Recipes";
        } else if (in_section && line.rfind("### ", 0) == 0) {
            title = line.substr(4);
            book.recipes[title];
        } else if (in_section && line == "```sql") {
            in_block = true;
            block.clear();
        }
    }
    return book;
}

const RecipeBook &recipe_book() {
    static const RecipeBook book = read_recipes();
    return book;
}

// The titles of the recipes that the tests below run.
const std::set<std::string> kTested = {
    "Import a folder",
    "Rows whose file is gone, and rows whose disk is offline",
    "Files no row refers to",
    "Files changed since they were recorded",
    "Duplicates by content",
    "What kind of file it is",
    "Reading a small file whole",
    "Moving a folder",
    "Moving a folder to a bucket",
    "Reading an untrusted database safely",
    "Reading through handles in one query",
};

TEST(RecipesSection, EveryRecipeHasATestAndSQL) {
    const RecipeBook &book = recipe_book();
    ASSERT_EQ(book.setup.size(), 1u);
    std::set<std::string> titles;
    for (const auto &[title, blocks] : book.recipes) {
        titles.insert(title);
        EXPECT_FALSE(blocks.empty()) << title;
    }
    EXPECT_EQ(titles, kTested);
}

// The folder that the section describes, in a scratch directory that is the current
// directory while the test runs (the recipes name ./photos), and catalog.db with the
// extension loaded and the section's setup run.
class Recipes : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(scratch_.path());
        fs::create_directories("photos/trips");
        scratch_.write("photos/a.jpg", kA);
        scratch_.write("photos/b.jpg", bfile_test::jpeg("the second picture"));
        scratch_.write("photos/d.jpg", "not a photo\n");
        scratch_.write("photos/trips/c.jpg", kA);
        scratch_.write("photos/trips/notes.txt", "notes\n");
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(run(recipe_book().setup.at(0)), Rows{"NULL"});
    }

    void TearDown() override { fs::current_path(old_cwd_); }

    // Runs sql on catalog.db.
    Rows run(const std::string &sql) { return query_rows(db_.get(), sql); }

    // Runs block number `block` of the recipe of this test's name, the endpoint that the
    // reference names (the gateway's default one) replaced by endpoint when one is given.
    Rows recipe(const std::string &title, std::size_t block = 0, const std::string &endpoint = "") {
        const auto found = recipe_book().recipes.find(title);
        if (found == recipe_book().recipes.end() || found->second.size() <= block) {
            ADD_FAILURE() << "no block " << block << " in the recipe \"" << title << "\"";
            return {};
        }
        std::string sql = found->second[block];
        const std::string named = "http://127.0.0.1:7480";
        for (std::size_t at = sql.find(named); !endpoint.empty() && at != std::string::npos;
             at = sql.find(named, at + endpoint.size())) {
            sql.replace(at, named.size(), endpoint);
        }
        return run(sql);
    }

    // Runs the import recipe.
    void import() { ASSERT_EQ(recipe("Import a folder"), Rows{}); }

    const std::string kA = bfile_test::jpeg("the first picture");
    bfile_test::ScratchDir scratch_;
    fs::path old_cwd_;
    Connection db_{scratch_.path("catalog.db")};
};

TEST_F(Recipes, ImportAFolder) {
    import();
    EXPECT_EQ(run("SELECT name, BFILE_FILENAME(photo) = name FROM photos ORDER BY name"),
              (Rows{"a.jpg|1", "b.jpg|1", "d.jpg|1", "trips/c.jpg|1"}));
}

TEST_F(Recipes, RowsWhoseFileIsGoneAndRowsWhoseDiskIsOffline) {
    import();
    fs::remove("photos/b.jpg");
    ASSERT_EQ(run("SELECT BFILE_CREATE_DIRECTORY('USB', './usb');"
                  "INSERT INTO photos(name, photo) VALUES('e.jpg', BFILE_NAME('USB', 'e.jpg'))"),
              Rows{"NULL"});
    EXPECT_EQ(recipe("Rows whose file is gone, and rows whose disk is offline"),
              (Rows{"b.jpg|missing", "e.jpg|offline"}));
}

TEST_F(Recipes, FilesNoRowRefersTo) {
    import();
    scratch_.write("photos/new.jpg", bfile_test::jpeg());
    EXPECT_EQ(recipe("Files no row refers to"), (Rows{"new.jpg", "trips/notes.txt"}));
}

TEST_F(Recipes, FilesChangedSinceTheyWereRecorded) {
    const std::string title = "Files changed since they were recorded";
    import();
    ASSERT_EQ(recipe(title, 0), Rows{});
    EXPECT_EQ(recipe(title, 1), Rows{});
    // a.jpg: other bytes of the same size, its time put back; b.jpg: longer; trips/c.jpg:
    // the same bytes, a later time.
    struct stat before;
    ASSERT_EQ(stat("photos/a.jpg", &before), 0);
    std::string changed = kA;
    changed.back() = '!';
    scratch_.write("photos/a.jpg", changed);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, "photos/a.jpg", times, 0), 0);
    scratch_.write("photos/b.jpg", bfile_test::jpeg("the second picture, retouched"));
    const timespec later[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "photos/trips/c.jpg", later, 0), 0);
    EXPECT_EQ(recipe(title, 1), (Rows{"a.jpg", "b.jpg", "trips/c.jpg"}));
}

TEST_F(Recipes, DuplicatesByContent) {
    import();
    const Rows hash = run("SELECT BFILE_SHA256(photo) FROM photos WHERE name = 'a.jpg'");
    ASSERT_EQ(hash.size(), 1u);
    EXPECT_EQ(recipe("Duplicates by content"), Rows{hash[0] + "|a.jpg, trips/c.jpg"});
}

TEST_F(Recipes, WhatKindOfFileItIs) {
    import();
    EXPECT_EQ(recipe("What kind of file it is"), Rows{"d.jpg|text/plain"});
}

TEST_F(Recipes, ReadingASmallFileWhole) {
    import();
    EXPECT_EQ(recipe("Reading a small file whole"), (Rows{"not a photo\n", "FFD8FF"}));
}

TEST_F(Recipes, MovingAFolder) {
    import();
    fs::create_directory("archive");
    fs::rename("photos", "archive/photos");
    EXPECT_EQ(run("SELECT DISTINCT BFILE_STATUS(photo) FROM photos"), Rows{"offline"});
    EXPECT_EQ(recipe("Moving a folder"), (Rows{"NULL", "ok|4"}));
}

// The folder copied beneath img/ of the bucket photos on CTest's gateway, whose endpoint
// stands for the one the recipe names and whose keys the recipe takes from the
// environment; the folder itself is then removed.
TEST_F(Recipes, MovingAFolderToABucket) {
    const std::optional<bfile_test::GatewayKeys> keys = bfile_test::fixture_gateway_keys();
    ASSERT_TRUE(keys) << "BFILE_GATEWAY_ENV must name the env file of the gateway";
    import();
    const Rows local =
        run("SELECT BFILE_STATUS(photo) AS status, count(*) FROM photos GROUP BY status");
    ASSERT_EQ(local, Rows{"ok|4"});
    bfile_test::GatewayClient client(*keys);
    const long made = client.create_bucket("photos");
    ASSERT_TRUE(made == 200 || made == 409) << made;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator("photos")) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string key = "img/" + entry.path().lexically_relative("photos").string();
            ASSERT_EQ(
                client.put("photos", key, std::string(std::istreambuf_iterator<char>(in), {})), 200)
                << key;
        }
    }
    fs::remove_all("photos");
    setenv("AWS_ACCESS_KEY_ID", keys->key_id.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", keys->secret.c_str(), 1);
    unsetenv("AWS_SESSION_TOKEN");
    EXPECT_EQ(recipe("Moving a folder to a bucket", 0, keys->endpoint),
              (Rows{"NULL", "NULL", local[0]}));
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SECRET_ACCESS_KEY");
}

TEST_F(Recipes, ReadingAnUntrustedDatabaseSafely) {
    {
        Connection make("their.db");
        ASSERT_EQ(make.exec("CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY NOT NULL, "
                            "directory TEXT NOT NULL);"
                            "INSERT INTO BFILE_DIRECTORY VALUES('IMG', './photos'), "
                            "('EVIL', '/etc');"
                            "CREATE VIEW stolen AS "
                            "SELECT BFILE_CONTENT(BFILE_NAME('EVIL', 'passwd')) AS content;"),
                  "");
    }
    Connection theirs("file:their.db?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    ASSERT_EQ(theirs.load(), SQLITE_OK);
    const auto &blocks = recipe_book().recipes.at("Reading an untrusted database safely");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(query_rows(theirs.get(), blocks[0]), Rows{"EVIL|/etc"});
    EXPECT_EQ(query_rows(theirs.get(), "SELECT * FROM stolen"),
              Rows{"unsafe use of BFILE_CONTENT()"});
}

TEST_F(Recipes, ReadingThroughHandlesInOneQuery) {
    import();
    EXPECT_EQ(
        recipe("Reading through handles in one query"),
        (Rows{"a.jpg|FFD8FF|1", "b.jpg|FFD8FF|1", "d.jpg|6E6F74|1", "trips/c.jpg|FFD8FF|1", "0"}));
    // The flattened form the recipe warns about: a file opened for each use of the handle,
    // and the one that was read left open.
    EXPECT_EQ(run("SELECT hex(BFILE_READ(h, 3, 0)), BFILE_CLOSE(h) FROM "
                  "(SELECT BFILE_OPEN(photo) AS h FROM photos WHERE name = 'a.jpg');"
                  "SELECT BFILE_CLOSE_ALL()"),
              (Rows{"FFD8FF|NULL", "1"}));
}

} // namespace
