// gateway_test.cpp - the SQL functions and the C calls over objects of a real S3 server, the
// Ceph object gateway of tools/ceph_gateway.sh (CTest's fixture "gateway"): one tree as
// objects and as a local directory answers alike; then what only a server shows (keys no
// name reaches, paged listings, wrong keys, an object overwritten under a handle, what a
// hostile database names, locked roots, the ways of giving keys, a server away, and one
// stopping during a run).
#include "core.h"
#include "gateway_client.h"
#include "store/s3/s3_kind.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bfile_test::GatewayClient;
using bfile_test::GatewayKeys;
using bfile_test::query;
using bfile_test::query_rows;
using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Bytes in which no offset repeats another's, three times the read-ahead window and more.
const std::string &big_bytes() {
    static const std::string bytes = [] {
        std::mt19937 random(11);
        std::string made((std::size_t{3} << 20) + 4321, '\0');
        for (char &c : made) {
            c = static_cast<char>(random());
        }
        return made;
    }();
    return bytes;
}

const std::string kNotes = "hello, gateway\n";
const std::string kUtf8 = "\xc3\xbcn\xc3\xaf/\xc3\xa7\xc3\xb8\x64\xc3\xa9.txt";

// The tree beneath the prefix img/ and in the local directory; "sub.d" and "sub-1.txt"
// sort around "sub/" differently as keys and as names.
const std::vector<std::pair<std::string, std::string>> &tree() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"a.jpg", bfile_test::jpeg("gateway")},
        {"notes.txt", kNotes},
        {"big.bin", big_bytes()},
        {"empty.txt", ""},
        {"with space.txt", "spaced\n"},
        {"a+b=c.txt", "plus and equals\n"},
        {"100%.txt", "per cent\n"},
        {kUtf8, "utf-8\n"},
        {"sub/x.txt", "x\n"},
        {"sub/deeper/y.txt", "y\n"},
        {"sub.d", "a file\n"},
        {"sub-1.txt", "dash\n"},
    };
    return files;
}

std::string name_of(const std::string &alias, const std::string &name) {
    return "BFILE_NAME('" + alias + "', '" + name + "')";
}

// call with each '%' replaced by the value of name in alias.
std::string with_name(const std::string &call, const std::string &alias, const std::string &name) {
    const std::string value = name_of(alias, name);
    std::string sql = call;
    // Past each value put in, since a name may hold '%' too.
    for (std::size_t at = sql.find('%'); at != std::string::npos;
         at = sql.find('%', at + value.size())) {
        sql.replace(at, 1, value);
    }
    return sql;
}

std::string text(const char *error) {
    return error != nullptr ? error : "";
}

// Loads the extension into db and registers location at endpoint with settings (JSON
// members after the endpoint); gives "" or the error.
std::string register_store(sqlite3 *db, const std::string &location, const std::string &endpoint,
                           const std::string &settings) {
    char *error = nullptr;
    if (bfile::load(db, &error) != SQLITE_OK) {
        const std::string message = text(error);
        sqlite3_free(error);
        return message;
    }
    const std::string json = R"({"endpoint":")" + endpoint + "\"" + settings + "}";
    bfile::api::register_store(db, location.c_str(), json.c_str(), &error);
    const std::string message = text(error);
    sqlite3_free(error);
    return message;
}

std::string inline_keys(const std::string &key_id, const std::string &secret) {
    return R"(,"access_key_id":")" + key_id + R"(","secret_access_key":")" + secret + "\"";
}

// Reads the whole of bhdl's file piece bytes at a time, as far as the reads succeed; the
// error that ended them goes to *error.
std::string read_in_pieces(sqlite3 *db, sqlite3_int64 bhdl, int piece, std::string *error) {
    std::string bytes;
    for (;;) {
        const bfile_test::Outcome got =
            query(db, "SELECT BFILE_READ(" + std::to_string(bhdl) + ", " + std::to_string(piece) +
                          ", " + std::to_string(bytes.size()) + ")");
        if (got.rc != SQLITE_ROW) {
            *error = got.error;
            return bytes;
        }
        if (got.bytes.empty()) {
            return bytes;
        }
        bytes += got.bytes;
    }
}

