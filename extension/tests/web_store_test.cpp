// web_store_test.cpp - the SQL functions over "http://" web folders against a scripted
// server: a session installed through set_http_session_factory answers each request with the
// next reply of a script and keeps what was asked, so that what every answer of a web server
// means, what a look-up and a read send (the validator, Accept-Encoding, the token), and
// that a folder nobody registered is asked nothing can be seen without a network.
#include "capi/api.h"
#include "core.h"
#include "scripted_reply.h"
#include "store/http/retries.h"
#include "sys/http_session.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bfile::BodySink;
using bfile::HttpRequest;
using bfile::HttpResponse;
using bfile_test::query_rows;
using Transfer = bfile::HttpResponse::Transfer;
using Headers = bfile_test::ReplyHeaders;
using Rows = std::vector<std::string>;

// The names here hang together: SetUp registers kFolder and points alias W at it, so
// BFILE_NAME('W', 'a.txt') must turn into a request for kUrl. Changing one of the two strings
// without the other breaks each expected request below.
constexpr char kFolder[] = "http://files.test/pub/";
constexpr char kUrl[] = "http://files.test/pub/a.txt";
// These 11 bytes are the whole remote file. The length "11" in file(), the default total in part()
// and the range 0-10 in the read tests are written out by hand and must follow if the text changes
// length.
constexpr char kBytes[] = "hello world";
// The double quotes belong to the value, since an ETag is a quoted string in HTTP. Without a W/ in
// front it is a strong validator, which is what allows If-Match; the weak form is spelled out in
// the read cases.
constexpr char kEtag[] = "\"5f3a-b\"";
constexpr char kModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr char kToken[] = "tok-Sec4et-91z";
// Two retries, so that a failure that is retried is asked three times.
constexpr char kSettings[] = R"({"retries":2})";

using Reply = bfile_test::ScriptedReply;

// What the session was asked.
struct Sent {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    std::string ca_file;

    // The value of the header called name, or "" when none was sent.
    std::string header(const std::string &name) const {
        return bfile_test::header_sent(headers, name);
    }

    // The method, the URL and the headers that say what is asked of which version.
    std::string shown() const {
        // The headers are appended in the fixed order of the list below, not in the order they
        // were sent, so expected strings do not depend on how the request was put together. A
        // ranged read shows as the GET and URL, then Range=bytes=0-10, then If-Match= with the
        // quoted ETag. Other headers are left out and need a check of their own.
        std::string text = method + " " + url;
        for (const char *name : {"Range", "If-Match", "If-Unmodified-Since"}) {
            // A header sent with an empty value looks the same here as one that was not sent.
            if (!header(name).empty()) {
                text.append(" ").append(name).append("=").append(header(name));
            }
        }
        return text;
    }
};

// Both ends of the conversation: replies are handed out from the queue as requests arrive, and
// sent grows by one entry for each request, in order. Once the queue is empty, a request is
// answered as a refused connection.
struct Script {
    std::deque<Reply> replies;
    std::vector<Sent> sent;
};

// The sessions are created by the extension through the factory, so a test has no pointer to them;
// this one shared object is how it reaches them. Nothing locks it, so requests must not run at the
// same time as the test reads or refills it.
Script &script() {
    static Script the_script;
    return the_script;
}

class ScriptedSession final : public bfile::HttpSession {
  public:
    HttpResponse perform(const HttpRequest &request, BodySink *sink) override {
        // The request is recorded before a reply is chosen, so attempts that then fail are counted
        // too. The tests that expect sent to be empty rest on this: an attempt would leave a trace
        // even with no reply scripted.
        script().sent.push_back({request.method, request.url, request.headers, request.ca_file});
        return bfile_test::next_reply(&script().replies, sink, "Connection refused");
    }
};

// A session holds no state of its own, so it makes no difference to a test whether the extension
// keeps one session or asks for several: they all draw on the same script.
std::unique_ptr<bfile::HttpSession> scripted_session() {
    return std::make_unique<ScriptedSession>();
}

// What a HEAD (or a whole GET, with body) of the file answers: its length, and the
// validators given (empty ones left out).
Reply file(const std::string &etag = kEtag, const std::string &modified = kModified,
           std::string body = {}) {
    // The length is 11 whatever body is passed, as a HEAD announces the length of a body it does
    // not carry. Cases that need another length, such as an empty file, write their Reply out in
    // full.
    Headers headers{{"content-length", "11"}};
    if (!etag.empty()) {
        headers.emplace_back("etag", etag);
    }
    if (!modified.empty()) {
        headers.emplace_back("last-modified", modified);
    }
    return {200, std::move(headers), std::move(body)};
}

