// store_registration_test.cpp - registering an object store through libbfile_ext.so:
// sqlite3_bfile_register_store taking or refusing every setting with its reason, its
// arguments and message, the connection's and the process's registrations and locks;
// sqlite3_bfile_store_credentials handing pArg to xDestroy once, also when it fails; a
// credentials callback that gives no keys; and BFILE_REGISTER_STORE's arguments. Nothing
// here reaches a server: a registration sends nothing, and a request whose callback gives
// no keys is never made.
#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bfile_test::Connection;
using bfile_test::query;

// Ports and host are spelled out again in kSettings and with_endpoint, because a raw string cannot
// splice this constant in. A change here must be repeated there, or the expected policy entries no
// longer match what was registered.
constexpr char kEndpoint[] = "http://127.0.0.1:9";
// Says "none" on purpose: a registration that gives only an endpoint shows "environment", so
// "none" in the policy proves that this very registration stands, and that no callback was
// attached to it.
constexpr char kSettings[] = R"({"endpoint":"http://127.0.0.1:9","credentials":"none"})";

// The "stores" member of db's BFILE_POLICY, as JSON text.
std::string stores(sqlite3 *db) {
    // json_extract gives an array back as compact JSON text, so the tests compare whole strings.
    // The order of the entries and of the members inside an entry therefore counts, as does the
    // absence of spaces.
    return query(db, "SELECT json_extract(BFILE_POLICY(), '$.stores')").bytes;
}

// The policy's entry of one store.
std::string store(const std::string &location, const std::string &endpoint,
                  const std::string &region, const std::string &credentials,
                  const std::string &max_list_entries = "1000000",
                  const std::string &max_object_size = "5497558138880") {
    // The pieces are joined without JSON escaping, so no argument may hold a quote or a backslash.
    // The two limits are passed as text but placed without quotes, since the policy shows them as
    // numbers.
    return R"({"location":")" + location + R"(","endpoint":")" + endpoint + R"(","region":")" +
           region + R"(","credentials":")" + credentials + R"(","max_list_entries":)" +
           max_list_entries + R"(,"max_object_size":)" + max_object_size + "}";
}

// What sqlite3_bfile_register_store gave: its code and its message ("" for none, which
// it must give on success).
struct Registered {
    int rc;
    std::string message;
};

// Makes the call with a message pointer that already points somewhere, then copies the result into
// a std::string so that callers have nothing to free.
Registered register_store(sqlite3 *db, const char *location, const char *settings) {
    // Not null beforehand, so that the call must set it.
    char left_over[] = "left over";
    char *message = left_over;
    const int rc = sqlite3_bfile_register_store(db, location, settings, &message);
    // Compares the pointers, not the texts: if it is unchanged, the call never wrote it. The text
    // "left over" equals no expected message, so the test fails, and the early return keeps this
    // stack array away from sqlite3_free.
    if (message == left_over) {
        return {rc, left_over};
    }
    // A null message becomes "", which is what the tests compare with after a success. The copy
    // has to be made before the free below.
    Registered got{rc, message != nullptr ? message : ""};
    // sqlite3_free does nothing on null, so the success path needs no test of its own.
    sqlite3_free(message);
    return got;
}

// Puts the C function's name before a reason, as its refusals carry it. The SQL function's type
// errors start with BFILE_REGISTER_STORE instead and are written out in full in their own test.
std::string failed(const std::string &why) {
    return "sqlite3_bfile_register_store: " + why;
}

// Each setting, taken (store: the policy's entry for s3://photos/) or refused (error).
struct SettingsCase {
    // Handed over through c_str(), so a text here must not hold a NUL character: the call would
    // see only what stands before it.
    std::string settings;
    std::string store; // "" when refused
    // This member alone decides which branch the loop takes, so a case fills exactly one of store
    // and error. For a refusal, store is not read.
    std::string error; // "" when taken
};