// Reads the whole of file through the C interface, piece bytes at a time.
std::string c_read_in_pieces(sqlite3_bfile *file, int piece) {
    std::string bytes;
    std::vector<char> buffer(static_cast<std::size_t>(piece));
    int count = 0;
    while (bfile::api::read(file, buffer.data(), piece, static_cast<sqlite3_int64>(bytes.size()),
                            &count) == SQLITE_OK &&
           count > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

// A port of 127.0.0.1 that is bound but never listens: every connection to it is refused.
class ClosedPort {
  public:
    ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// The objects, in a bucket of this process's own, and the same tree in a local directory.
struct World {
    GatewayKeys keys;
    std::string bucket;
    std::string other_bucket; // registered nowhere, with the same objects
    bfile_test::ScratchDir local;
    std::string failure; // why the world could not be made
};

std::unique_ptr<World> &world() {
    static std::unique_ptr<World> made;
    return made;
}

// Puts the tree into the bucket and the local directory, each local file's time the
// object's Last-Modified; gives what failed.
std::string make_tree(World *w, GatewayClient *client) {
    for (const auto &[name, bytes] : tree()) {
        for (const std::string &bucket : {w->bucket, w->other_bucket}) {
            if (client->put(bucket, "img/" + name, bytes) != 200) {
                return "cannot put img/" + name;
            }
        }
        const std::filesystem::path path = std::filesystem::path(w->local.path()) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        const std::int64_t mtime = client->last_modified(w->bucket, "img/" + name);
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        if (mtime < 0 || utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
            return "cannot give " + name + " its time";
        }
    }
    return "";
}

std::string make_world(World *w) {
    const std::optional<GatewayKeys> keys = bfile_test::fixture_gateway_keys();
    if (!keys) {
        return "no gateway keys: BFILE_GATEWAY_ENV must name the env file of a running "
               "tools/ceph_gateway.sh (CTest's fixture gateway does)";
    }
    w->keys = *keys;
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(std::time(nullptr));
    w->bucket = "bfile-gw-" + unique;
    w->other_bucket = "bfile-other-" + unique;
    GatewayClient client(w->keys);
    for (const std::string &bucket : {w->bucket, w->other_bucket}) {
        if (client.create_bucket(bucket) != 200) {
            return "cannot create the bucket " + bucket + " at " + w->keys.endpoint;
        }
    }
    if (client.put(w->bucket, "img_evil/a.jpg", "evil") != 200 ||
        client.put(w->bucket, "dots/a/./b", "dot", true) != 200) {
        return "cannot put the keys beside the tree";
    }
    return make_tree(w, &client);
}

class GatewayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world() = std::make_unique<World>();
        world()->failure = make_world(world().get());
    }
    static void TearDownTestSuite() { world().reset(); }

    void SetUp() override {
        ASSERT_EQ(world()->failure, "");
        connect(db_.get(), inline_keys(keys().key_id, keys().secret));
    }

    static const GatewayKeys &keys() { return world()->keys; }
    static const std::string &bucket() { return world()->bucket; }
    static std::string s3(const std::string &prefix) { return "s3://" + bucket() + "/" + prefix; }

    // Registers the bucket on db with settings and maps IMG to img/ and LOC to the tree.
    static void connect(sqlite3 *db, const std::string &settings) {
        ASSERT_EQ(register_store(db, s3(""), keys().endpoint, settings), "");
        ASSERT_EQ(query_rows(db, "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + s3("img/") +
                                     "'), BFILE_CREATE_DIRECTORY('LOC', '" + world()->local.path() +
                                     "')"),
                  Rows{"NULL|NULL"});
    }

    Rows rows(const std::string &sql) { return query_rows(db_.get(), sql); }
    sqlite3_int64 open(const std::string &alias, const std::string &name) {
        return query(db_.get(), "SELECT BFILE_OPEN(" + name_of(alias, name) + ")").number;
    }

    bfile_test::Connection db_;
};

TEST_F(GatewayTest, EveryFunctionAnswersForObjectsAsForTheLocalFiles) {
    const char *const calls[] = {
        "BFILE_SIZE(%)",
        "BFILE_EXISTS(%)",
        "BFILE_MTIME(%)",
        "BFILE_STATUS(%)",
        "hex(BFILE_CONTENT(%))",
        "hex(BFILE_CONTENT(%, 5, 3))",
        "length(BFILE_CONTENT(%, 100000, 2000000))",
        "BFILE_SHA256(%)",
        "BFILE_MIME(%)",
        "BFILE_FILENAME(%)",
    };
    std::vector<std::string> names = {"none.txt", "sub", "\xc3\xbcn\xc3\xaf", "sub/none"};
    for (const auto &file : tree()) {
        names.push_back(file.first);
    }
    for (const std::string &name : names) {
        for (const char *call : calls) {
            const Rows local = rows("SELECT " + with_name(call, "LOC", name));
            ASSERT_EQ(local.size(), 1U) << call << " " << name;
            EXPECT_NE(local[0].rfind("BFILE_", 0), 0U) << call << " " << name << ": " << local[0];
            EXPECT_EQ(rows("SELECT " + with_name(call, "IMG", name)), local) << call << " " << name;
        }
    }
    // The comparison holds only if the local answers are right.
    EXPECT_EQ(rows(with_name("SELECT BFILE_STATUS(%), CAST(BFILE_CONTENT(%) AS TEXT)", "IMG",
                             "notes.txt") +
                   ", " + with_name("BFILE_STATUS(%), BFILE_MTIME(%) IS NULL", "IMG", "none.txt")),
              Rows{"ok|" + kNotes + "|missing|1"});
}

TEST_F(GatewayTest, FullPathsAreEachStoresOwn) {
    const struct {
        const char *alias;
        std::string expected;
    } cases[] = {
        {"IMG", s3("img/with space.txt")},
        {"LOC", world()->local.path("with space.txt")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rows("SELECT " + with_name("BFILE_FULLPATH(%)", c.alias, "with space.txt")),
                  Rows{c.expected});
    }
}

TEST_F(GatewayTest, ReadsThroughABhdlGiveTheWholeFile) {
    for (const char *alias : {"IMG", "LOC"}) {
        for (const int piece : {80, 64 * 1024}) {
            const sqlite3_int64 bhdl = open(alias, "big.bin");
            ASSERT_GT(bhdl, 0) << alias;
            std::string error;
            const std::string bytes = read_in_pieces(db_.get(), bhdl, piece, &error);
            EXPECT_EQ(error, "") << alias << " " << piece;
            EXPECT_TRUE(bytes == big_bytes()) << alias << " " << piece << ": " << bytes.size();
            EXPECT_EQ(rows("SELECT BFILE_CLOSE(" + std::to_string(bhdl) + ")"), Rows{"NULL"});
        }
    }
}

TEST_F(GatewayTest, CloseAllEndsEveryHandle) {
    Rows after_close[2];
    int at = 0;
    for (const char *alias : {"IMG", "LOC"}) {
        const sqlite3_int64 first = open(alias, "big.bin"), second = open(alias, "notes.txt");
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        EXPECT_EQ(rows("SELECT BFILE_CLOSE_ALL()"), Rows{"2"}) << alias;
        after_close[at++] = rows("SELECT BFILE_READ(" + std::to_string(second) + ", 80, 0)");
    }
    EXPECT_EQ(after_close[0], after_close[1]);
    EXPECT_NE(after_close[0], Rows{kNotes});
}

TEST_F(GatewayTest, ListingsMatchTheLocalListing) {
    const auto listing = [this](const std::string &alias, const char *recursive) {
        return rows("SELECT name, type, CASE type WHEN 'file' THEN size END, CASE type WHEN "
                    "'file' THEN mtime END, bfile IS BFILE_NAME('" +
                    alias + "', name) FROM BFILE_LIST('" + alias + "', " + recursive + ")");
    };
    for (const int page_keys : {1000, 2}) {
        bfile::s3_store_of(bfile::attach_state(db_.get())->stores().scope_of(bfile::s3_kind()))
            .set_list_page_keys(page_keys);
        bfile::attach_state(db_.get())->aliases().clear();
        for (const char *recursive : {"0", "1"}) {
            const Rows local = listing("LOC", recursive);
            ASSERT_GT(local.size(), 8U);
            EXPECT_EQ(listing("IMG", recursive), local)
                << "recursive " << recursive << ", " << page_keys << " keys a page";
        }
    }
    EXPECT_EQ(rows("SELECT count(*) FROM BFILE_LIST('IMG', 1) WHERE mode IS NOT NULL"), Rows{"0"});
    EXPECT_EQ(rows("SELECT count(*) > 0 FROM BFILE_LIST('LOC', 1) WHERE mode IS NOT NULL"),
              Rows{"1"});
}

TEST_F(GatewayTest, AKeyThatNoNameReachesIsListedWithoutABfile) {
    ASSERT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('DOTS', '" + s3("dots/") + "')"), Rows{"NULL"});
    EXPECT_EQ(rows("SELECT name, type, size, bfile IS NULL FROM BFILE_LIST('DOTS', 1)"),
              (Rows{"a|directory|NULL|1", "a/.|directory|NULL|1", "a/./b|file|3|1"}));
}

// What the C calls give for one file through either alias.
std::string c_calls(sqlite3 *db, const std::string &alias, const std::string &name, int piece) {
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, ("SELECT " + name_of(alias, name)).c_str(), -1, &stmt, nullptr);
    sqlite3_bfile *file = nullptr;
    std::string said;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        said += "column " + std::to_string(bfile::api::column_bfile(stmt, 0, &file));
    }
    sqlite3_finalize(stmt);
    int exists = -1;
    sqlite3_int64 size = -1;
    const int exists_rc = bfile::api::file_exists(file, &exists);
    said += ", exists " + std::to_string(exists_rc) + " " + std::to_string(exists);
    const int size_rc = bfile::api::size(file, &size);
    said += ", size " + std::to_string(size_rc) + " " + std::to_string(size);
    said += ", open " + std::to_string(bfile::api::open(file));
    const std::string bytes = c_read_in_pieces(file, piece);
    said += ", read " + std::to_string(bytes.size()) + (bytes == big_bytes() ? " big" : "");
    said += ", close " + std::to_string(bfile::api::close(file));
    said += ", final " + std::to_string(bfile::api::final(file));
    return said;
}