// A 206 of bytes first..last of the file (of total bytes in all).
Reply part(int first, int last, int total = 11, const std::string &etag = kEtag) {
    // Both ends of the range are inclusive, hence the + 1 in the length below: part(5, 10)
    // announces "bytes 5-10/11" and carries the six bytes " world". The total changes the header
    // alone, so part(0, 10, 12) still delivers 11 bytes but claims to come from a 12-byte file.
    Headers headers{{"content-range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(total)},
                    {"last-modified", kModified}};
    // Last-Modified is present even when the ETag is left out, so part(0, 10, 11, "") still names
    // a version.
    if (!etag.empty()) {
        headers.emplace_back("etag", etag);
    }
    return {206, std::move(headers), std::string(kBytes).substr(first, last - first + 1)};
}

Reply status(long code, Headers headers = {}) {
    // The page is there so that an error's body taken for the file's content would show up in the
    // rows a test compares.
    return {code, std::move(headers), "<html>a server's own page</html>"};
}

Reply broken(Transfer transfer) {
    // Status 0 with no headers stands for a transfer that ended before an answer came; the text is
    // what the "did not answer" message is expected to quote.
    return {0, {}, {}, transfer, "Operation timed out"};
}

class WebStoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The wait between retries is replaced by one that returns at once, so cases that use up
        // their retries do not slow the run. The hook is global, which is why TearDownTestSuite
        // puts it back with nullptr.
        bfile::set_http_retry_wait([](std::chrono::milliseconds) {});
    }
    static void TearDownTestSuite() { bfile::set_http_retry_wait(nullptr); }

    void SetUp() override {
        // Starting from an empty script keeps replies and requests of the previous test out of
        // this one. The scripted factory is installed before the extension is loaded and used, so
        // no request can reach a real network.
        script() = Script();
        bfile::set_http_session_factory(scripted_session);
        char *error = nullptr;
        ASSERT_EQ(bfile::load(db_.get(), &error), SQLITE_OK) << (error != nullptr ? error : "");
        // Registering allows requests to the folder, and creating the directory gives it the alias
        // W; the web tests need both. Each function returns NULL on success, and query_rows joins
        // the columns of a row with '|', hence the single "NULL|NULL".
        EXPECT_EQ(rows(std::string("SELECT BFILE_REGISTER_STORE('") + kFolder + "', '" + kSettings +
                       "'), BFILE_CREATE_DIRECTORY('W', '" + kFolder + "')"),
                  Rows{"NULL|NULL"});
    }

    // The factory is global as well, so it is taken out here, including the one that
    // NoSessionIsAFailure installs in its place.
    void TearDown() override { bfile::set_http_session_factory(nullptr); }

    Rows rows(const std::string &sql) { return query_rows(db_.get(), sql); }

    // Runs sql with the replies scripted; gives its rows.
    Rows run(const std::vector<Reply> &replies, const std::string &sql) {
        // Replies that an earlier run left over are replaced and its requests forgotten, so
        // asked() speaks of the latest run alone. Calling rows() directly does neither. Unused
        // replies are not reported; comparing asked() with the expected list is what reveals them.
        script().replies.assign(replies.begin(), replies.end());
        script().sent.clear();
        return rows(sql);
    }

    // What was asked, each request as Sent::shown gives it.
    static std::vector<std::string> asked() {
        std::vector<std::string> shown;
        for (const Sent &sent : script().sent) {
            shown.push_back(sent.shown());
        }
        return shown;
    }

    bfile_test::Connection db_;
};

// These are what Sent::shown gives for a request with none of the three headers it looks for; the
// expected strings for ranged reads are built by appending to kGet.
const std::string kHead = std::string("HEAD ") + kUrl;
const std::string kGet = std::string("GET ") + kUrl;

struct AnswerCase {
    const char *label;
    std::vector<Reply> replies;
    const char *sql; // '%' stands for the BFILE of W/a.txt
    // One string for each row over all the statements in sql, with columns joined by '|'. When a
    // function raises, its message stands in place of the row, so a case with two columns can
    // still expect one plain message.
    Rows result;
    std::vector<std::string> asked;
};

std::string with_file(const char *sql) {
    std::string text = sql;
    // The search restarts from the beginning after each replacement, and ends because the inserted
    // text has no '%' itself. A statement that needs a real '%', as in LIKE, cannot go through
    // here.
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%')) {
        text.replace(at, 1, "BFILE_NAME('W', 'a.txt')");
    }
    return text;
}

const char kRedirected[] = "cannot look up 'W/a.txt': the server redirects (302) to another "
                           "place, which web folders do not follow";