std::string with_endpoint(const std::string &members) {
    return std::string(R"({"endpoint":"http://127.0.0.1:9",)") + members + "}";
}

// Settings with the endpoint as their only member, so the other settings take their defaults. The
// url goes in unescaped.
std::string endpoint_of(const std::string &url) {
    return R"({"endpoint":")" + url + R"("})";
}

// The common shape of the refusals about one setting's value: must_be("access_key_id", "a text")
// gives "the setting 'access_key_id' must be a text".
std::string must_be(const std::string &key, const std::string &what) {
    return "the setting '" + key + "' must be " + what;
}

// One reason covers a wrong scheme, a missing host, a path, a bad port and a value that is not
// text. A missing endpoint has a different reason, "the setting 'endpoint' is required".
const std::string kNotEndpoint = must_be("endpoint", "http://host[:port] or https://host[:port]");
const std::string kNotRegion =
    must_be("region", "a region name of lower-case letters, digits and '-'");
// The match is exact in case: "virtual" is taken and "Virtual" refused.
const std::string kNotAddressing = must_be("addressing", R"("path" or "virtual")");
// The policy can also show "inline" and "callback", but these are not values to write here:
// "inline" follows from giving keys, and "callback" from sqlite3_bfile_store_credentials.
const std::string kNotCredentials = must_be("credentials", R"("environment" or "none")");
// Given for a key id without a secret, a secret without a key id, a session token without either,
// and for a key or secret that is present but empty.
const std::string kNotTogether = "the settings 'access_key_id' and 'secret_access_key' go together";
// Covers text that is not JSON at all, such as "{" or "", as well as valid JSON of another kind:
// an array, a string or null. An empty object passes this check and is refused for its missing
// endpoint.
const std::string kNotObject = "the settings must be a JSON object";
// Both ends belong to the range: the cases take 1 and 600000 and refuse 0 and 600001.
const std::string kNotConnectTimeout = must_be("connect_timeout_ms", "an integer from 1 to 600000");
const std::string kNotRequestTimeout = must_be("request_timeout_ms", "an integer from 1 to 600000");
// Unlike the timeouts, 0 is allowed here.
const std::string kNotRetries = must_be("retries", "an integer from 0 to 10");
// The cases try both ends and their neighbours: 1 and 100000000 are taken, 0 and 100000001
// refused. The default, 1000000, lies well inside the range.
const std::string kNotMaxListEntries =
    must_be("max_list_entries", "an integer from 1 to 100000000");
// The upper end is 5 * 2^40 = 5497558138880. It is also the default, so giving it explicitly
// leaves the same policy entry as leaving it out.
const std::string kNotMaxObjectSize =
    must_be("max_object_size", "an integer from 1 to 5497558138880");

// The defaults of these parameters are what the policy shows when only the endpoint was given, so
// a case that expects taken() also checks the defaults of the settings it omits. Addressing,
// timeouts and retries do not appear in the entry: for them the cases show that the value is
// accepted, not that it is used. The object size has no parameter here, so its cases call store()
// directly.
std::string taken(const std::string &endpoint = kEndpoint, const std::string &region = "us-east-1",
                  const std::string &credentials = "environment",
                  const std::string &max_list_entries = "1000000") {
    return store("s3://photos/", endpoint, region, credentials, max_list_entries);
}

// Runs each settings text against a connection of its own and checks three things: the code, the
// message, and what the policy lists afterwards.
TEST(StoreSettings, EachSettingIsTakenOrRefusedWithItsReason) {
    // The longest host name that is taken; the case that appends one more 'h' makes 254 characters
    // and is refused.
    const std::string host253(253, 'h');
    // The longest region name that is taken; with one more 'r' it has 64 characters and is
    // refused.
    const std::string region63(63, 'r');
    // The expected endpoint shows what is normalised: one final '/' is dropped, while the case of
    // the host and the digits of the port stay as written, so port 00080 remains 00080. Six digits
    // are refused even when the number is in range, as with 000009. Numbers must be JSON integers:
    // 1e6 is refused although its value is whole, and so is a number in quotes.
    const std::vector<SettingsCase> cases = {
        // The endpoint's forms.
        {R"({"endpoint":"http://127.0.0.1:9"})", taken(), ""},
        {R"({"endpoint":"https://127.0.0.1:8443"})", taken("https://127.0.0.1:8443"), ""},
        {R"({"endpoint":"https://127.0.0.1:8443/"})", taken("https://127.0.0.1:8443"), ""},
        {R"({"endpoint":"http://Local-Host.test"})", taken("http://Local-Host.test"), ""},
        {R"({"endpoint":"http://127.0.0.1:1"})", taken("http://127.0.0.1:1"), ""},
        {R"({"endpoint":"http://127.0.0.1:65535"})", taken("http://127.0.0.1:65535"), ""},
        {R"({"endpoint":"http://127.0.0.1:00080"})", taken("http://127.0.0.1:00080"), ""},
        {endpoint_of("http://" + host253), taken("http://" + host253), ""},
        {endpoint_of("http://" + host253 + "h"), "", kNotEndpoint},
        {R"({"endpoint":"ftp://127.0.0.1"})", "", kNotEndpoint},
        {R"({"endpoint":"HTTP://127.0.0.1"})", "", kNotEndpoint},
        {R"({"endpoint":""})", "", kNotEndpoint},
        {R"({"endpoint":"http://"})", "", kNotEndpoint},
        {R"({"endpoint":"http:///"})", "", kNotEndpoint},
        {R"({"endpoint":"http://:9"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1/bucket"})", "", kNotEndpoint},
        {R"({"endpoint":"http://key@127.0.0.1"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1_9"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1:9//"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1:"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1:0"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1:65536"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1:9a"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1:-9"})", "", kNotEndpoint},
        {R"({"endpoint":"http://127.0.0.1:000009"})", "", kNotEndpoint},
        {R"({"endpoint":9})", "", kNotEndpoint},
        {R"({"endpoint":null})", "", kNotEndpoint},
        {R"({"region":"us-east-1"})", "", "the setting 'endpoint' is required"},
        // The region.
        {with_endpoint(R"("region":"eu-central-1")"), taken(kEndpoint, "eu-central-1"), ""},
        {with_endpoint(R"("region":")" + region63 + "\""), taken(kEndpoint, region63), ""},
        {with_endpoint(R"("region":")" + region63 + "r\""), "", kNotRegion},
        {with_endpoint(R"("region":"")"), "", kNotRegion},
        {with_endpoint(R"("region":"US-EAST-1")"), "", kNotRegion},
        {with_endpoint(R"("region":"us_east_1")"), "", kNotRegion},
        {with_endpoint(R"("region":"us east")"), "", kNotRegion},
        {with_endpoint(R"("region":1)"), "", kNotRegion},
        // The addressing, the timeouts and the retries.
        {with_endpoint(R"("addressing":"virtual")"), taken(), ""},
        {with_endpoint(R"("addressing":"path")"), taken(), ""},
        {with_endpoint(R"("addressing":"Virtual")"), "", kNotAddressing},
        {with_endpoint(R"("addressing":"host")"), "", kNotAddressing},
        {with_endpoint(R"("addressing":true)"), "", kNotAddressing},
        {with_endpoint(R"("connect_timeout_ms":1,"request_timeout_ms":600000,"retries":0)"),
         taken(), ""},
        {with_endpoint(R"("connect_timeout_ms":600000,"request_timeout_ms":1,"retries":10)"),
         taken(), ""},
        {with_endpoint(R"("connect_timeout_ms":0)"), "", kNotConnectTimeout},
        {with_endpoint(R"("connect_timeout_ms":600001)"), "", kNotConnectTimeout},
        {with_endpoint(R"("connect_timeout_ms":"5000")"), "", kNotConnectTimeout},
        {with_endpoint(R"("connect_timeout_ms":5000.5)"), "", kNotConnectTimeout},
        {with_endpoint(R"("request_timeout_ms":0)"), "", kNotRequestTimeout},
        {with_endpoint(R"("request_timeout_ms":600001)"), "", kNotRequestTimeout},
        {with_endpoint(R"("request_timeout_ms":null)"), "", kNotRequestTimeout},
        {with_endpoint(R"("retries":-1)"), "", kNotRetries},
        {with_endpoint(R"("retries":true)"), "", kNotRetries},
        {with_endpoint(R"("retries":9223372036854775807)"), "", kNotRetries},
        // The bound of a listing's level.
        {with_endpoint(R"("max_list_entries":1)"),
         taken(kEndpoint, "us-east-1", "environment", "1"), ""},
        {with_endpoint(R"("max_list_entries":100000000)"),
         taken(kEndpoint, "us-east-1", "environment", "100000000"), ""},
        {with_endpoint(R"("max_list_entries":0)"), "", kNotMaxListEntries},
        {with_endpoint(R"("max_list_entries":100000001)"), "", kNotMaxListEntries},
        {with_endpoint(R"("max_list_entries":-1)"), "", kNotMaxListEntries},
        {with_endpoint(R"("max_list_entries":"1000")"), "", kNotMaxListEntries},
        {with_endpoint(R"("max_list_entries":1000.5)"), "", kNotMaxListEntries},
        {with_endpoint(R"("max_list_entries":null)"), "", kNotMaxListEntries},
        {with_endpoint(R"("max_list_entries":9223372036854775807)"), "", kNotMaxListEntries},
        {with_endpoint(R"("max_list_entries":5,"max_list_entries":6)"), "",
         "the setting 'max_list_entries' is given twice"},
        // The largest object, from one byte to S3's 5 TiB.
        {with_endpoint(R"("max_object_size":1)"),
         store("s3://photos/", kEndpoint, "us-east-1", "environment", "1000000", "1"), ""},
        {with_endpoint(R"("max_object_size":5497558138880)"), taken(), ""},
        {with_endpoint(R"("max_object_size":1048576)"),
         store("s3://photos/", kEndpoint, "us-east-1", "environment", "1000000", "1048576"), ""},
        {with_endpoint(R"("max_object_size":0)"), "", kNotMaxObjectSize},
        {with_endpoint(R"("max_object_size":-1)"), "", kNotMaxObjectSize},
        {with_endpoint(R"("max_object_size":5497558138881)"), "", kNotMaxObjectSize},
        {with_endpoint(R"("max_object_size":9223372036854775807)"), "", kNotMaxObjectSize},
        {with_endpoint(R"("max_object_size":1e6)"), "", kNotMaxObjectSize},
        {with_endpoint(R"("max_object_size":"1048576")"), "", kNotMaxObjectSize},
        {with_endpoint(R"("max_object_size":null)"), "", kNotMaxObjectSize},
        {with_endpoint(R"("max_object_size":1,"max_object_size":2)"), "",
         "the setting 'max_object_size' is given twice"},
        // The credentials.
        {with_endpoint(R"("credentials":"environment")"), taken(), ""},
        {with_endpoint(R"("credentials":"none")"), taken(kEndpoint, "us-east-1", "none"), ""},
        {with_endpoint(R"("credentials":"Environment")"), "", kNotCredentials},
        {with_endpoint(R"("credentials":"inline")"), "", kNotCredentials},
        {with_endpoint(R"("credentials":false)"), "", kNotCredentials},
        {with_endpoint(R"("access_key_id":"AKID","secret_access_key":"s")"),
         taken(kEndpoint, "us-east-1", "inline"), ""},
        {with_endpoint(R"("access_key_id":"AKID","secret_access_key":"s","session_token":"t")"),
         taken(kEndpoint, "us-east-1", "inline"), ""},
        {with_endpoint(R"("credentials":"none","access_key_id":"AKID","secret_access_key":"s")"),
         "", "the setting 'credentials' cannot be given with keys"},
        {with_endpoint(
             R"("access_key_id":"AKID","secret_access_key":"s","credentials":"environment")"),
         "", "the setting 'credentials' cannot be given with keys"},
        {with_endpoint(R"("access_key_id":"AKID")"), "", kNotTogether},
        {with_endpoint(R"("secret_access_key":"s")"), "", kNotTogether},
        {with_endpoint(R"("session_token":"t")"), "", kNotTogether},
        {with_endpoint(R"("access_key_id":"","secret_access_key":"s")"), "", kNotTogether},
        {with_endpoint(R"("access_key_id":"AKID","secret_access_key":"")"), "", kNotTogether},
        {with_endpoint(R"("access_key_id":5,"secret_access_key":"s")"), "",
         must_be("access_key_id", "a text")},
        {with_endpoint(R"("access_key_id":"AKID","secret_access_key":null)"), "",
         must_be("secret_access_key", "a text")},
        {with_endpoint(R"("access_key_id":"AKID","secret_access_key":"s","session_token":["t"])"),
         "", must_be("session_token", "a text")},
        // The settings as a whole.
        {with_endpoint(R"("colour":"red")"), "", "unknown setting 'colour'"},
        {with_endpoint(R"("retries":1,"retries":2)"), "", "the setting 'retries' is given twice"},
        {"", "", kNotObject},
        {"{", "", kNotObject},
        {"endpoint=http://127.0.0.1:9", "", kNotObject},
        {R"(["endpoint","http://127.0.0.1:9"])", "", kNotObject},
        {R"("http://127.0.0.1:9")", "", kNotObject},
        {"null", "", kNotObject},
        {"{}", "", "the setting 'endpoint' is required"},
    };
    // A new connection for each case starts with an empty list of stores, so what one case
    // registered cannot satisfy or disturb the next.
    for (const SettingsCase &c : cases) {
        const std::string &settings = c.settings;
        Connection db;
        // ASSERT leaves the whole test, since no later case could run without the extension. The
        // checks below are EXPECT, so one wrong case does not hide the others, and each prints its
        // settings to identify it.
        ASSERT_EQ(db.load(), SQLITE_OK);
        const Registered got = register_store(db.get(), "s3://photos/", settings.c_str());
        if (c.error.empty()) {
            EXPECT_EQ(got.rc, SQLITE_OK) << settings;
            EXPECT_EQ(got.message, "") << settings;
            // The brackets around a single entry also prove that nothing else was registered.
            EXPECT_EQ(stores(db.get()), "[" + c.store + "]") << settings;
        } else {
            EXPECT_EQ(got.rc, SQLITE_ERROR) << settings;
            EXPECT_EQ(got.message, failed(c.error)) << settings;
            // The code and message alone would not show a setting that was refused after the store
            // had been recorded; the empty list does.
            EXPECT_EQ(stores(db.get()), "[]") << settings;
        }
    }
}

// A refused registration leaves what the location had; an accepted one replaces it.
TEST(StoreSettings, ARefusedRegistrationChangesNothing) {
    // The two registrations differ in both port and credentials, so the policy text tells which
    // one is in force.
    Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    ASSERT_EQ(register_store(db.get(), "s3://photos/", kSettings).rc, SQLITE_OK);
    // Port 0 is out of range, so this attempt is refused while the location already has a store.
    EXPECT_EQ(
        register_store(db.get(), "s3://photos/", endpoint_of("http://127.0.0.1:0").c_str()).message,
        failed(kNotEndpoint));
    EXPECT_EQ(stores(db.get()), "[" + taken(kEndpoint, "us-east-1", "none") + "]");
    // The location lacks its final '/' here and still names the same store, so the list keeps one
    // entry. The new settings replace the old ones as a whole: credentials are not given, and the
    // entry goes back to "environment" instead of keeping "none".
    ASSERT_EQ(
        register_store(db.get(), "s3://photos", endpoint_of("http://127.0.0.1:10").c_str()).rc,
        SQLITE_OK);
    EXPECT_EQ(stores(db.get()), "[" + taken("http://127.0.0.1:10") + "]");
}

// What each test of the C calls runs on.
enum class Scope {
    Connection,       // a connection with the extension loaded
    LockedConnection, // the same, its mappings locked
    NoState,          // a connection where the extension cannot register its BFILE_POLICY (another
                      // function of that name and a statement running)
};

// A connection of scope; the statement that keeps NoState's connection busy is finalized
// before the connection closes.
class ScopedConnection {
  public:
    // Uses EXPECT throughout because the ASSERT macros return from the function with a value,
    // which a constructor does not allow. A failed set-up is therefore reported and the test goes
    // on.
    explicit ScopedConnection(Scope scope) {
        if (scope == Scope::NoState) {
            EXPECT_EQ(sqlite3_create_function(db_.get(), "BFILE_POLICY", 0, SQLITE_UTF8, nullptr,
                                              &ScopedConnection::stand_in, nullptr, nullptr),
                      SQLITE_OK);
            EXPECT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT 1 UNION ALL SELECT 2", -1, &running_,
                                         nullptr),
                      SQLITE_OK);
            // One step stops at the first of two rows. The statement counts as running until it is
            // reset, finalized or stepped to its end, so it must not be stepped further.
            EXPECT_EQ(sqlite3_step(running_), SQLITE_ROW);
            // Leaves before load() and before any store is registered, so the tests must not
            // expect the kSettings entry in this scope.
            return;
        }
        EXPECT_EQ(db_.load(), SQLITE_OK);
        // Has to come before the lock below, because a locked connection refuses new
        // registrations.
        EXPECT_EQ(register_store(db_.get(), "s3://photos/", kSettings).rc, SQLITE_OK);
        if (scope == Scope::LockedConnection) {
            EXPECT_EQ(sqlite3_bfile_lock_mappings(db_.get()), SQLITE_OK);
        }
    }
    // A destructor's body runs before the members are destroyed, which is what puts the finalize
    // ahead of db_'s end. In the other scopes running_ is null, and sqlite3_finalize does nothing
    // on null.
    ~ScopedConnection() { sqlite3_finalize(running_); }
    // A copy would hold the same statement and finalize it a second time.
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

    sqlite3 *get() const { return db_.get(); }

  private:
    // Its result does not matter; it exists to occupy the name.
    static void stand_in(sqlite3_context *ctx, int, sqlite3_value **) { sqlite3_result_null(ctx); }

    Connection db_;
    // Set only for Scope::NoState.
    sqlite3_stmt *running_ = nullptr;
};

struct RegisterCase {
    const char *label;
    Scope scope;
    const char *location;
    const char *settings;
    bool message_wanted; // false: pzErrMsg is null
    int rc;
    // Also "" when no message is wanted, since the variable compared with it then stays null.
    std::string message;
    std::string stores; // s3://photos/ is registered with kSettings on a loaded connection
};

// The entry that ScopedConnection's own registration leaves, and so what a refused call must leave
// unchanged.
const std::string kPhotosNone = store("s3://photos/", kEndpoint, "us-east-1", "none");
// The forms of every kind that takes registrations, as a refused location names them.
constexpr char kLocationForms[] = "the location must be s3://BUCKET/[PREFIX/], "
                                  "http://HOST[:PORT]/[PREFIX/] or https://HOST[:PORT]/[PREFIX/]";

// Calls the C function directly instead of through register_store, which could pass neither a null
// message pointer nor show that a refusal copes without one.
TEST(StoreCalls, RegisterStoreChecksItsArgumentsAndScope) {
    const std::string other = store("s3://other/img/", kEndpoint, "us-east-1", "none");
    const RegisterCase cases[] = {
        {"a new location", Scope::Connection, "s3://other/img/", kSettings, true, SQLITE_OK, "",
         "[" + other + "," + kPhotosNone + "]"},
        {"without the final '/'", Scope::Connection, "s3://other/img", kSettings, true, SQLITE_OK,
         "", "[" + other + "," + kPhotosNone + "]"},
        {"no message wanted", Scope::Connection, "s3://other/img/", kSettings, false, SQLITE_OK, "",
         "[" + other + "," + kPhotosNone + "]"},
        {"no message wanted for a refusal", Scope::Connection, "s3://other/", "{}", false,
         SQLITE_ERROR, "", "[" + kPhotosNone + "]"},
        {"a null location", Scope::Connection, nullptr, kSettings, true, SQLITE_ERROR,
         failed("the location and the settings must not be null"), "[" + kPhotosNone + "]"},
        {"null settings", Scope::Connection, "s3://other/", nullptr, true, SQLITE_ERROR,
         failed("the location and the settings must not be null"), "[" + kPhotosNone + "]"},
        {"null settings, no message wanted", Scope::Connection, "s3://other/", nullptr, false,
         SQLITE_ERROR, "", "[" + kPhotosNone + "]"},
        {"a local directory", Scope::Connection, "/srv/photos/", kSettings, true, SQLITE_ERROR,
         failed(kLocationForms), "[" + kPhotosNone + "]"},
        {"an upper-case scheme", Scope::Connection, "S3://other/", kSettings, true, SQLITE_ERROR,
         failed(kLocationForms), "[" + kPhotosNone + "]"},
        {"a short bucket", Scope::Connection, "s3://ab/", kSettings, true, SQLITE_ERROR,
         failed("the bucket name must be 3 to 63 characters long"), "[" + kPhotosNone + "]"},
        {"a prefix with '..'", Scope::Connection, "s3://other/a/../b/", kSettings, true,
         SQLITE_ERROR, failed("the prefix must not hold '.', '..' or empty components"),
         "[" + kPhotosNone + "]"},
        {"mappings locked", Scope::LockedConnection, "s3://other/", kSettings, true, SQLITE_ERROR,
         failed("mappings are locked on this connection"), "[" + kPhotosNone + "]"},
        {"replacing while mappings are locked", Scope::LockedConnection, "s3://photos/",
         R"({"endpoint":"http://127.0.0.1:10"})", true, SQLITE_ERROR,
         failed("mappings are locked on this connection"), "[" + kPhotosNone + "]"},
        {"no state kept", Scope::NoState, "s3://other/", kSettings, true, SQLITE_ERROR,
         failed("the extension cannot keep state on this connection"), ""},
    };
    for (const RegisterCase &c : cases) {
        SCOPED_TRACE(c.label);
        ScopedConnection db(c.scope);
        // Starts as null, because in the cases without a message pointer the call never sees this
        // variable and it must still compare equal to "".
        char *message = nullptr;
        const int rc = sqlite3_bfile_register_store(db.get(), c.location, c.settings,
                                                    c.message_wanted ? &message : nullptr);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(message != nullptr ? std::string(message) : std::string(), c.message);
        sqlite3_free(message);
        if (c.scope != Scope::NoState) {
            EXPECT_EQ(stores(db.get()), c.stores);
        }
    }
}

// What a credentials callback was asked and whether its pArg went to xDestroy.
struct Host {
    // Stays 0 in the tests that only register: attaching a callback must not call it. It grows
    // only when a file is opened or its status is read.
    int asked = 0;
    // A count, not a flag, so that a second hand-over to xDestroy shows up as 2.
    int destroyed = 0;
    // What the callback gives: its code and the texts it allocates (null for none).
    int rc = SQLITE_OK;
    // With these defaults the callback succeeds; the test of failing callbacks overrides them
    // along with rc.
    const char *key_id = "AKID";
    const char *secret = "secret";
};

// Allocates with SQLite's allocator, since the results leave through the callback's output
// pointers. The test for null is needed because sqlite3_mprintf turns a null "%s" into an empty
// text, and "no key" and "an empty key" are separate cases.
char *copied(const char *text) {
    return text != nullptr ? sqlite3_mprintf("%s", text) : nullptr;
}

// Writes the texts whatever rc says, so that a case can return an error together with two usable
// keys. The session token is always null.
int give_keys(void *arg, int, char **key_id, char **secret, char **token) {
    Host &host = *static_cast<Host *>(arg);
    ++host.asked;
    *key_id = copied(host.key_id);
    *secret = copied(host.secret);
    *token = nullptr;
    return host.rc;
}

// Only counts and frees nothing: the Host is a local variable of the test, which must outlive the
// connection that holds its address.
void destroy_host(void *arg) {
    ++static_cast<Host *>(arg)->destroyed;
}

using Callback = int (*)(void *, int, char **, char **, char **);

struct CredentialsCase {
    const char *label;
    Scope scope;
    const char *location;
    Callback callback;
    bool with_destroy;
    int rc;
    // 1 after a refusal with xDestroy, because the arg is released at once; 0 after a success,
    // because the registration now holds it; 0 as well when there is no xDestroy to call.
    int destroyed;           // right after the call
    // "callback" after a success. After a refusal it is still "none", from kSettings.
    std::string credentials; // what the policy then shows for s3://photos/
};

TEST(StoreCalls, StoreCredentialsHandsArgToDestroyOnceWhateverHappens) {
    const CredentialsCase cases[] = {
        {"the registered location", Scope::Connection, "s3://photos/", give_keys, true, SQLITE_OK,
         0, "callback"},
        {"without the final '/'", Scope::Connection, "s3://photos", give_keys, true, SQLITE_OK, 0,
         "callback"},
        {"no xDestroy", Scope::Connection, "s3://photos/", give_keys, false, SQLITE_OK, 0,
         "callback"},
        {"a location not registered", Scope::Connection, "s3://other/", give_keys, true,
         SQLITE_ERROR, 1, "none"},
        {"a location beneath the registered one", Scope::Connection, "s3://photos/img/", give_keys,
         true, SQLITE_ERROR, 1, "none"},
        {"a null location", Scope::Connection, nullptr, give_keys, true, SQLITE_ERROR, 1, "none"},
        {"a malformed location", Scope::Connection, "s3://ab/", give_keys, true, SQLITE_ERROR, 1,
         "none"},
        {"a local directory", Scope::Connection, "/srv/photos/", give_keys, true, SQLITE_ERROR, 1,
         "none"},
        {"a null callback", Scope::Connection, "s3://photos/", nullptr, true, SQLITE_ERROR, 1,
         "none"},
        {"a null callback, no xDestroy", Scope::Connection, "s3://photos/", nullptr, false,
         SQLITE_ERROR, 0, "none"},
        {"mappings locked", Scope::LockedConnection, "s3://photos/", give_keys, true, SQLITE_ERROR,
         1, "none"},
        {"no state kept", Scope::NoState, "s3://photos/", give_keys, true, SQLITE_ERROR, 1, ""},
    };
    for (const CredentialsCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Declared outside the inner block so that it still exists when the connection closes and
        // calls destroy_host on it.
        Host host;
        {
            ScopedConnection db(c.scope);
            EXPECT_EQ(sqlite3_bfile_store_credentials(db.get(), c.location, c.callback, &host,
                                                      c.with_destroy ? destroy_host : nullptr),
                      c.rc);
            // Checked while the connection is open; the check after the block repeats it once the
            // connection is gone. An accepted arg goes from 0 to 1 between the two, and a refused
            // one stays at 1, which rules out a second release.
            EXPECT_EQ(host.destroyed, c.destroyed);
            if (c.scope != Scope::NoState) {
                EXPECT_EQ(stores(db.get()),
                          "[" + store("s3://photos/", kEndpoint, "us-east-1", c.credentials) + "]");
            }
        }
        // The connection's registrations go with it.
        EXPECT_EQ(host.destroyed, c.with_destroy ? 1 : 0);
        // Neither attaching the callback nor closing the connection asks it for keys.
        EXPECT_EQ(host.asked, 0);
    }
}

// A registration that replaces the one holding the callback lets its pArg go, once; one of
// another location does not.
TEST(StoreCalls, ReplacingTheRegistrationDestroysTheCallbacksArg) {
    // Declared before db, so it is destroyed after it: locals go in reverse order, and the
    // connection may still call destroy_host when it closes.
    Host host;
    Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    ASSERT_EQ(register_store(db.get(), "s3://photos/", kSettings).rc, SQLITE_OK);
    ASSERT_EQ(
        sqlite3_bfile_store_credentials(db.get(), "s3://photos/", give_keys, &host, destroy_host),
        SQLITE_OK);
    ASSERT_EQ(register_store(db.get(), "s3://photos/img/", kSettings).rc, SQLITE_OK);
    EXPECT_EQ(host.destroyed, 0);
    // The same settings as the first time still count as a replacement: the arg is released, and
    // the policy below shows "none" again instead of "callback".
    ASSERT_EQ(register_store(db.get(), "s3://photos/", kSettings).rc, SQLITE_OK);
    EXPECT_EQ(host.destroyed, 1);
    EXPECT_EQ(stores(db.get()), "[" + kPhotosNone + "," +
                                    store("s3://photos/img/", kEndpoint, "us-east-1", "none") +
                                    "]");
    // Closed explicitly so that the count can be read afterwards: still 1, since the arg was
    // already released by the replacement.
    ASSERT_EQ(db.close(), SQLITE_OK);
    EXPECT_EQ(host.destroyed, 1);
    EXPECT_EQ(host.asked, 0);
}

struct CallbackCase {
    const char *label;
    // Copied into the Host together with the two texts below, for give_keys to return.
    int rc;
    const char *key_id;
    const char *secret;
};

// A callback that fails, or gives no key or no secret, leaves the file unreadable: no
// request is made without keys.
TEST(StoreCalls, ACallbackThatGivesNoKeysLeavesTheFileUnreadable) {
    // The first case returns both texts with an error code, so the code alone must be enough to
    // reject them. The last four return SQLITE_OK, where a missing or empty text must be enough.
    const CallbackCase cases[] = {
        {"the callback fails", SQLITE_ERROR, "AKID", "secret"},
        {"the callback fails and gives nothing", SQLITE_AUTH, nullptr, nullptr},
        {"no key", SQLITE_OK, nullptr, "secret"},
        {"an empty key", SQLITE_OK, "", "secret"},
        {"no secret", SQLITE_OK, "AKID", nullptr},
        {"an empty secret", SQLITE_OK, "AKID", ""},
    };
    for (const CallbackCase &c : cases) {
        SCOPED_TRACE(c.label);
        Host host;
        host.rc = c.rc;
        host.key_id = c.key_id;
        host.secret = c.secret;
        {
            // The inner block closes the connection before the last check of host.destroyed.
            Connection db;
            ASSERT_EQ(db.load(), SQLITE_OK);
            ASSERT_EQ(register_store(db.get(), "s3://photos/", kSettings).rc, SQLITE_OK);
            ASSERT_EQ(sqlite3_bfile_store_credentials(db.get(), "s3://photos/", give_keys, &host,
                                                      destroy_host),
                      SQLITE_OK);
            ASSERT_EQ(db.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', 's3://photos/img/')"), "");
            // The status query reports the problem as a value, whereas reading the content below
            // raises an error that names the cause.
            EXPECT_EQ(query(db.get(), "SELECT BFILE_STATUS(BFILE_NAME('IMG', 'a.jpg'))").bytes,
                      "unreadable");
            EXPECT_EQ(
                query(db.get(), "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'a.jpg'))").error,
                "BFILE_CONTENT: cannot open 'IMG/a.jpg': the credentials callback gave no keys");
            // Two queries, two requests for keys: a failed answer to the first is not kept for the
            // second.
            EXPECT_EQ(host.asked, 2);
            // A callback that fails stays attached. Its arg is released only when the registration
            // goes, here at the close.
            EXPECT_EQ(host.destroyed, 0);
        }
        EXPECT_EQ(host.destroyed, 1);
    }
}

TEST(StoreCalls, RegisterStoreInSqlTakesOnlyText) {
    // Each call has one argument of the wrong type. The first two also pass '{}', which lacks the
    // endpoint, yet the error is about the location: types are checked before the settings are
    // read. The message describes the value, by its size for a blob and by its number for an
    // integer.
    const struct {
        const char *call;
        const char *error;
    } cases[] = {
        {"BFILE_REGISTER_STORE(NULL, '{}')", "BFILE_REGISTER_STORE: location must be text (NULL)"},
        {"BFILE_REGISTER_STORE(X'7333', '{}')",
         "BFILE_REGISTER_STORE: location must be text (blob of 2 bytes)"},
        {"BFILE_REGISTER_STORE('s3://photos/', NULL)",
         "BFILE_REGISTER_STORE: settings must be text (NULL)"},
        {"BFILE_REGISTER_STORE('s3://photos/', 7)",
         "BFILE_REGISTER_STORE: settings must be text (integer 7)"},
    };
    // One connection serves all the cases, because none of them may register anything; the check
    // after the loop confirms that the list is still empty.
    Connection db;
    ASSERT_EQ(db.load(), SQLITE_OK);
    for (const auto &c : cases) {
        EXPECT_EQ(query(db.get(), std::string("SELECT ") + c.call).error, c.error) << c.call;
    }
    EXPECT_EQ(stores(db.get()), "[]");
}

// Process-wide registrations and locks last as long as the process, so these run in a
// child that ends with exit() (its coverage counters are written then) and report what
// differed on stderr.
class ProcessScope {
  public:
    // Collects differences instead of using EXPECT, since a failed EXPECT inside the child process
    // would not reach the parent's test result. The run continues after a difference, so one run
    // reports them all.
    void expect(const std::string &what, const std::string &got, const std::string &want) {
        if (got != want) {
            differed_ += what + ": got " + got + ", want " + want + "\n";
        }
    }
    // Lets SQLite result codes and counters be compared as numbers; the text overload does the
    // recording.
    void expect(const std::string &what, int got, int want) {
        expect(what, std::to_string(got), std::to_string(want));
    }
    // Turns the collected text into the child's exit code, which is what the parent judges. The
    // differences go to stderr first, so that a failing run shows them.
    [[noreturn]] void end() {
        std::fputs(differed_.c_str(), stderr);
        std::fflush(nullptr);
        // std::exit does not destroy local variables, so the child's connections are not closed by
        // leaving the block. The destroyed counts checked there come only from refused calls.
        std::exit(differed_.empty() ? 0 : 1);
    }

  private:
    // Empty as long as everything matched; end() derives the exit code from that.
    std::string differed_;
};

TEST(StoreProcessScope, TheProcessRegistrationServesEveryConnectionUntilLocked) {
    // The block runs in a child process, so its registrations and locks cannot reach the other
    // tests. It passes only if end() exits with 0, which means that no difference was recorded.
    EXPECT_EXIT(
        {
            ProcessScope check;
            Host host;
            Connection before;
            check.expect("load", before.load(), SQLITE_OK);
            const Registered process = register_store(nullptr, "s3://photos/", kSettings);
            check.expect("register on the process", process.rc, SQLITE_OK);
            check.expect("its message", process.message, "");
            Connection after;
            check.expect("load after", after.load(), SQLITE_OK);
            check.expect("a connection opened before", stores(before.get()),
                         "[" + kPhotosNone + "]");
            check.expect("a connection opened after", stores(after.get()), "[" + kPhotosNone + "]");

            check.expect("credentials on the process",
                         sqlite3_bfile_store_credentials(nullptr, "s3://photos/", give_keys, &host,
                                                         destroy_host),
                         SQLITE_OK);
            check.expect("the callback shown", stores(after.get()),
                         "[" + store("s3://photos/", kEndpoint, "us-east-1", "callback") + "]");
            check.expect("credentials of a connection's scope",
                         sqlite3_bfile_store_credentials(after.get(), "s3://photos/", give_keys,
                                                         &host, destroy_host),
                         SQLITE_ERROR);
            check.expect("its arg destroyed", host.destroyed, 1);

            // A connection's own registration comes first.
            check.expect("register on a connection",
                         register_store(after.get(), "s3://photos/",
                                        endpoint_of("http://127.0.0.1:10").c_str())
                             .rc,
                         SQLITE_OK);
            check.expect(
                "the connection's own", stores(after.get()),
                "[" + store("s3://photos/", "http://127.0.0.1:10", "us-east-1", "environment") +
                    "]");

            // A connection that locked its mappings keeps the process's registrations of
            // the time.
            check.expect("lock a connection", sqlite3_bfile_lock_mappings(before.get()), SQLITE_OK);
            check.expect("register later on the process",
                         register_store(nullptr, "s3://later/", kSettings).rc, SQLITE_OK);
            check.expect("the locked connection", stores(before.get()),
                         "[" + store("s3://photos/", kEndpoint, "us-east-1", "callback") + "]");

            check.expect("lock the process", sqlite3_bfile_lock_mappings(nullptr), SQLITE_OK);
            check.expect("register on the locked process",
                         register_store(nullptr, "s3://photos/", kSettings).message,
                         failed("mappings are locked on this process"));
            check.expect("no message wanted",
                         sqlite3_bfile_register_store(nullptr, "s3://photos/", kSettings, nullptr),
                         SQLITE_ERROR);
            check.expect("register on a connection of the locked process",
                         register_store(after.get(), "s3://photos/", kSettings).message,
                         failed("mappings are locked on this connection"));
            check.expect("credentials on the locked process",
                         sqlite3_bfile_store_credentials(nullptr, "s3://photos/", give_keys, &host,
                                                         destroy_host),
                         SQLITE_ERROR);
            check.expect("their arg destroyed", host.destroyed, 2);
            Connection last;
            check.expect("load after the lock", last.load(), SQLITE_OK);
            check.expect("the process's registrations kept", stores(last.get()),
                         "[" + store("s3://later/", kEndpoint, "us-east-1", "none") + "," +
                             store("s3://photos/", kEndpoint, "us-east-1", "callback") + "]");
            check.expect("the callback never asked", host.asked, 0);
            check.end();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