TEST_F(GatewayTest, TheCCallsAnswerAsForTheLocalFiles) {
    const struct {
        const char *name;
        int piece;
        const char *expected;
    } cases[] = {
        {"big.bin", 80,
         "column 0, exists 0 1, size 0 3150049, open 0, read 3150049 big, close 0, final 0"},
        {"big.bin", 64 * 1024,
         "column 0, exists 0 1, size 0 3150049, open 0, read 3150049 big, close 0, final 0"},
        {"notes.txt", 7, "column 0, exists 0 1, size 0 15, open 0, read 15, close 0, final 0"},
        {"none.txt", 80, "column 0, exists 0 0, size 1 0, open 0, read 0, close 0, final 0"},
    };
    for (const auto &c : cases) {
        const std::string local = c_calls(db_.get(), "LOC", c.name, c.piece);
        EXPECT_EQ(local, c.expected) << c.name;
        EXPECT_EQ(c_calls(db_.get(), "IMG", c.name, c.piece), local) << c.name;
    }
}

TEST_F(GatewayTest, ACHandleOutlivesItsConnection) {
    for (const char *alias : {"IMG", "LOC"}) {
        sqlite3_bfile *file = nullptr;
        {
            bfile_test::Connection gone;
            connect(gone.get(), inline_keys(keys().key_id, keys().secret));
            sqlite3_stmt *stmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(gone.get(),
                                         ("SELECT " + name_of(alias, "big.bin")).c_str(), -1, &stmt,
                                         nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
            ASSERT_EQ(bfile::api::column_bfile(stmt, 0, &file), SQLITE_OK);
            sqlite3_finalize(stmt);
            ASSERT_EQ(gone.close(), SQLITE_OK);
        }
        sqlite3_int64 size = -1;
        EXPECT_EQ(bfile::api::size(file, &size), SQLITE_OK) << alias;
        EXPECT_EQ(size, static_cast<sqlite3_int64>(big_bytes().size())) << alias;
        ASSERT_EQ(bfile::api::open(file), SQLITE_OK) << alias;
        EXPECT_TRUE(c_read_in_pieces(file, 64 * 1024) == big_bytes()) << alias;
        EXPECT_EQ(bfile::api::close(file), SQLITE_OK);
        EXPECT_EQ(bfile::api::final(file), SQLITE_OK);
    }
}

// A handle reads one version: a read after an overwrite that needs the server fails
// rather than mix the bytes of two versions.
TEST_F(GatewayTest, AnObjectOverwrittenUnderAHandleFailsItsNextRead) {
    GatewayClient client(keys());
    ASSERT_EQ(client.put(bucket(), "img/changing.bin", big_bytes()), 200);
    const sqlite3_int64 bhdl = open("IMG", "changing.bin");
    ASSERT_GT(bhdl, 0);
    const std::string read = "SELECT BFILE_READ(" + std::to_string(bhdl) + ", 80, ";
    EXPECT_EQ(query(db_.get(), read + "0)").bytes, big_bytes().substr(0, 80));
    ASSERT_EQ(client.put(bucket(), "img/changing.bin", std::string(big_bytes().size(), 'n')), 200);
    EXPECT_EQ(rows(read + std::to_string(2 << 20) + ")"),
              Rows{"BFILE_READ: cannot read 'IMG/changing.bin': the object changed since it "
                   "was opened"});
}

TEST_F(GatewayTest, WrongKeysNeverReadAnObject) {
    const struct {
        const char *what;
        std::string settings;
    } cases[] = {
        {"a wrong secret", inline_keys(keys().key_id, "not-the-secret")},
        {"an unknown key", inline_keys("NOSUCHACCESSKEY00000", keys().secret)},
    };
    for (const auto &c : cases) {
        bfile_test::Connection other;
        connect(other.get(), c.settings);
        EXPECT_EQ(query_rows(other.get(), with_name("SELECT BFILE_STATUS(%), BFILE_EXISTS(%)",
                                                    "IMG", "notes.txt")),
                  Rows{"unreadable|0"})
            << c.what;
        const bfile_test::Outcome content =
            query(other.get(), with_name("SELECT BFILE_CONTENT(%)", "IMG", "notes.txt"));
        EXPECT_NE(content.rc, SQLITE_ROW) << c.what;
        EXPECT_EQ(content.bytes, "") << c.what;
        EXPECT_EQ(content.error.rfind("BFILE_CONTENT: ", 0), 0U) << c.what << ": " << content.error;
    }
}

// A database names only locations: a bucket that no registration serves is offline even
// though the gateway holds it (no request went there, or it would be 'ok'), and a prefix
// that breaks the rules is not mapped.
TEST_F(GatewayTest, WhatAHostileDatabaseNamesReachesNoObject) {
    const std::string other = "s3://" + world()->other_bucket + "/img/";
    EXPECT_EQ(rows("INSERT INTO BFILE_DIRECTORY(alias, directory) VALUES"
                   " ('OTHER', '" +
                   other + "'), ('UP', '" + s3("img/../img/") +
                   "'),"
                   " ('DOT', '" +
                   s3("./img/") + "'), ('ESC', '" + s3("x/%2e%2e/img/") +
                   "');"
                   "SELECT BFILE_STATUS(BFILE_NAME('OTHER', 'notes.txt')),"
                   " BFILE_STATUS(BFILE_NAME('UP', 'notes.txt')),"
                   " BFILE_STATUS(BFILE_NAME('DOT', 'notes.txt')),"
                   " BFILE_STATUS(BFILE_NAME('ESC', 'notes.txt'))"),
              Rows{"offline|unmapped|unmapped|unmapped"});
    EXPECT_EQ(rows("SELECT count(*) FROM BFILE_LIST('OTHER', 1)"),
              Rows{"BFILE_LIST: cannot list the directory of alias 'OTHER' (" + other +
                   "): no object store is registered for '" + other + "'"});
}

TEST_F(GatewayTest, LockedRootsBoundTheBucket) {
    ASSERT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('EVIL', '" + s3("img_evil/") +
                   "'), BFILE_CREATE_DIRECTORY('SUB', '" + s3("img/sub/") + "')"),
              Rows{"NULL|NULL"});
    const std::string statuses = "SELECT BFILE_STATUS(BFILE_NAME('IMG', 'a.jpg')),"
                                 " BFILE_STATUS(BFILE_NAME('SUB', 'x.txt')),"
                                 " BFILE_STATUS(BFILE_NAME('EVIL', 'a.jpg')),"
                                 " BFILE_STATUS(BFILE_NAME('LOC', 'a.jpg'))";
    ASSERT_EQ(rows(statuses), Rows{"ok|ok|ok|ok"});
    ASSERT_EQ(rows("SELECT BFILE_LOCK_ROOTS('" + s3("img/") + "')"), Rows{"NULL"});
    EXPECT_EQ(rows(statuses), Rows{"ok|ok|refused|refused"});
}