// What each answer to a look-up means, and what it asks.
TEST_F(WebStoreTest, EachAnswerToALookUpMeansWhatItShould) {
    // The file's own URL with a slash added: a redirect there says that the name is a folder,
    // which counts as missing, while a redirect to another place is unreadable.
    const std::string moved = std::string(kUrl) + "/";
    const AnswerCase cases[] = {
        {"a file",
         {file(), file()},
         "SELECT BFILE_SIZE(%), BFILE_STATUS(%)",
         {"11|ok"},
         {kHead, kHead}},
        {"a HEAD refused asks byte 0",
         {status(405), part(0, 0)},
         "SELECT BFILE_SIZE(%)",
         {"11"},
         {kHead, kGet + " Range=bytes=0-0"}},
        {"a HEAD without a length asks byte 0",
         {{200, {{"etag", kEtag}}, {}}, part(0, 0)},
         "SELECT BFILE_SIZE(%)",
         {"11"},
         {kHead, kGet + " Range=bytes=0-0"}},
        {"byte 0 of an empty file is a 416",
         {status(405), status(416, {{"content-range", "bytes */0"}})},
         "SELECT BFILE_SIZE(%)",
         {"0"},
         {kHead, kGet + " Range=bytes=0-0"}},
        {"byte 0 of an empty file is a whole answer of no bytes",
         {status(405), {200, {{"content-length", "0"}, {"etag", kEtag}}, {}}},
         "SELECT BFILE_SIZE(%)",
         {"0"},
         {kHead, kGet + " Range=bytes=0-0"}},
        {"a 200 to byte 0 of a larger file",
         {status(405), file(kEtag, kModified, kBytes)},
         "SELECT BFILE_SIZE(%)",
         {"BFILE_SIZE: cannot look up 'W/a.txt': the server ignored the range"},
         {kHead, kGet + " Range=bytes=0-0"}},
        {"404 is missing", {status(404)}, "SELECT BFILE_SIZE(%)", {"-1"}, {kHead}},
        {"410 is missing", {status(410)}, "SELECT BFILE_STATUS(%)", {"missing"}, {kHead}},
        {"401 is unreadable", {status(401)}, "SELECT BFILE_STATUS(%)", {"unreadable"}, {kHead}},
        {"403 is unreadable",
         {status(403), status(403)},
         "SELECT BFILE_STATUS(%), BFILE_EXISTS(%)",
         {"unreadable|0"},
         {kHead, kHead}},
        {"403 to the functions that raise",
         {status(403)},
         "SELECT BFILE_SIZE(%)",
         {"BFILE_SIZE: cannot look up 'W/a.txt': the server answered 403"},
         {kHead}},
        {"5xx after the retries is offline",
         {status(500), status(502), status(503)},
         "SELECT BFILE_STATUS(%)",
         {"offline"},
         {kHead, kHead, kHead}},
        {"a refused connection after the retries is offline",
         {},
         "SELECT BFILE_STATUS(%)",
         {"offline"},
         {kHead, kHead, kHead}},
        {"timeouts after the retries are offline",
         {broken(Transfer::TimedOut), broken(Transfer::TimedOut), broken(Transfer::TimedOut)},
         "SELECT BFILE_SIZE(%)",
         {"BFILE_SIZE: cannot look up 'W/a.txt': the directory of alias 'W' is offline: the "
          "store did not answer: Operation timed out"},
         {kHead, kHead, kHead}},
        {"a 503 that a retry gets past",
         {status(503), file()},
         "SELECT BFILE_SIZE(%)",
         {"11"},
         {kHead, kHead}},
        {"a redirect to the name as a folder is missing",
         {status(301, {{"location", moved}}), status(301, {{"location", "/pub/a.txt/"}}),
          status(301, {{"location", moved}})},
         "SELECT BFILE_STATUS(%), BFILE_SIZE(%), BFILE_EXISTS(%)",
         {"missing|-1|0"},
         {kHead, kHead, kHead}},
        {"a redirect elsewhere is unreadable",
         {status(302, {{"location", "http://169.254.169.254/"}}), status(302),
          status(302, {{"location", "http://files.test/pub/b.txt"}})},
         "SELECT BFILE_STATUS(%), BFILE_EXISTS(%), BFILE_MTIME(%)",
         {"unreadable|0|NULL"},
         {kHead, kHead, kHead}},
        {"a redirect elsewhere to a function that raises",
         {status(302, {{"location", "/elsewhere/"}})},
         "SELECT BFILE_SIZE(%)",
         {std::string("BFILE_SIZE: ") + kRedirected},
         {kHead}},
        {"a redirect elsewhere to an open",
         {status(307, {{"location", moved + "x"}})},
         "SELECT BFILE_SHA256(%)",
         {"BFILE_SHA256: cannot open 'W/a.txt': the server redirects (307) to another place, "
          "which web folders do not follow"},
         {kHead}},
        {"a HEAD of an encoded body",
         {{200, {{"content-length", "11"}, {"etag", kEtag}, {"content-encoding", "gzip"}}, {}}},
         "SELECT BFILE_SIZE(%)",
         {"BFILE_SIZE: cannot look up 'W/a.txt': the server sent the file with a "
          "Content-Encoding, which is not its bytes"},
         {kHead}},
        {"the folder itself is no file",
         {},
         "SELECT BFILE_STATUS(BFILE_NAME('W', '.')), BFILE_SIZE(BFILE_NAME('W', './'))",
         {"missing|-1"},
         {}},
        {"another status fails naming it",
         {status(418), status(418)},
         "SELECT BFILE_STATUS(%), BFILE_SIZE(%)",
         {"BFILE_SIZE: cannot look up 'W/a.txt': the server answered 418"},
         {kHead, kHead}},
    };
    // The cases share one connection, and run() refills the script for each, so a case that asks
    // too few or too many requests does not shift the replies of the next. The label is what
    // identifies a failing case.
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.replies, with_file(c.sql)), c.result);
        EXPECT_EQ(asked(), c.asked);
        // shown() leaves these two headers out, so they are checked here. "identity" asks for the
        // file's bytes unencoded, without which lengths and offsets would count compressed bytes.
        // No Authorization is expected because kSettings names no credentials.
        for (const Sent &sent : script().sent) {
            EXPECT_EQ(sent.header("Accept-Encoding"), "identity");
            EXPECT_EQ(sent.header("Authorization"), "");
        }
    }
}

