// gateway_test.cpp - the SQL functions and the C calls over objects of a real S3 server, the
// Ceph object gateway of tools/ceph_gateway.sh (CTest's fixture "gateway"): what only a
// server shows (wrong keys, what a hostile database names, locked roots, the ways of
// giving keys, a server away, and one stopping during a run). What every kind of store
// answers alike, the gateway too, is store_conformance_test.cpp's.
#include "closed_port.h"
#include "core.h"
#include "gateway_client.h"
#include "store_tree.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using bfile_test::big_bytes;
using bfile_test::GatewayClient;
using bfile_test::GatewayKeys;
using bfile_test::query;
using bfile_test::query_rows;
using bfile_test::with_name;
using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

std::string text(const char *error) {
    return error != nullptr ? error : "";
}

// Loads the extension into db and registers location at endpoint with settings (JSON
// members after the endpoint); gives "" or the error.
std::string register_store(sqlite3 *db, const std::string &location, const std::string &endpoint,
                           const std::string &settings) {
    char *error = nullptr;
    if (bfile::load(db, &error) != SQLITE_OK) {
        // The message is copied before sqlite3_free, since the string belongs to SQLite's
        // allocator.
        const std::string message = text(error);
        sqlite3_free(error);
        return message;
    }
    // settings is pasted in straight after the endpoint, so it must be empty or begin with a
    // comma: ,"credentials":"none" makes {"endpoint":"...","credentials":"none"}.
    const std::string json = R"({"endpoint":")" + endpoint + "\"" + settings + "}";
    // The outcome is told by error: while it stays null, text makes it "", which is what the
    // callers assert.
    bfile::api::register_store(db, location.c_str(), json.c_str(), &error);
    const std::string message = text(error);
    sqlite3_free(error);
    return message;
}

// Begins with the comma that register_store needs, and leaves the closing brace to it. The values
// are not escaped for JSON.
std::string inline_keys(const std::string &key_id, const std::string &secret) {
    return R"(,"access_key_id":")" + key_id + R"(","secret_access_key":")" + secret + "\"";
}

// The objects, in a bucket of this process's own, and the same tree in a local directory.
struct World {
    GatewayKeys keys;
    std::string bucket;
    std::string other_bucket; // registered nowhere, with the same objects
    bfile_test::ScratchDir local;
    // Empty once make_world has succeeded; SetUp asserts that before each test.
    std::string failure; // why the world could not be made
};

// Holds the one World that the suite's static hooks and its tests share. It is null before
// SetUpTestSuite and again after TearDownTestSuite, so keys(), bucket() and s3() may be used only
// in between.
std::unique_ptr<World> &world() {
    static std::unique_ptr<World> made;
    return made;
}

// Puts the tree into the buckets and the local directory; gives what failed.
std::string make_tree(World *w, GatewayClient *client) {
    for (const auto &[name, bytes] : bfile_test::tree()) {
        for (const std::string &bucket : {w->bucket, w->other_bucket}) {
            if (client->put(bucket, "img/" + name, bytes) != 200) {
                return "cannot put img/" + name;
            }
        }
        const std::filesystem::path path = std::filesystem::path(w->local.path()) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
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
    if (client.put(w->bucket, "img_evil/a.jpg", "evil") != 200) {
        return "cannot put the key beside the tree";
    }
    return make_tree(w, &client);
}

class GatewayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The failure is kept rather than asserted here, so that SetUp reports it in each test and
        // the test body does not run.
        world() = std::make_unique<World>();
        world()->failure = make_world(world().get());
    }
    static void TearDownTestSuite() { world().reset(); }

    // googletest makes a new fixture object for each test, so db_ is a new connection each time;
    // the buckets and the local tree are what the tests share.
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

    bfile_test::Connection db_;
};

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
        // Registering and mapping succeed even with wrong keys, as connect asserts; the keys are
        // put to the test by the first request that the calls below make.
        connect(other.get(), c.settings);
        EXPECT_EQ(query_rows(other.get(), with_name("SELECT BFILE_STATUS(%), BFILE_EXISTS(%)",
                                                    "IMG", "notes.txt")),
                  Rows{"unreadable|0"})
            << c.what;
        // Read through query and not query_rows, to see the result code, the bytes and the error
        // apart: the call must fail, and must give no bytes with it.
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
    // The same keys made this bucket and the same objects are in it, so neither a missing right
    // nor a missing key could explain the answer "offline".
    const std::string other = "s3://" + world()->other_bucket + "/img/";
    // The rows are inserted straight into BFILE_DIRECTORY, past BFILE_CREATE_DIRECTORY, as a
    // stored database could bring them. UP and DOT carry plain dot segments, ESC the same in
    // percent-encoded form.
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
    // Listing the unregistered location gives an error and not an empty listing, so nobody takes
    // it for an empty directory.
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
    // With each alias answering "ok" before the lock, the refusals after it can come only from the
    // lock.
    ASSERT_EQ(rows(statuses), Rows{"ok|ok|ok|ok"});
    ASSERT_EQ(rows("SELECT BFILE_LOCK_ROOTS('" + s3("img/") + "')"), Rows{"NULL"});
    // SUB lies beneath the locked root and stays open. EVIL shares the letters "img" but not the
    // slash, so the root must be matched with its slash; LOC shows that the lock shuts out local
    // directories too.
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
    // Empty settings leave an endpoint without keys, so the keys have to come from the
    // environment.
    ASSERT_EQ(register_store(env.get(), s3(""), keys().endpoint, ""), "");
    ASSERT_EQ(query_rows(env.get(), "SELECT BFILE_CREATE_DIRECTORY('IMG', '" + s3("img/") + "')"),
              Rows{"NULL"});
    // A session token left over from the caller's environment could be signed along with this key
    // pair, to which it does not belong.
    unsetenv("AWS_SESSION_TOKEN");
    // Both rounds use the one connection registered above. The right secret comes first: if it
    // were kept after its first use, the second round would still say "ok".
    for (const auto &c : cases) {
        setenv("AWS_ACCESS_KEY_ID", keys().key_id.c_str(), 1);
        setenv("AWS_SECRET_ACCESS_KEY", c.secret != nullptr ? c.secret : keys().secret.c_str(), 1);
        bfile::attach_state(env.get())->aliases().clear(); // no HEAD answer kept
        EXPECT_EQ(query_rows(env.get(), with_name("SELECT BFILE_STATUS(%)", "IMG", "notes.txt")),
                  Rows{c.status});
    }
    // The environment belongs to the process, so the keys are removed lest a later test find them
    // there.
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SECRET_ACCESS_KEY");
}