TEST_F(GatewayTest, KeysFromTheEnvironmentAreReadAtEachSigning) {
    const struct {
        const char *secret;
        const char *status;
    } cases[] = {
        {nullptr, "ok"}, // the gateway's own
        {"not-the-secret", "unreadable"},
    };
    bfile_test::Connection env;
    ASSERT_EQ(register_store(env.get(), s3(""), keys().endpoint, ""), "");
    ASSERT_EQ(query_rows(env.get(), "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + s3("img/") + "')"),
              Rows{"NULL"});
    unsetenv("AWS_SESSION_TOKEN");
    for (const auto &c : cases) {
        setenv("AWS_ACCESS_KEY_ID", keys().key_id.c_str(), 1);
        setenv("AWS_SECRET_ACCESS_KEY", c.secret != nullptr ? c.secret : keys().secret.c_str(), 1);
        bfile::attach_state(env.get())->aliases().clear(); // no HEAD answer kept
        EXPECT_EQ(query_rows(env.get(), with_name("SELECT BFILE_STATUS(%)", "IMG", "notes.txt")),
                  Rows{c.status});
    }
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SECRET_ACCESS_KEY");
}

// The answers a credentials callback gives, and what it was asked.
struct KeyGiver {
    std::string key_id;
    std::string secret;
    std::vector<int> asked; // each call's bRefresh
};

int give_keys(void *arg, int refresh, char **key_id, char **secret, char **token) {
    auto *giver = static_cast<KeyGiver *>(arg);
    giver->asked.push_back(refresh);
    *key_id = sqlite3_mprintf("%s", giver->key_id.c_str());
    *secret = sqlite3_mprintf("%s", giver->secret.c_str());
    *token = nullptr;
    return SQLITE_OK;
}

// The gateway cannot expire a token, so the refresh is not seen here: the callback is asked
// at the first request, and what it gives is what signs.
TEST_F(GatewayTest, TheCredentialsCallbackIsAskedAtFirstUse) {
    const struct {
        const char *secret;
        const char *answer;
    } cases[] = {
        {nullptr, "ok|1"},
        {"not-the-secret", "unreadable|0"},
    };
    for (const auto &c : cases) {
        KeyGiver giver{keys().key_id, c.secret != nullptr ? c.secret : keys().secret, {}};
        bfile_test::Connection other;
        connect(other.get(), R"(,"credentials":"none")");
        ASSERT_EQ(
            bfile::api::store_credentials(other.get(), s3("").c_str(), give_keys, &giver, nullptr),
            SQLITE_OK);
        EXPECT_TRUE(giver.asked.empty());
        EXPECT_EQ(query_rows(other.get(), with_name("SELECT BFILE_STATUS(%), BFILE_EXISTS(%)",
                                                    "IMG", "notes.txt")),
                  Rows{c.answer});
        ASSERT_FALSE(giver.asked.empty());
        EXPECT_EQ(giver.asked[0], 0);
    }
}

// A location registered at a port where nothing listens is offline at once, while the
// rest of the bucket, served by the gateway, still answers.
TEST_F(GatewayTest, AServerThatIsNotThereIsOfflineQuickly) {
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    char *error = nullptr;
    const std::string settings =
        "{\"endpoint\":\"http://127.0.0.1:" + std::to_string(closed.port()) +
        R"(","credentials":"none","connect_timeout_ms":200,"retries":1})";
    ASSERT_EQ(
        bfile::api::register_store(db_.get(), s3("img/sub/").c_str(), settings.c_str(), &error),
        SQLITE_OK)
        << text(error);
    ASSERT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('SUB', '" + s3("img/sub/") + "')"), Rows{"NULL"});
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(
        rows("SELECT BFILE_STATUS(BFILE_NAME('SUB', 'x.txt')), BFILE_STATUS(BFILE_NAME('SUB', "
             "'deeper/y.txt')), BFILE_STATUS(BFILE_NAME('IMG', 'notes.txt'))"),
        Rows{"offline|offline|ok"});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A gateway of the test's own (tools/ceph_gateway.sh, its DIR in BFILE_GATEWAY_STOPPED_DIR