// What a read asks, under which validator, and what each answer to it means.
TEST_F(WebStoreTest, EachAnswerToAReadMeansWhatItShould) {
    // The last position is inclusive, so 0-10 covers all 11 bytes of kBytes.
    const std::string range = kGet + " Range=bytes=0-10";
    // A read starts with the HEAD of the open, and the validators of that answer decide what
    // follows: a strong ETag gives If-Match, a weak or absent one falls back to
    // If-Unmodified-Since, and with neither the file is fetched by a plain GET at the open. Where
    // a part breaks off after "hello", five bytes have arrived, so the next request is for 5-10
    // under the same validator and the two pieces join into kBytes.
    const AnswerCase cases[] = {
        {"a strong ETag is asked for by If-Match",
         {file(), part(0, 10)},
         "SELECT BFILE_CONTENT(%)",
         {kBytes},
         {kHead, range + " If-Match=" + kEtag}},
        {"a weak ETag counts as none: If-Unmodified-Since",
         {file("W/\"5f3a-b\""), part(0, 10, 11, "W/\"5f3a-b\"")},
         "SELECT BFILE_CONTENT(%)",
         {kBytes},
         {kHead, range + " If-Unmodified-Since=" + kModified}},
        {"a Last-Modified alone is asked for by If-Unmodified-Since",
         {file(""), part(0, 10, 11, "")},
         "SELECT BFILE_CONTENT(%)",
         {kBytes},
         {kHead, range + " If-Unmodified-Since=" + kModified}},
        {"no validator: the whole file at the open",
         {file("", ""), file("", "", kBytes), file("", ""), file("", "", kBytes)},
         "SELECT BFILE_CONTENT(%), BFILE_READ(BFILE_OPEN(%), 5, 6)",
         {std::string(kBytes) + "|world"},
         {kHead, kGet, kHead, kGet}},
        {"a part of another size is of another version",
         {file(), part(0, 10, 12)},
         "SELECT BFILE_CONTENT(%)",
         {"BFILE_CONTENT: cannot read 'W/a.txt': the file changed since it was opened"},
         {kHead, range + " If-Match=" + kEtag}},
        {"a part of another Last-Modified is of another version",
         {file(""),
          {206,
           {{"content-range", "bytes 0-10/11"}, {"last-modified", "Mon, 07 Nov 1994 08:49:37 GMT"}},
           kBytes}},
         "SELECT BFILE_CONTENT(%)",
         {"BFILE_CONTENT: cannot read 'W/a.txt': the file changed since it was opened"},
         {kHead, range + " If-Unmodified-Since=" + kModified}},
        {"no validator, an empty file: nothing more to fetch",
         {{200, {{"content-length", "0"}}, {}}},
         "SELECT length(BFILE_CONTENT(%))",
         {"0"},
         {kHead}},
        {"no validator, and the file gone before its whole GET",
         {file("", ""), status(404)},
         "SELECT BFILE_CONTENT(%) IS NULL",
         {"1"},
         {kHead, kGet}},
        {"412: the file changed",
         {file(), status(412)},
         "SELECT BFILE_CONTENT(%)",
         {"BFILE_CONTENT: cannot read 'W/a.txt': the file changed since it was opened"},
         {kHead, range + " If-Match=" + kEtag}},
        {"a 200 to a range is never taken for it",
         {file(), file(kEtag, kModified, kBytes)},
         "SELECT BFILE_CONTENT(%)",
         {"BFILE_CONTENT: cannot read 'W/a.txt': the server ignored the range"},
         {kHead, range + " If-Match=" + kEtag}},
        {"an encoded part",
         {file(),
          {206,
           {{"content-range", "bytes 0-10/11"}, {"etag", kEtag}, {"content-encoding", "br"}},
           kBytes}},
         "SELECT BFILE_CONTENT(%)",
         {"BFILE_CONTENT: cannot read 'W/a.txt': the server sent the file with a "
          "Content-Encoding, which is not its bytes"},
         {kHead, range + " If-Match=" + kEtag}},
        {"a read that breaks off resumes under the validator",
         {file(), {206, part(0, 10).headers, "hello", Transfer::Partial, "cut"}, part(5, 10)},
         "SELECT BFILE_CONTENT(%)",
         {kBytes},
         {kHead, range + " If-Match=" + kEtag, kGet + " Range=bytes=5-10 If-Match=" + kEtag}},
        {"a read of a folder",
         {status(301, {{"location", std::string(kUrl) + "/"}})},
         "SELECT BFILE_CONTENT(%) IS NULL",
         {"1"},
         {kHead}},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.replies, with_file(c.sql)), c.result);
        // The request list also shows where no retry may happen. After a 412, a part of another
        // version or a 200 to a range, one GET is expected although two retries are allowed, since
        // asking again would not bring back the version that was opened.
        EXPECT_EQ(asked(), c.asked);
    }
}

