// web_server_store_test.cpp - the SQL functions over web folders of a real web server, the
// nginx of tools/nginx_server.sh (CTest's fixture "web_server"), over http and over https
// with its CA: a small tree answers every function; then what only a real server shows (a
// certificate that is not trusted, a file rewritten under a handle, a file it may not
// read, a folder's name, a listing refused, locked roots).
#include "core.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using bfile_test::query_rows;
using Rows = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kNotes = "hello world";
const std::string kNotesSha256 = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
// A space, '+', '%' and UTF-8.
const std::string kOddName = "a b+c%\xc3\xa9.txt";

// Bytes in which no offset repeats another's, more than two read-ahead windows.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string made(size, '\0');
    for (char &c : made) {
        c = static_cast<char>(random());
    }
    return made;
}

const std::string &big_bytes() {
    static const std::string bytes = noise((std::size_t{5} << 19) + 321, 5);
    return bytes;
}

// The KEY=VALUE lines of the server's env file.
std::map<std::string, std::string> server_env() {
    std::map<std::string, std::string> env;
    const char *path = std::getenv("BFILE_WEB_ENV");
    if (path == nullptr) {
        return env;
    }
    std::ifstream lines(path);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            env[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return env;
}

// Writes bytes to path, readable by the server's workers (who run as nobody).
void put(const fs::path &path, const std::string &bytes, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_ = server_env();
        ASSERT_FALSE(env_["BFILE_WEB_TREE"].empty()) << "BFILE_WEB_ENV names no server";
        folder_ = "store-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        root_ = fs::path(env_["BFILE_WEB_TREE"]) / folder_;
        fs::remove_all(root_);
        put(root_ / "notes.txt", kNotes);
        put(root_ / kOddName, "odd");
        put(root_ / "empty.txt", "");
        put(root_ / "big.bin", big_bytes());
        put(root_ / "sub" / "inner.txt", "inner");
        put(root_ / "locked.txt", "secret", 0);
        for (const fs::path &dir : {root_, root_ / "sub"}) {
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        }
        char *error = nullptr;
        ASSERT_EQ(bfile::load(db_.get(), &error), SQLITE_OK) << (error != nullptr ? error : "");
        // The certificate names 127.0.0.1 and localhost: the second https folder is the
        // same server, registered without its CA.
        const std::string https = env_["BFILE_WEB_HTTPS_URL"];
        untrusted_ = "https://localhost:" + https.substr(https.rfind(':') + 1) + folder_;
        ASSERT_EQ(rows("SELECT BFILE_REGISTER_STORE('" + http() +
                       "', '{}'),"
                       " BFILE_REGISTER_STORE('" +
                       https_folder() + "', '{\"ca_file\":\"" + env_["BFILE_WEB_CA_FILE"] +
                       "\"}'), BFILE_REGISTER_STORE('" + untrusted_ +
                       "', '{\"retries\":0}'),"
                       " BFILE_CREATE_DIRECTORY('H', '" +
                       http() + "'), BFILE_CREATE_DIRECTORY('S', '" + https_folder() +
                       "'), BFILE_CREATE_DIRECTORY('U', '" + untrusted_ + "')"),
                  Rows{"NULL|NULL|NULL|NULL|NULL|NULL"});
    }

    void TearDown() override { fs::remove_all(root_); }

    std::string http() { return env_["BFILE_WEB_HTTP_URL"] + folder_; }
    std::string https_folder() { return env_["BFILE_WEB_HTTPS_URL"] + folder_; }
    Rows rows(const std::string &sql) { return query_rows(db_.get(), sql); }

    std::map<std::string, std::string> env_;
    std::string folder_;
    fs::path root_;
    std::string untrusted_;
    bfile_test::Connection db_;
};

// '%' stands for BFILE_NAME(alias, name).
std::string with(const std::string &sql, const std::string &alias, const std::string &name) {
    std::string text = sql;
    const std::string value = "BFILE_NAME('" + alias + "', '" + name + "')";
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
        text.replace(at, 1, value);
        at += value.size();
    }
    return text;
}