// and its ports in the environment), stopped while a handle reads from it.
class GatewayStopped : public ::testing::Test {
  protected:
    void TearDown() override { gateway("stop"); }
    static int gateway(const char *command) {
        const char *script = std::getenv("BFILE_GATEWAY_SCRIPT");
        const char *dir = std::getenv("BFILE_GATEWAY_STOPPED_DIR");
        if (script == nullptr || dir == nullptr) {
            return -1;
        }
        return std::system((std::string(script) + " " + command + " '" + dir + "'").c_str());
    }
};

TEST_F(GatewayStopped, ReadsAreOfflineOnceTheGatewayStops) {
    ASSERT_EQ(gateway("start"), 0)
        << "BFILE_GATEWAY_SCRIPT and BFILE_GATEWAY_STOPPED_DIR must be set";
    const std::optional<GatewayKeys> keys = bfile_test::read_gateway_keys(
        std::string(std::getenv("BFILE_GATEWAY_STOPPED_DIR")) + "/env");
    ASSERT_TRUE(keys);
    {
        GatewayClient client(*keys);
        ASSERT_EQ(client.create_bucket("stopping"), 200);
        ASSERT_EQ(client.put("stopping", "big.bin", big_bytes()), 200);
    }
    bfile_test::Connection db;
    ASSERT_EQ(
        register_store(db.get(), "s3://stopping/", keys->endpoint,
                       inline_keys(keys->key_id, keys->secret) +
                           R"(,"connect_timeout_ms":200,"request_timeout_ms":2000,"retries":1)"),
        "");
    ASSERT_EQ(query_rows(db.get(), "SELECT BFILE_CREATE_DIRECTORY('S', 's3://stopping/')"),
              Rows{"NULL"});
    const sqlite3_int64 bhdl =
        query(db.get(), "SELECT BFILE_OPEN(BFILE_NAME('S', 'big.bin'))").number;
    ASSERT_GT(bhdl, 0);
    const std::string read = "SELECT BFILE_READ(" + std::to_string(bhdl) + ", 80, ";
    EXPECT_EQ(query(db.get(), read + "0)").bytes, big_bytes().substr(0, 80));
    ASSERT_EQ(gateway("stop"), 0);
    const Clock::time_point start = Clock::now();
    const bfile_test::Outcome later = query(db.get(), read + std::to_string(2 << 20) + ")");
    EXPECT_NE(later.rc, SQLITE_ROW);
    EXPECT_EQ(later.error.rfind("BFILE_READ: ", 0), 0U) << later.error;
    bfile::attach_state(db.get())->aliases().clear(); // no HEAD answer kept
    EXPECT_EQ(query_rows(db.get(), "SELECT BFILE_STATUS(BFILE_NAME('S', 'big.bin'))"),
              Rows{"offline"});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

} // namespace