// A file whose server names no version is fetched whole, up to whole_file_max_bytes.
TEST_F(WebStoreTest, AFileWithoutAValidatorIsFetchedWholeUpToTheLimit) {
    // SetUp has already registered this folder; registering it again replaces its settings. The
    // limit of 10 is one less than the 11 bytes of the file, so the file is just too large.
    ASSERT_EQ(rows(std::string("SELECT BFILE_REGISTER_STORE('") + kFolder +
                   R"(', '{"whole_file_max_bytes":10}'))"),
              Rows{"NULL"});
    const std::string refused = "BFILE_CONTENT: cannot open 'W/a.txt': the server names no "
                                "version of the file (no strong ETag, no Last-Modified), and "
                                "its 11 bytes are more than whole_file_max_bytes (10 bytes) "
                                "fetched whole";
    EXPECT_EQ(run({file("", "")}, with_file("SELECT BFILE_CONTENT(%)")), Rows{refused});
    // The HEAD already gives the length 11, so the refusal comes before any GET is sent.
    EXPECT_EQ(asked(), std::vector<std::string>{kHead});
    // A file that grew past the limit between the HEAD and the GET.
    EXPECT_EQ(run({{200, {{"content-length", "10"}}, {}}, file("", "", kBytes)},
                  with_file("SELECT BFILE_CONTENT(%)")),
              Rows{refused});
    // The HEAD claimed 10 bytes, which the limit of 10 admits, so the GET goes out. Its answer
    // announces 11, and the limit is applied again to that length, giving the same message as
    // before.
    EXPECT_EQ(asked(), (std::vector<std::string>{kHead, kGet}));
    // With a validator the limit does not apply.
    EXPECT_EQ(run({file(), part(0, 10)}, with_file("SELECT BFILE_CONTENT(%)")), Rows{kBytes});
}

// Small reads through one bHdl cost one request for the window, not one each.
TEST_F(WebStoreTest, SmallReadsOfOneHandleShareOneRequest) {
    // The temporary table keeps one handle across statements. BFILE_READ takes an amount and a
    // zero-based offset, so the reads give "hello", " " and "world", and later (3, 2) gives "llo".
    // The first read wants 5 bytes, but the request covers the whole window 0-10, from which the
    // other three are served.
    EXPECT_EQ(
        run({file(), part(0, 10)}, with_file("CREATE TEMP TABLE h AS SELECT BFILE_OPEN(%) AS b;"
                                             "SELECT BFILE_READ(b, 5, 0) || BFILE_READ(b, 1, 5) ||"
                                             " BFILE_READ(b, 5, 6) FROM h;"
                                             "SELECT BFILE_READ(b, 3, 2) FROM h")),
        (Rows{"hello world", "llo"}));
    EXPECT_EQ(asked(),
              (std::vector<std::string>{kHead, kGet + " Range=bytes=0-10 If-Match=" + kEtag}));
}

// A folder that the host did not register is offline, and asked nothing: a row cannot make
// the extension ask a server the host did not name.
TEST_F(WebStoreTest, AFolderNobodyRegisteredIsOfflineAndAskedNothing) {
    EXPECT_EQ(run({}, "SELECT BFILE_CREATE_DIRECTORY('META', 'http://169.254.169.254/latest/');"
                      "INSERT INTO BFILE_DIRECTORY(alias, directory)"
                      " VALUES ('BESIDE', 'http://files.test/public/');"
                      "SELECT BFILE_STATUS(BFILE_NAME('META', 'meta-data'));"
                      "SELECT BFILE_SIZE(BFILE_NAME('BESIDE', 'a.txt'))"),
              (Rows{"NULL", "offline",
                    "BFILE_SIZE: cannot look up 'BESIDE/a.txt': the directory "
                    "of alias 'BESIDE' is offline: no web folder is registered for "
                    "'http://files.test/public/'"}));
    EXPECT_TRUE(script().sent.empty());
}