// The answers a credentials callback gives, and what it was asked.
struct KeyGiver {
    std::string key_id;
    std::string secret;
    std::vector<int> asked; // each call's bRefresh
};

// arg is the KeyGiver that was handed to store_credentials. The strings come from sqlite3_mprintf,
// so they are copies that outlive this call and are freed by SQLite's allocator; a null token
// means there is none.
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
        // Declared before the connection, so it is destroyed after it; the connection holds a
        // pointer to it for as long as the callback is registered.
        KeyGiver giver{keys().key_id, c.secret != nullptr ? c.secret : keys().secret, {}};
        bfile_test::Connection other;
        connect(other.get(), R"(,"credentials":"none")");
        ASSERT_EQ(
            bfile::api::store_credentials(other.get(), s3("").c_str(), give_keys, &giver, nullptr),
            SQLITE_OK);
        // Registering the callback must not call it: this is checked before the first query makes
        // a request.
        EXPECT_TRUE(giver.asked.empty());
        EXPECT_EQ(query_rows(other.get(), with_name("SELECT BFILE_STATUS(%), BFILE_EXISTS(%)",
                                                    "IMG", "notes.txt")),
                  Rows{c.answer});
        // Must stop the test when empty, as the next line takes element 0. Just the first call is
        // pinned, with refresh 0; a wrong secret may lead to further ones.
        ASSERT_FALSE(giver.asked.empty());
        EXPECT_EQ(giver.asked[0], 0);
    }
}

// A location registered at a port where nothing listens is offline at once, while the
// rest of the bucket, served by the gateway, still answers.
TEST_F(GatewayTest, AServerThatIsNotThereIsOfflineQuickly) {
    bfile_test::ClosedPort closed;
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
    // Runs even when an assertion ended the test early, so no gateway is left behind. After a full
    // run the gateway has been stopped already, and the result of this second stop is ignored.
    void TearDown() override { gateway("stop"); }
    static int gateway(const char *command) {
        const char *script = std::getenv("BFILE_GATEWAY_SCRIPT");
        const char *dir = std::getenv("BFILE_GATEWAY_STOPPED_DIR");
        if (script == nullptr || dir == nullptr) {
            // Not 0, so a missing variable fails the same ASSERT_EQ as a script that fails, and
            // nothing is run.
            return -1;
        }
        return std::system((std::string(script) + " " + command + " '" + dir + "'").c_str());
    }
};

TEST_F(GatewayStopped, ReadsAreOfflineOnceTheGatewayStops) {
    ASSERT_EQ(gateway("start"), 0)
        << "BFILE_GATEWAY_SCRIPT and BFILE_GATEWAY_STOPPED_DIR must be set";
    // getenv cannot be null here: gateway("start") gave 0, which it does only with both variables
    // set. The env file is read after the start, which writes it.
    const std::optional<GatewayKeys> keys = bfile_test::read_gateway_keys(
        std::string(std::getenv("BFILE_GATEWAY_STOPPED_DIR")) + "/env");
    ASSERT_TRUE(keys);
    {
        // The block ends the client, and with it its connection, before the gateway is stopped.
        GatewayClient client(*keys);
        // The bucket's name is the same in each run, and 200 is demanded, so the gateway must not
        // hold it yet when it starts.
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
    // Must succeed while the gateway runs: it proves that the handle works, so that the failure
    // below is due to the stop.
    EXPECT_EQ(query(db.get(), read + "0)").bytes, big_bytes().substr(0, 80));
    ASSERT_EQ(gateway("stop"), 0);
    const Clock::time_point start = Clock::now();
    // Again two mebibytes in, beyond the read-ahead of the first read, so the bytes cannot come
    // from memory and the request meets a stopped server.
    const bfile_test::Outcome later = query(db.get(), read + std::to_string(2 << 20) + ")");
    EXPECT_NE(later.rc, SQLITE_ROW);
    EXPECT_EQ(later.error.rfind("BFILE_READ: ", 0), 0U) << later.error;
    bfile::attach_state(db.get())->aliases().clear(); // no HEAD answer kept
    EXPECT_EQ(query_rows(db.get(), "SELECT BFILE_STATUS(BFILE_NAME('S', 'big.bin'))"),
              Rows{"offline"});
    // Covers the failed read and the status together. It is wide beside the 200 ms and 2000 ms
    // timeouts registered above, but would catch a call that waits without end or ignores them.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

} // namespace