TEST_F(WebServerTest, EveryFunctionAnswersOverHttpAndHttps) {
    struct stat notes {};
    ASSERT_EQ(::stat((root_ / "notes.txt").c_str(), &notes), 0);
    // The same big file through the local store, which the web folder's reads must match.
    ASSERT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('L', '" + root_.string() + "')"), Rows{"NULL"});
    const std::string local_big = "BFILE_NAME('L', 'big.bin')";
    const struct {
        std::string name;
        std::string sql;
        std::string result;
    } cases[] = {
        {"notes.txt", "SELECT BFILE_SIZE(%), BFILE_EXISTS(%), BFILE_STATUS(%), BFILE_MTIME(%)",
         "11|1|ok|" + std::to_string(notes.st_mtime)},
        {"notes.txt", "SELECT BFILE_CONTENT(%), BFILE_CONTENT(%, 5, 6), BFILE_SHA256(%)",
         kNotes + "|world|" + kNotesSha256},
        {"notes.txt", "SELECT BFILE_MIME(%), BFILE_FILENAME(%)", "text/plain|notes.txt"},
        {kOddName, "SELECT BFILE_SIZE(%), BFILE_CONTENT(%), BFILE_FILENAME(%)",
         "3|odd|" + kOddName},
        {"sub/inner.txt", "SELECT BFILE_CONTENT(%)", "inner"},
        {"empty.txt", "SELECT BFILE_SIZE(%), length(BFILE_CONTENT(%)), BFILE_STATUS(%)", "0|0|ok"},
        {"big.bin",
         "SELECT BFILE_SIZE(%), BFILE_CONTENT(%) = BFILE_CONTENT(" + local_big +
             "), BFILE_SHA256(%) = BFILE_SHA256(" + local_big + ")",
         std::to_string(big_bytes().size()) + "|1|1"},
        {"big.bin",
         "SELECT BFILE_READ(BFILE_OPEN(%), 7, 1048573) = BFILE_CONTENT(" + local_big +
             ", 7, 1048573)",
         "1"},
        {"missing.txt", "SELECT BFILE_SIZE(%), BFILE_EXISTS(%), BFILE_STATUS(%), BFILE_OPEN(%)",
         "-1|0|missing|0"},
    };
    for (const char *alias : {"H", "S"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(alias) + " " + c.sql);
            EXPECT_EQ(rows(with(c.sql, alias, c.name)), Rows{c.result});
        }
        const std::string base = std::string(alias) == "H" ? http() : https_folder();
        EXPECT_EQ(rows(with("SELECT BFILE_FULLPATH(%)", alias, kOddName)), Rows{base + kOddName});
    }
}

// Without the server's CA, https is refused: nothing is read from a server whose
// certificate no trusted CA signed.
TEST_F(WebServerTest, HttpsWithoutTheCaIsRefused) {
    EXPECT_EQ(rows(with("SELECT BFILE_STATUS(%)", "U", "notes.txt")), Rows{"unreadable"});
    const Rows got = rows(with("SELECT BFILE_CONTENT(%)", "U", "notes.txt"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("BFILE_CONTENT: cannot open 'U/notes.txt': the exchange with the "
                           "store failed: SSL certificate problem",
                           0),
              0u)
        << got[0];
}

// A file rewritten with another size under an open bHdl fails its next read that asks the
// server, rather than giving bytes of the new file.
TEST_F(WebServerTest, AFileRewrittenUnderAHandleFailsItsNextRead) {
    for (const char *alias : {"H", "S"}) {
        SCOPED_TRACE(alias);
        put(root_ / "big.bin", big_bytes());
        ASSERT_EQ(
            rows(with("DROP TABLE IF EXISTS h; CREATE TEMP TABLE h AS SELECT BFILE_OPEN(%) AS b;"
                      "SELECT length(BFILE_READ(b, 10, 0)) FROM h",
                      alias, "big.bin")),
            Rows{"10"});
        put(root_ / "big.bin", noise(big_bytes().size() + 1, 9));
        EXPECT_EQ(rows("SELECT BFILE_READ(b, 10, 2097152) FROM h"),
                  Rows{"BFILE_READ: cannot read '" + std::string(alias) +
                       "/big.bin': the file changed since it was opened"});
        EXPECT_EQ(rows("SELECT BFILE_CLOSE(b) FROM h"), Rows{"NULL"});
    }
}

// What the server may not read, and a folder's name.
TEST_F(WebServerTest, UnreadableFilesAndFoldersAnswerAsTheyShould) {
    for (const char *alias : {"H", "S"}) {
        SCOPED_TRACE(alias);
        const std::string a(alias);
        EXPECT_EQ(rows(with("SELECT BFILE_STATUS(%), BFILE_EXISTS(%)", alias, "locked.txt")),
                  Rows{"unreadable|0"});
        EXPECT_EQ(
            rows(with("SELECT BFILE_CONTENT(%)", alias, "locked.txt")),
            Rows{"BFILE_CONTENT: cannot open '" + a + "/locked.txt': the server answered 403"});
        EXPECT_EQ(rows(with("SELECT BFILE_STATUS(%), BFILE_SIZE(%), BFILE_OPEN(%)", alias, "sub")),
                  Rows{"missing|-1|0"});
        EXPECT_EQ(rows("SELECT * FROM BFILE_LIST('" + a + "')"),
                  Rows{"BFILE_LIST: alias '" + a + "' is a web folder, which cannot be listed"});
    }
}

TEST_F(WebServerTest, LockedRootsTakeWebFolders) {
    EXPECT_EQ(rows("SELECT BFILE_LOCK_ROOTS('" + https_folder() + "')"), Rows{"NULL"});
    EXPECT_EQ(rows(with("SELECT BFILE_STATUS(%)", "H", "notes.txt") + ", " +
                   with("BFILE_STATUS(%)", "S", "notes.txt") + ", " +
                   with("BFILE_STATUS(%)", "U", "notes.txt")),
              Rows{"refused|ok|refused"});
}

} // namespace