// W is registered and reachable, so the refusal comes from the kind of folder and not from an
// answer: the error must appear with no request made.
TEST_F(WebStoreTest, AFolderCannotBeListed) {
    EXPECT_EQ(run({}, "SELECT * FROM BFILE_LIST('W')"),
              Rows{"BFILE_LIST: alias 'W' is a web folder, which cannot be listed"});
    EXPECT_TRUE(script().sent.empty());
}

// Each bad setting must be refused with a message that names it, so that the host can tell which
// part of the JSON to change. Numbers are tried just outside their range, such as 11 retries where
// 10 is the most, or 1073741825 bytes against a limit of 1073741824.
TEST_F(WebStoreTest, RegisteringRefusesBadSettingsNamingThem) {
    const struct {
        const char *location;
        const char *settings;
        // The message without its "BFILE_REGISTER_STORE: " prefix, which the loop adds.
        const char *error;
    } cases[] = {
        {kFolder, "[]", "the settings must be a JSON object"},
        {kFolder, R"({"colour":1})", "unknown setting 'colour'"},
        {kFolder, R"({"retries":1,"retries":2})", "the setting 'retries' is given twice"},
        {kFolder, R"({"retries":11})", "the setting 'retries' must be an integer from 0 to 10"},
        {kFolder, R"({"connect_timeout_ms":0})",
         "the setting 'connect_timeout_ms' must be an integer from 1 to 600000"},
        {kFolder, R"({"request_timeout_ms":"5"})",
         "the setting 'request_timeout_ms' must be an integer from 1 to 600000"},
        {kFolder, R"({"whole_file_max_bytes":1073741825})",
         "the setting 'whole_file_max_bytes' must be an integer from 0 to 1073741824"},
        {kFolder, R"({"ca_file":""})", "the setting 'ca_file' must be the path of a PEM file"},
        {kFolder, R"({"credentials":"environment"})",
         "the setting 'credentials' must be \"none\" or \"callback\""},
        {kFolder, R"({"token":"abc"})",
         "secrets are not taken in SQL; use \"credentials\": \"callback\" and "
         "sqlite3_bfile_store_credentials"},
        {kFolder, R"({"authorization":"Bearer abc"})",
         "secrets are not taken in SQL; use \"credentials\": \"callback\" and "
         "sqlite3_bfile_store_credentials"},
        {"ftp://files.test/", "{}",
         "the location must be s3://BUCKET/[PREFIX/], http://HOST[:PORT]/[PREFIX/] or "
         "https://HOST[:PORT]/[PREFIX/]"},
        {"http://Files.test/", "{}", "the host must be written in lower case"},
        {"http://files.test:80/", "{}", "the port 80 is the http scheme's default: leave it out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        // The settings are pasted between single quotes in the SQL, so a case must not contain a
        // single quote itself.
        EXPECT_EQ(rows(std::string("SELECT BFILE_REGISTER_STORE('") + c.location + "', '" +
                       c.settings + "')"),
                  Rows{std::string("BFILE_REGISTER_STORE: ") + c.error});
    }
    // Through the C interface a token is no setting either.
    char *message = nullptr;
    // The same refusal through the C interface has its own wording and the C function's name in
    // front, so it cannot share the table above. The message is handed to the caller, who releases
    // it with sqlite3_free.
    EXPECT_EQ(bfile::api::register_store(db_.get(), kFolder, R"({"token":"abc"})", &message),
              SQLITE_ERROR);
    EXPECT_STREQ(message, "sqlite3_bfile_register_store: a web folder's token is not a setting; "
                          "use \"credentials\": \"callback\" and sqlite3_bfile_store_credentials");
    sqlite3_free(message);
}

// This store is added beside the one from SetUp, so the policy must list both. The first shows how
// settings left out are filled in, with 5000 and 30000 ms and 16777216 bytes, and has no ca_file
// entry; the second shows that an explicit 0 is kept and not taken for a missing value.
TEST_F(WebStoreTest, ThePolicyShowsTheSettings) {
    ASSERT_EQ(
        rows(R"(SELECT BFILE_REGISTER_STORE('https://cdn.test/a/', '{"ca_file":"/etc/ca.pem",)"
             R"("credentials":"callback","whole_file_max_bytes":0,"retries":0}'))"),
        Rows{"NULL"});
    const std::string policy = rows("SELECT BFILE_POLICY()").front();
    // The two stores are searched for as one piece of text, so the order of the stores and of the
    // keys inside each is fixed by this test too.
    EXPECT_NE(policy.find(R"("stores":[{"location":"http://files.test/pub/","credentials":"none",)"
                          R"("connect_timeout_ms":5000,"request_timeout_ms":30000,"retries":2,)"
                          R"("whole_file_max_bytes":16777216},{"location":"https://cdn.test/a/",)"
                          R"("credentials":"callback","connect_timeout_ms":5000,)"
                          R"("request_timeout_ms":30000,"retries":0,"ca_file":"/etc/ca.pem",)"
                          R"("whole_file_max_bytes":0}])"),
              std::string::npos)
        << policy;
}

// The CA bundle named reaches every request.
TEST_F(WebStoreTest, TheCaFileNamedReachesTheRequests) {
    ASSERT_EQ(rows(std::string("SELECT BFILE_REGISTER_STORE('") + kFolder +
                   R"(', '{"ca_file":"/etc/bfile/ca.pem"}'))"),
              Rows{"NULL"});
    EXPECT_EQ(run({file(), part(0, 10)}, with_file("SELECT BFILE_CONTENT(%)")), Rows{kBytes});
    // The count is asserted first because the loop below would pass without checking anything if
    // no request had been recorded. The two are the HEAD and the ranged GET; the scripted session
    // records the path without opening the file.
    ASSERT_EQ(script().sent.size(), 2u);
    for (const Sent &sent : script().sent) {
        EXPECT_EQ(sent.ca_file, "/etc/bfile/ca.pem");
    }
}

// What the credentials callback was asked (its bRefresh) and gives.
struct TokenHost {
    // The refresh argument of each call, in order, including calls that go on to return an error.
    std::vector<int> asked;
    const char *token = kToken;
    const char *key_id = nullptr;
    // Returned after the strings have been filled in, so a failing callback can still hand over a
    // token, which must then not be used.
    int rc = SQLITE_OK;
};

// The arg is the TokenHost passed to store_credentials, so it has to stay alive while requests can
// still call back. The strings are fresh sqlite3_mprintf allocations handed to the caller. The
// refresh number is added to the end of the token, which lets a test tell from the Authorization
// header which call a token came from.
int give_token(void *arg, int refresh, char **key_id, char **secret, char **token) {
    auto *host = static_cast<TokenHost *>(arg);
    host->asked.push_back(refresh);
    *key_id = host->key_id != nullptr ? sqlite3_mprintf("%s", host->key_id) : nullptr;
    *secret = nullptr;
    *token = host->token != nullptr ? sqlite3_mprintf("%s%d", host->token, refresh) : nullptr;
    return host->rc;
}

// The token comes from the host's callback alone, reaches the Authorization header, is
// asked anew once after a 401, and shows nowhere else.
TEST_F(WebStoreTest, TheTokenOfTheCallbackIsSentAndShownNowhere) {
    ASSERT_EQ(rows(std::string("SELECT BFILE_REGISTER_STORE('") + kFolder +
                   R"(', '{"credentials":"callback"}'))"),
              Rows{"NULL"});
    // The settings ask for a callback but none has been given yet. A good reply is scripted, so
    // the failure can only come from the missing callback, and nothing may be sent without a
    // token.
    EXPECT_EQ(run({file()}, with_file("SELECT BFILE_STATUS(%), BFILE_SIZE(%)")),
              Rows{"BFILE_SIZE: cannot look up 'W/a.txt': no credentials callback is given for "
                   "the web folder"});
    EXPECT_TRUE(script().sent.empty());
    TokenHost host;
    ASSERT_EQ(bfile::api::store_credentials(db_.get(), kFolder, give_token, &host, nullptr),
              SQLITE_OK);
    const std::string first = std::string("Bearer ") + kToken + "0";
    const std::string second = std::string("Bearer ") + kToken + "1";
    // The first HEAD carries the token of refresh 0 and gets the 401; the callback is asked again
    // with refresh 1, and the repeated HEAD finds the file, giving 11. The second statement sends
    // that second token again and gets the 403, which is reported as it stands.
    EXPECT_EQ(run({status(401), file(), status(403)},
                  with_file("SELECT BFILE_SIZE(%); SELECT BFILE_SIZE(%)")),
              (Rows{"11", "BFILE_SIZE: cannot look up 'W/a.txt': the server answered 403"}));
    // The entries are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(script().sent.size(), 3u);
    EXPECT_EQ(script().sent[0].header("Authorization"), first);
    EXPECT_EQ(script().sent[1].header("Authorization"), second);
    EXPECT_EQ(script().sent[2].header("Authorization"), second);
    // Two callback calls serve three requests: the renewed token is kept for the next statement,
    // and a 403, unlike a 401, does not ask for another.
    EXPECT_EQ(host.asked, (std::vector<int>{0, 1}));
    const std::string policy = rows("SELECT BFILE_POLICY()").front();
    EXPECT_NE(policy.find(R"("location":"http://files.test/pub/","credentials":"callback")"),
              std::string::npos);
    // The search is for kToken without the digit that give_token adds, so it would find either of
    // the two tokens that were sent.
    EXPECT_EQ(policy.find(kToken), std::string::npos) << policy;
}

// A callback that gives a key and no token, or a token that cannot travel in a header,
// sends no request.
TEST_F(WebStoreTest, ACallbackWithoutAUsableTokenSendsNothing) {
    // The third case does supply a usable token, but the callback's error code takes precedence
    // over what it filled in.
    const struct {
        int rc;
        const char *token;
        const char *cause;
    } cases[] = {
        {SQLITE_OK, nullptr, "the credentials callback gave no token"},
        {SQLITE_OK, "two words", "the credentials callback gave a token that cannot be sent"},
        {SQLITE_ERROR, kToken, "the credentials callback gave no keys"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cause);
        TokenHost host;
        host.rc = c.rc;
        host.token = c.token;
        host.key_id = "AKID";
        // SetUp registered the folder without a credentials setting; giving it a callback is
        // enough to make its requests depend on the token. Each round replaces the callback of the
        // one before, whose host no longer exists by then.
        ASSERT_EQ(bfile::api::store_credentials(db_.get(), kFolder, give_token, &host, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(run({file()}, with_file("SELECT BFILE_STATUS(%), BFILE_SIZE(%)")),
                  Rows{std::string("BFILE_SIZE: cannot look up 'W/a.txt': ") + c.cause});
        EXPECT_TRUE(script().sent.empty());
    }
}

// Credentials go only to a location registered exactly, written as the rules say.
TEST_F(WebStoreTest, CredentialsGoOnlyToARegisteredLocation) {
    TokenHost host;
    // The host in upper case is not the accepted spelling, and the other two are the parent and a
    // subfolder of the registered folder. Nearness is not enough: a token given for one location
    // must not become valid for a wider or narrower one.
    for (const char *location :
         {"http://Files.test/pub/", "http://files.test/", "http://files.test/pub/sub/"}) {
        SCOPED_TRACE(location);
        EXPECT_EQ(bfile::api::store_credentials(db_.get(), location, give_token, &host, nullptr),
                  SQLITE_ERROR);
    }
    // The missing final slash is the one difference that is accepted, as it still means the
    // registered folder.
    EXPECT_EQ(bfile::api::store_credentials(db_.get(), "http://files.test/pub", give_token, &host,
                                            nullptr),
              SQLITE_OK);
}

// A session that libcurl cannot make fails the call, asking nothing.
TEST_F(WebStoreTest, NoSessionIsAFailure) {
    // The factory may return null when no session can be made; the call has to report that as an
    // error and not use the pointer.
    bfile::set_http_session_factory([] { return std::unique_ptr<bfile::HttpSession>(); });
    EXPECT_EQ(rows(with_file("SELECT BFILE_STATUS(%), BFILE_SIZE(%)")),
              Rows{"BFILE_SIZE: cannot look up 'W/a.txt': libcurl could not make a session"});
}

// Locked roots take web folders, beneath by scheme, host, port and prefix.
TEST_F(WebStoreTest, LockedRootsBoundWebFolders) {
    // A root that is not written as the rules say is refused and locks nothing, so the directories
    // below can still be created and the proper lock set.
    EXPECT_EQ(rows("SELECT BFILE_LOCK_ROOTS('http://Files.test/')"),
              Rows{"BFILE_LOCK_ROOTS: root 'http://Files.test/': the host must be written in "
                   "lower case"});
    EXPECT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('SUB', 'http://files.test/pub/sub/'),"
                   " BFILE_CREATE_DIRECTORY('TLS', 'https://files.test/pub/sub/'),"
                   " BFILE_LOCK_ROOTS('http://files.test/pub/sub/')"),
              Rows{"NULL|NULL|NULL"});
    // W lies above the locked root and TLS differs from it in scheme, so both are refused, while
    // SUB is the root itself. SUB was not registered separately; it may be asked because it lies
    // beneath the registered kFolder.
    EXPECT_EQ(run({file()}, "SELECT BFILE_STATUS(BFILE_NAME('W', 'a.txt')),"
                            " BFILE_STATUS(BFILE_NAME('TLS', 'a.txt')),"
                            " BFILE_STATUS(BFILE_NAME('SUB', 'a.txt'))"),
              Rows{"refused|refused|ok"});
    // One request for three look-ups: the refused folders are turned away before anything is sent.
    EXPECT_EQ(asked(), std::vector<std::string>{"HEAD http://files.test/pub/sub/a.txt"});
}

} // namespace
