// object_client_test.cpp - the object store's requests against a scripted server: a session
// installed through set_http_session_factory answers each request with the next reply of a
// script and keeps what was asked, so that what the client sends again, resumes, refuses and
// gives up on can be seen without a network.
#include "scripted_reply.h"
#include "store/s3/s3_client.h"
#include "store/s3/s3_credentials.h"
#include "store/s3/s3_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using bfile::Answer;
using bfile::BodySink;
using bfile::Credentials;
using bfile::FileVersion;
using bfile::HttpRequest;
using bfile::HttpResponse;
using bfile::Outcome;
using bfile::S3Client;
using bfile::S3Endpoint;
using Transfer = bfile::HttpResponse::Transfer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs the S3 client against a script in place of a server, and checks both what the client
// answers and what it asked. Each test fills the script's replies, calls the client with a
// deadline, then compares the outcome, the bytes taken and the recorded requests and waits. The
// script is one static object shared by the session, the wait and the clock, so it is emptied
// before each test. Time moves only when the client waits, which makes timeouts exact. Most faults
// are rows of a table run by one parameterised test, and the cases that need several calls or
// other settings have tests of their own.
const std::string kBucket = "bucket";
const std::string kKey = "dir/a b.txt";
// The space of the key is percent-encoded and its slash is kept, since the key is the path of the
// URL here; in a listing's query the slash of a prefix is encoded too.
const std::string kKeyUrl = "http://127.0.0.1:9/bucket/dir/a%20b.txt";
const std::string kEtag = "\"e1\"";
// Each byte is its own offset, so a wrong, repeated or skipped range shows in the bytes taken. The
// replies built below give this length, 10, as the object's size, and kVersion must agree with it.
const std::string kBytes = "0123456789";
// The version of the object that a range is read of.
const FileVersion kVersion{10, 0, kEtag, {}};
const std::string kSecret = "SeGpLtFbG5803010433";
// Letters and digits alone, as a server's error code could echo it.
const std::string kToken = "TokenOfTheSession42";
// Retries come on top of the first request, so a fault that does not go away is seen as three
// requests.
constexpr int kRetries = 2;
const std::string kOtherVersion = "the store answered with another version of the object";
const std::string kBucketUrl = "http://127.0.0.1:9/bucket";
// The listing URL for an empty prefix, ten keys and a recursive call, which is why it has no
// delimiter.
const std::string kListUrl =
    "http://127.0.0.1:9/bucket?encoding-type=url&list-type=2&max-keys=10&prefix=";
// Past the longest listing page taken.
const std::string kLongListing(std::size_t{8} * 1024 * 1024 + 1, ' ');

using Reply = bfile_test::ScriptedReply;

// What the session was asked.
struct Sent {
    std::string method;
    std::string url;
    // Whole header lines, name and value together, as the client handed them to the session.
    std::vector<std::string> headers;
    // The signing parameters handed to the transport, or "" for a request that goes unsigned.
    std::string sigv4;
    // Tells which keys signed the request, and so whether a refresh took effect; "" when the
    // request carried no credentials.
    std::string key_id;
    long timeout_ms; // what the request had left of the call's time

    // The value of the header called name, or "" when none was sent.
    std::string header(const std::string &name) const {
        return bfile_test::header_sent(headers, name);
    }
};

// Everything the fake server, the fake wait and the fake clock share. Tests fill replies before a
// call and read sent and waits after it.
struct Script {
    std::deque<Reply> replies;
    std::vector<Sent> sent;
    std::vector<std::chrono::milliseconds> waits;
    // The time that deadlines are measured in: only the waits move it.
    bfile::Deadline now;
};

// The session factory, the wait and the clock are free functions that are handed no fixture, so
// they reach their state through this one static object. It outlives each test, and what one test
// leaves in it would be seen by the next.
Script &script() {
    static Script the_script;
    return the_script;
}

class ScriptedSession final : public bfile::HttpSession {
  public:
    HttpResponse perform(const HttpRequest &request, BodySink *sink) override {
        // Recorded before the reply is taken, so a request that fails is counted too. The braces
        // fill Sent in the order of its fields, and a change to that struct must be made here as
        // well.
        script().sent.push_back({request.method, request.url, request.headers, request.sigv4,
                                 request.credentials ? request.credentials->key_id : "",
                                 request.request_timeout_ms});
        return bfile_test::next_reply(&script().replies, sink, "nothing scripted");
    }
};

// A session holds nothing of its own, so however many the client makes, they go on in the same
// script.
std::unique_ptr<bfile::HttpSession> scripted_session() {
    return std::make_unique<ScriptedSession>();
}

// Moves the clock instead of sleeping: a wait of 2000 ms in a call of 5000 ms leaves 3000 ms for
// the next request, and the test takes no real time.
void record_wait(std::chrono::milliseconds wait) {
    script().waits.push_back(wait);
    script().now += wait;
}

// Between two waits this gives the same time, so a request costs the call nothing.
bfile::Deadline scripted_now() {
    return script().now;
}

// Keys that the server says expired once: a refresh gives new ones.
class RotatingCredentials final : public bfile::CredentialSource {
  public:
    Answer credentials(bool refresh, Credentials *credentials) override {
        // Counts the refreshes asked for, and from the first one on gives the new key id. Secret
        // and token stay the same, so the checks on headers hold before and after a refresh, and
        // the key id alone tells the two apart.
        refreshes += refresh ? 1 : 0;
        *credentials = {refreshes > 0 ? "AKIDNEW" : "AKIDOLD", kSecret, kToken};
        return {};
    }
    const char *kind() const override { return "callback"; }

    int refreshes = 0;
};

class StringSink final : public BodySink {
  public:
    // Returning true lets the transfer go on. Bytes are added across the requests of one call, so
    // a resumed body must join up: "234" and then "567" make "234567", while bytes sent twice
    // would show as a repeat.
    bool take(const char *data, std::size_t size) override {
        bytes.append(data, size);
        return true;
    }
    std::string bytes;
};

// The XML form in which S3 reports an error; the client takes the code shown in its cause from the
// Code element.
std::string error_body(const std::string &code) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
           "</Code><Message>no</Message></Error>";
}

// An error reply with a body. Cases that need an answer with no code in it, as a real HEAD gives,
// write the bare status, such as {404}.
Reply status(long code, const std::string &error_code, Headers headers = {}) {
    return {code, std::move(headers), error_body(error_code)};
}

// A HEAD's answer with these headers.
Reply head_with(Headers headers) {
    return {200, std::move(headers)};
}

// A part with this Content-Range.
Reply part_with(const std::string &range, std::string body) {
    // For ranges that part cannot build because they are malformed or of another size, such as
    // "bytes 2-7/x". The ETag is the right one, so that the range alone decides the outcome.
    return {206, {{"content-range", range}, {"etag", kEtag}}, std::move(body)};
}

// An exchange that gave no HTTP answer: the status is 0, there are no headers, and transfer and
// error say what happened.
Reply broken(Transfer transfer, const std::string &error) {
    return {0, {}, {}, transfer, error};
}

// A 206 for the bytes first to last, both included. The Content-Range names the full range even
// when body is shorter, which is how a body that breaks off or ends early is scripted: part(2, 7,
// "2") promises six bytes and gives one.
Reply part(std::int64_t first, std::int64_t last, std::string body = {},
           Transfer transfer = Transfer::Complete, std::string etag = kEtag) {
    // The body is filled in only for a complete transfer: part(2, 7) takes 6 bytes from offset 2,
    // "234567". A broken transfer given no body stays without one.
    if (body.empty() && transfer == Transfer::Complete) {
        body = kBytes.substr(first, last - first + 1);
    }
    return {206,
            {{"content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                   std::to_string(kBytes.size())},
             {"etag", std::move(etag)}},
            std::move(body),
            transfer,
            transfer == Transfer::Complete ? "" : "Connection reset by peer"};
}

// The Content-Length is that of the whole object whatever body holds, so whole("0123",
// Transfer::Reset) is an object of ten bytes that broke off after four.
Reply whole(std::string body = kBytes, Transfer transfer = Transfer::Complete) {
    return {200,
            {{"content-length", std::to_string(kBytes.size())},
             {"etag", kEtag},
             {"last-modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
            std::move(body),
            transfer,
            transfer == Transfer::Complete ? "" : "Connection reset by peer"};
}

class ObjectClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The script is static, so replies, records and clock of the test before must go before
        // anything else is set up.
        script() = Script();
        bfile::set_http_session_factory(scripted_session);
        bfile::set_http_retry_wait(record_wait);
        bfile::set_http_clock(scripted_now);
        endpoint_ = std::make_shared<S3Endpoint>();
        endpoint_->endpoint = "http://127.0.0.1:9";
        endpoint_->retries = kRetries;
        // The endpoint shares this object with the fixture, so a test can read how many refreshes
        // the client asked for.
        endpoint_->credentials = credentials_;
    }

    // The hooks belong to the whole program and not to the fixture; left in place they would reach
    // tests that have no script.
    void TearDown() override {
        bfile::set_http_session_factory(nullptr);
        bfile::set_http_retry_wait(nullptr);
        bfile::set_http_clock(nullptr);
    }

    // The client shares endpoint_, so a test changes the endpoint's settings first and makes its
    // client after.
    S3Client client() { return S3Client(endpoint_); }
    // The deadline of a call that begins now.
    bfile::Deadline deadline() const {
        // Must be worked out at the call and not kept, since both the clock and the timeout may
        // change within a test.
        return script().now + std::chrono::milliseconds(endpoint_->request_timeout_ms);
    }

    std::shared_ptr<RotatingCredentials> credentials_ = std::make_shared<RotatingCredentials>();
    std::shared_ptr<S3Endpoint> endpoint_;
};

// The secret is in no request's URL or header, and the token only in its own header.
void expect_no_secret_sent() {
    for (const Sent &sent : script().sent) {
        EXPECT_EQ(sent.url.find(kSecret), std::string::npos);
        for (const std::string &header : sent.headers) {
            EXPECT_EQ(header.find(kSecret), std::string::npos) << header;
            // The 21 characters are the header's name with its colon. That header has to carry the
            // token, and another one holding it would be a leak.
            if (header.compare(0, 21, "x-amz-security-token:") != 0) {
                EXPECT_EQ(header.find(kToken), std::string::npos) << header;
            }
        }
    }
}

// Which method of the client a case calls; the arguments are fixed in the switch of the test, so
// the expected ranges of a case follow from its Call.
enum class Call { Head, Range, First, List };

struct FaultCase {
    // The last two parameters have defaults because most cases neither refresh the keys nor end on
    // another URL than the key's.
    FaultCase(const char *name, Call call, std::vector<Reply> replies, Outcome outcome,
              std::string cause, std::string bytes, std::vector<std::string> ranges,
              bool refreshed = false, std::string last_url = kKeyUrl)
        : name(name), call(call), replies(std::move(replies)), outcome(outcome),
          cause(std::move(cause)), bytes(std::move(bytes)), ranges(std::move(ranges)),
          refreshed(refreshed), last_url(std::move(last_url)) {}

    const char *name;
    Call call;
    // Played in order, and the case fails when one is left over, so a list must hold exactly the
    // replies that the client should use up.
    std::vector<Reply> replies;
    Outcome outcome;
    // Compared as a whole. It is "" for a call that succeeds and for one that runs out of memory.
    std::string cause;
    std::string bytes;               // what the sink took
    std::vector<std::string> ranges; // the Range header of each request sent ("" for none)
    bool refreshed;                  // the credentials were asked anew
    // The URL of the last request. It differs from the key's when a HEAD answered 404 is followed
    // by a question about the bucket, and for a listing.
    std::string last_url;
};

// GoogleTest finds this by the type of its argument and prints a failing case by its name, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const FaultCase &fault, std::ostream *out) {
    *out << fault.name;
}

// get_range asks for bytes 2 to 7; get_first for the first sixteen (the object has ten);
// list_page for ten keys.
const FaultCase kFaultCases[] = {
    {"503 then the part",
     Call::Range,
     {status(503, "SlowDown"), part(2, 7)},
     Outcome::Found,
     "",
     "234567",
     {"bytes=2-7", "bytes=2-7"}},
    {"503 past the retries",
     Call::Range,
     {status(503, "SlowDown"), status(503, "SlowDown"), status(503, "SlowDown")},
     Outcome::Offline,
     "the store answered 503 (SlowDown)",
     "",
     {"bytes=2-7", "bytes=2-7", "bytes=2-7"}},
    {"reset in the body resumes from the byte reached",
     Call::Range,
     {part(2, 7, "234", Transfer::Reset), part(5, 7)},
     Outcome::Found,
     "",
     "234567",
     {"bytes=2-7", "bytes=5-7"}},
    {"a truncated body resumes",
     Call::Range,
     {part(2, 7, "2345", Transfer::Partial), part(6, 7)},
     Outcome::Found,
     "",
     "234567",
     {"bytes=2-7", "bytes=6-7"}},
    {"a body that ends early with no error resumes",
     Call::Range,
     {part(2, 7, "2"), part(3, 7)},
     Outcome::Found,
     "",
     "234567",
     {"bytes=2-7", "bytes=3-7"}},
    {"breaks past the retries",
     Call::Range,
     {part(2, 7, "2", Transfer::Reset), part(3, 7, "3", Transfer::Reset),
      part(4, 7, "4", Transfer::Reset)},
     Outcome::Offline,
     "the store did not answer: Connection reset by peer",
     "234",
     {"bytes=2-7", "bytes=3-7", "bytes=4-7"}},
    {"412 is a change",
     Call::Range,
     {status(412, "PreconditionFailed")},
     Outcome::Changed,
     "the store answered 412 (PreconditionFailed)",
     "",
     {"bytes=2-7"}},
    {"a stall past the retries",
     Call::Range,
     {broken(Transfer::TimedOut, "Operation timed out"),
      broken(Transfer::TimedOut, "Operation timed out"),
      broken(Transfer::TimedOut, "Operation timed out")},
     Outcome::Offline,
     "the store did not answer: Operation timed out",
     "",
     {"bytes=2-7", "bytes=2-7", "bytes=2-7"}},
    {"a refused connection past the retries",
     Call::Head,
     {broken(Transfer::NoConnect, "Connection refused"),
      broken(Transfer::NoConnect, "Connection refused"),
      broken(Transfer::NoConnect, "Connection refused")},
     Outcome::Offline,
     "the store did not answer: Connection refused",
     "",
     {"", "", ""}},
    {"a range answered whole is refused",
     Call::Range,
     {whole()},
     Outcome::Failed,
     "the server ignored the range",
     "",
     {"bytes=2-7"}},
    {"another Content-Range is refused",
     Call::Range,
     {part(0, 5)},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=2-7"}},
    {"a part without a Content-Range is refused",
     Call::Range,
     {{206, {{"etag", kEtag}}, "234567"}},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=2-7"}},
    {"a part whose size does not parse is refused",
     Call::Range,
     {part_with("bytes 2-7/x", "234567")},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=2-7"}},
    {"a part of an object too short for it is refused",
     Call::Range,
     {part_with("bytes 2-7/7", "234567")},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=2-7"}},
    {"another 2xx to a range is refused",
     Call::Range,
     {{204}},
     Outcome::Failed,
     "the store answered a range with neither a part nor an error",
     "",
     {"bytes=2-7"}},
    {"more bytes than asked are refused",
     Call::Range,
     {part(2, 7, "2345678")},
     Outcome::Failed,
     "the store sent more bytes than it was asked for",
     "",
     {"bytes=2-7"}},
    {"an expired token is refreshed once",
     Call::Range,
     {status(400, "ExpiredToken"), part(2, 7)},
     Outcome::Found,
     "",
     "234567",
     {"bytes=2-7", "bytes=2-7"},
     true},
    {"a token that expires again is not refreshed again",
     Call::Range,
     {status(403, "ExpiredToken"), status(403, "ExpiredToken")},
     Outcome::Denied,
     "the store answered 403 (ExpiredToken)",
     "",
     {"bytes=2-7", "bytes=2-7"},
     true},
    {"NoSuchKey is missing",
     Call::Range,
     {status(404, "NoSuchKey")},
     Outcome::Missing,
     "the store answered 404 (NoSuchKey)",
     "",
     {"bytes=2-7"}},
    {"NoSuchBucket is offline",
     Call::First,
     {status(404, "NoSuchBucket")},
     Outcome::Offline,
     "the store answered 404 (NoSuchBucket)",
     "",
     {"bytes=0-15"}},
    {"a HEAD's 404 in no bucket is offline",
     Call::Head,
     {{404}, {404}},
     Outcome::Offline,
     "the store has no bucket bucket",
     "",
     {"", ""},
     false,
     "http://127.0.0.1:9/bucket"},
    {"a HEAD's 404 with the bucket unreachable is offline",
     Call::Head,
     {{404},
      broken(Transfer::NoConnect, "Connection refused"),
      broken(Transfer::NoConnect, "Connection refused"),
      broken(Transfer::NoConnect, "Connection refused")},
     Outcome::Offline,
     "the store did not answer: Connection refused",
     "",
     {"", "", "", ""},
     false,
     kBucketUrl},
    {"a HEAD's 404 with no memory to ask for the bucket",
     Call::Head,
     {{404}, broken(Transfer::NoMemory, "Out of memory")},
     Outcome::NoMemory,
     "",
     "",
     {"", ""},
     false,
     kBucketUrl},
    {"a HEAD's 404 in a bucket is missing",
     Call::Head,
     {{404}, {200}},
     Outcome::Missing,
     "the store answered 404",
     "",
     {"", ""},
     false,
     "http://127.0.0.1:9/bucket"},
    // A HEAD's refusal has no body to say that the token expired.
    {"a bare refusal of a HEAD signed with a token asks for fresh keys",
     Call::Head,
     {{403}, {200, {{"content-length", "10"}, {"etag", kEtag}}}},
     Outcome::Found,
     "",
     "",
     {"", ""},
     true},
    {"a bare refusal after fresh keys is denied",
     Call::Head,
     {{403}, {403}},
     Outcome::Denied,
     "the store answered 403",
     "",
     {"", ""},
     true},
    {"a code that is not plain is not shown",
     Call::Head,
     {status(403, "Access-Denied")},
     Outcome::Denied,
     "the store answered 403",
     "",
     {""}},
    {"a code past 64 bytes is not shown",
     Call::Head,
     {status(403, std::string(65, 'A'))},
     Outcome::Denied,
     "the store answered 403",
     "",
     {""}},
    {"a code that echoes the secret is not shown",
     Call::Head,
     {status(403, kSecret)},
     Outcome::Denied,
     "the store answered 403",
     "",
     {""}},
    {"a code that echoes the key id is not shown",
     Call::Head,
     {status(403, "AKIDOLD")},
     Outcome::Denied,
     "the store answered 403",
     "",
     {""}},
    {"500, 502 and 504 are retried",
     Call::Range,
     {status(500, "InternalError"), status(502, "BadGateway"), status(504, "GatewayTimeout")},
     Outcome::Offline,
     // S3 documents no such code: the status alone says it.
     "the store answered 504",
     "",
     {"bytes=2-7", "bytes=2-7", "bytes=2-7"}},
    {"TokenRefreshRequired asks for fresh keys",
     Call::Range,
     {status(400, "TokenRefreshRequired"), part(2, 7)},
     Outcome::Found,
     "",
     "234567",
     {"bytes=2-7", "bytes=2-7"},
     true},
    {"a HEAD without a Content-Length is refused",
     Call::Head,
     {head_with({{"etag", kEtag}})},
     Outcome::Failed,
     "the store gave no valid Content-Length",
     "",
     {""}},
    {"an empty Content-Length is refused",
     Call::Head,
     {head_with({{"content-length", ""}, {"etag", kEtag}})},
     Outcome::Failed,
     "the store gave no valid Content-Length",
     "",
     {""}},
    {"a Content-Length past 64 bits is refused",
     Call::Head,
     {head_with({{"content-length", "99999999999999999999"}, {"etag", kEtag}})},
     Outcome::Failed,
     "the store gave no valid Content-Length",
     "",
     {""}},
    {"a Content-Length with a tail is refused",
     Call::Head,
     {head_with({{"content-length", "10x"}, {"etag", kEtag}})},
     Outcome::Failed,
     "the store gave no valid Content-Length",
     "",
     {""}},
    {"an empty ETag is refused",
     Call::Head,
     {head_with({{"content-length", "10"}, {"etag", ""}})},
     Outcome::Failed,
     "the store gave no valid ETag",
     "",
     {""}},
    {"an ETag past 1 KiB is refused",
     Call::Head,
     {head_with({{"content-length", "10"}, {"etag", std::string(1025, 'e')}})},
     Outcome::Failed,
     "the store gave no valid ETag",
     "",
     {""}},
    {"an ETag that would split a header is refused",
     Call::Head,
     {head_with({{"content-length", "10"}, {"etag", "\"e 1\""}})},
     Outcome::Failed,
     "the store gave no valid ETag",
     "",
     {""}},
    {"an ETag with a control byte is refused",
     Call::Head,
     {head_with({{"content-length", "10"}, {"etag", "\"e\x7f\""}})},
     Outcome::Failed,
     "the store gave no valid ETag",
     "",
     {""}},
    {"a Last-Modified that does not parse is a time of 0",
     Call::Head,
     {head_with({{"content-length", "10"}, {"etag", kEtag}, {"last-modified", "yesterday"}})},
     Outcome::Found,
     "",
     "",
     {""}},
    {"403 is denied",
     Call::Head,
     {status(403, "AccessDenied")},
     Outcome::Denied,
     "the store answered 403 (AccessDenied)",
     "",
     {""}},
    {"a code that echoes the token is not shown",
     Call::Head,
     {status(403, kToken)},
     Outcome::Denied,
     "the store answered 403",
     "",
     {""}},
    {"another 400 is not retried",
     Call::First,
     {status(400, "InvalidArgument")},
     Outcome::Failed,
     "the store answered 400 (InvalidArgument)",
     "",
     {"bytes=0-15"}},
    {"416 is not retried",
     Call::Range,
     {status(416, "InvalidRange")},
     Outcome::Failed,
     "the store answered 416 (InvalidRange)",
     "",
     {"bytes=2-7"}},
    {"a whole body resumes by range",
     Call::First,
     {whole("0123", Transfer::Reset), part(4, 9)},
     Outcome::Found,
     "",
     kBytes,
     {"bytes=0-15", "bytes=4-9"}},
    {"a resumed whole body answered whole is refused",
     Call::First,
     {whole("0123", Transfer::Reset), whole()},
     Outcome::Failed,
     "the server ignored the range",
     "0123",
     {"bytes=0-15", "bytes=4-9"}},
    {"a whole body changed while it resumes",
     Call::First,
     {whole("0123", Transfer::Partial), status(412, "PreconditionFailed")},
     Outcome::Changed,
     "the store answered 412 (PreconditionFailed)",
     "0123",
     {"bytes=0-15", "bytes=4-9"}},
    {"a whole body without an ETag is refused",
     Call::First,
     {{200, {{"content-length", "10"}}, kBytes}},
     Outcome::Failed,
     "the store gave no valid ETag",
     "",
     {"bytes=0-15"}},
    {"the first range tells the object's size",
     Call::First,
     {part(0, 9)},
     Outcome::Found,
     "",
     kBytes,
     {"bytes=0-15"}},
    {"a first part without a Content-Range is refused",
     Call::First,
     {{206, {{"etag", kEtag}}, kBytes}},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=0-15"}},
    {"another 2xx to a first range is refused",
     Call::First,
     {{204}},
     Outcome::Failed,
     "the store answered a GET with neither the object nor an error",
     "",
     {"bytes=0-15"}},
    {"a first part from another byte is refused",
     Call::First,
     {part_with("bytes 1-9/10", "123456789")},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=0-15"}},
    {"a first part whose end does not parse is refused",
     Call::First,
     {part_with("bytes 0-x/10", kBytes)},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=0-15"}},
    {"a first part whose size does not parse is refused",
     Call::First,
     {part_with("bytes 0-9/x", kBytes)},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=0-15"}},
    {"a resumed part of another size is a change",
     Call::First,
     {whole("0123", Transfer::Reset), part_with("bytes 4-9/11", "456789")},
     Outcome::Changed,
     kOtherVersion,
     "0123",
     {"bytes=0-15", "bytes=4-9"}},
    {"a resumed part of another ETag is a change",
     Call::First,
     {whole("0123", Transfer::Reset), part(4, 9, {}, Transfer::Complete, "\"e2\"")},
     Outcome::Changed,
     kOtherVersion,
     "0123",
     {"bytes=0-15", "bytes=4-9"}},
    // A server or cache that ignores If-Match answers with the version it holds.
    {"a part of another ETag is a change",
     Call::Range,
     {part(2, 7, {}, Transfer::Complete, "\"e2\"")},
     Outcome::Changed,
     kOtherVersion,
     "",
     {"bytes=2-7"}},
    {"a part of an object of another size is a change",
     Call::Range,
     {part_with("bytes 2-7/11", "234567")},
     Outcome::Changed,
     kOtherVersion,
     "",
     {"bytes=2-7"}},
    {"a part that names no ETag is of the version its size says",
     Call::Range,
     {{206, {{"content-range", "bytes 2-7/10"}}, "234567"}},
     Outcome::Found,
     "",
     "234567",
     {"bytes=2-7"}},
    {"a range answered whole by another version is a change",
     Call::Range,
     {{200, {{"content-length", "10"}, {"etag", "\"e2\""}}, kBytes}},
     Outcome::Changed,
     kOtherVersion,
     "",
     {"bytes=2-7"}},
    {"a range answered whole with another length is a change",
     Call::Range,
     {{200, {{"content-length", "11"}, {"etag", kEtag}}, kBytes + "!"}},
     Outcome::Changed,
     kOtherVersion,
     "",
     {"bytes=2-7"}},
    {"a range answered whole without a length is ignored",
     Call::Range,
     {{200, {{"etag", kEtag}}, kBytes}},
     Outcome::Failed,
     "the server ignored the range",
     "",
     {"bytes=2-7"}},
    {"a code that S3 does not document is not shown",
     Call::Head,
     {status(403, "NoSuchThing")},
     Outcome::Denied,
     "the store answered 403",
     "",
     {""}},
    {"a code that echoes part of the token is not shown",
     Call::Head,
     {status(403, kToken.substr(3, 8))},
     Outcome::Denied,
     "the store answered 403",
     "",
     {""}},
    {"a transport's text that holds part of the token is not shown",
     Call::Head,
     {broken(Transfer::Failed, "Invalid header x-echo: " + kToken.substr(5, 9))},
     Outcome::Failed,
     "the store's answer is not shown: it holds part of the credentials",
     "",
     {""}},
    {"a resumed range that cannot be satisfied is not an empty object",
     Call::First,
     {whole("0123", Transfer::Reset), status(416, "InvalidRange")},
     Outcome::Failed,
     "the store answered 416 (InvalidRange)",
     "0123",
     {"bytes=0-15", "bytes=4-9"}},
    {"a first range that is not the one asked is refused",
     Call::First,
     {part(0, 5)},
     Outcome::Failed,
     "the store's Content-Range is not the range asked",
     "",
     {"bytes=0-15"}},
    {"a HEAD without a valid length is refused",
     Call::Head,
     {{200, {{"content-length", "-1"}, {"etag", kEtag}}}},
     Outcome::Failed,
     "the store gave no valid Content-Length",
     "",
     {""}},
    {"a transfer that fails is not retried",
     Call::Head,
     {broken(Transfer::Failed, "SSL certificate problem")},
     Outcome::Failed,
     "the exchange with the store failed: SSL certificate problem",
     "",
     {""}},
    {"no memory",
     Call::Head,
     {broken(Transfer::NoMemory, "Out of memory")},
     Outcome::NoMemory,
     "",
     "",
     {""}},
    {"a listing page past the longest taken is refused",
     Call::List,
     {{200, {}, kLongListing}},
     Outcome::Failed,
     "the store's listing page is too long",
     "",
     {""},
     false,
     kListUrl},
};

// Joins the fixture's hooks and endpoint to GoogleTest's parameter, so each case runs as a test
// with a script and credentials of its own.
class ObjectClientFaults : public ObjectClientTest,
                           public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ObjectClientFaults, AnswersAsTheServerSaid) {
    const FaultCase &fault = GetParam();
    // Copied, because the session takes replies out of the script while the case is constant and
    // is read again below.
    script().replies.assign(fault.replies.begin(), fault.replies.end());
    S3Client objects = client();
    StringSink sink;
    FileVersion info;
    bfile::ListPage page;
    Answer answer;
    switch (fault.call) {
    case Call::Head:
        answer = objects.head(kBucket, kKey, &info, deadline());
        break;
    case Call::Range:
        // The arguments are an offset and a length: 6 bytes from offset 2 are the inclusive range
        // "bytes=2-7".
        answer = objects.get_range(kBucket, kKey, kVersion, 2, 6, &sink, deadline());
        break;
    case Call::First:
        // Asks for up to 16 bytes without knowing the size, hence "bytes=0-15". An object of ten
        // bytes may answer with the part 0-9 or whole, and both are taken.
        answer = objects.get_first(kBucket, kKey, 16, &sink, &info, deadline());
        break;
    case Call::List:
        // An empty prefix and an empty token, with true for recursive; together with the limit of
        // ten keys this makes the query of kListUrl.
        answer = objects.list_page(kBucket, "", true, "", 10, &page, deadline());
        break;
    }
    EXPECT_EQ(answer.outcome, fault.outcome);
    EXPECT_EQ(answer.cause, fault.cause);
    // Checked for failures as well: bytes that reached the sink before a call failed stay there,
    // such as "234" after three transfers that each broke off after one byte.
    EXPECT_EQ(sink.bytes, fault.bytes);
    // A reply left over means that the client gave up sooner than the case says.
    EXPECT_TRUE(script().replies.empty()) << "not every reply was asked for";
    // Ends the test on a mismatch, since the loop below indexes sent by the positions of ranges.
    ASSERT_EQ(script().sent.size(), fault.ranges.size());
    for (std::size_t i = 0; i < fault.ranges.size(); ++i) {
        const Sent &sent = script().sent[i];
        EXPECT_EQ(sent.header("Range"), fault.ranges[i]) << i;
        // A range asks for the version read, and a resumed body the one it began with; the
        // first range of an object asks for whichever version is there.
        const bool first_range = fault.call == Call::First && i == 0;
        EXPECT_EQ(sent.header("If-Match"), fault.ranges[i].empty() || first_range ? "" : kEtag)
            << i;
        // Sent with a HEAD and a GET alike: the body is declared unsigned instead of being hashed.
        EXPECT_EQ(sent.header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
        EXPECT_EQ(sent.header("x-amz-security-token"), kToken);
        // SetUp names no region, so the one signed for here is us-east-1.
        EXPECT_EQ(sent.sigv4, "aws:amz:us-east-1:s3");
    }
    EXPECT_EQ(script().sent.back().url, fault.last_url);
    // An exact count, so a client that refreshed a second time after another expiry would fail
    // here.
    EXPECT_EQ(credentials_->refreshes, fault.refreshed ? 1 : 0);
    // Shows that the fresh keys were put to use, even where the request they signed was refused
    // again.
    EXPECT_EQ(script().sent.back().key_id, fault.refreshed ? "AKIDNEW" : "AKIDOLD");
    // Each wait is jittered below its doubled ceiling.
    for (std::size_t i = 0; i < script().waits.size(); ++i) {
        // The ceiling is 50 ms for the first wait and 100 ms for the second. None of the fault
        // cases sends a Retry-After, so these waits are the client's own back-off.
        EXPECT_LE(script().waits[i].count(), 50 << i);
    }
    // A range is read of a version the caller already has, so get_range fills no info; HEAD and
    // the first range do.
    if (answer.found() && fault.call != Call::Range) {
        EXPECT_EQ(info.size, 10);
        EXPECT_EQ(info.etag, kEtag);
        // The first reply is the one looked at because a resumed body keeps the date of the answer
        // it began with; the parts scripted here carry none.
        const Reply &first = fault.replies.front();
        const bool dated =
            std::any_of(first.headers.begin(), first.headers.end(), [](const auto &header) {
                return header.first == "last-modified" &&
                       header.second == "Sun, 06 Nov 1994 08:49:37 GMT";
            });
        // The number is the scripted date in seconds since 1970. A date that is absent, or that
        // does not parse, such as "yesterday", must give 0 and not fail the call.
        EXPECT_EQ(info.mtime, dated ? 784111777 : 0);
    }
    // Looks at the text a caller gets to see, for a piece of the secret or token as well as for
    // the whole; the requests are checked after it.
    EXPECT_EQ(bfile_test::secret_part_in(answer.cause, {kSecret, kToken}), "") << answer.cause;
    expect_no_secret_sent();
}

INSTANTIATE_TEST_SUITE_P(Scripted, ObjectClientFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             // GoogleTest takes only letters, digits and underscores in a test's
                             // name, so "503 then the part" becomes "503_then_the_part". Names
                             // must stay distinct after this: two that differ in punctuation alone
                             // would clash.
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 // The cast is needed because isalnum is undefined for a negative
                                 // char.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Retry-After is waited while the call has time for it and a request after it; each
// request has what is left of the call's time.
TEST_F(ObjectClientTest, WaitsWhatRetryAfterAsksWhileTheCallHasTimeForIt) {
    endpoint_->request_timeout_ms = 5000;
    // More than the three failures scripted, so that the time and not the number of retries is
    // what is tested; with the fixture's two the third 503 would end the call.
    endpoint_->retries = 4;
    // Of 5000 ms the first wait takes 2000 and leaves 3000, "soon" takes a back-off of at most
    // 100, and the last 2000 still fits in what remains, leaving just under a second or a full one
    // for the part.
    script().replies = {status(503, "SlowDown", {{"retry-after", "2"}}),
                        status(503, "SlowDown", {{"retry-after", "soon"}}),
                        status(503, "SlowDown", {{"retry-after", "2"}}), part(2, 7)};
    StringSink sink;
    EXPECT_TRUE(client().get_range(kBucket, kKey, kVersion, 2, 6, &sink, deadline()).found());
    ASSERT_EQ(script().waits.size(), 3U);
    EXPECT_EQ(script().waits[0], std::chrono::milliseconds(2000));
    // What does not parse asks nothing: the back-off, at most 100 ms here.
    EXPECT_LE(script().waits[1], std::chrono::milliseconds(100));
    EXPECT_EQ(script().waits[2], std::chrono::milliseconds(2000));
    // The back-off is jittered and differs from run to run, so the remaining times are worked out
    // from the wait that was recorded.
    const long backoff = static_cast<long>(script().waits[1].count());
    ASSERT_EQ(script().sent.size(), 4U);
    EXPECT_EQ(script().sent[0].timeout_ms, 5000);
    EXPECT_EQ(script().sent[1].timeout_ms, 3000);
    EXPECT_EQ(script().sent[2].timeout_ms, 3000 - backoff);
    EXPECT_EQ(script().sent[3].timeout_ms, 1000 - backoff);
}

// A call never outlasts its deadline: a Retry-After that the time left cannot hold ends it
// at once with the answer that asked for it, and a call out of time asks nothing.
TEST_F(ObjectClientTest, AWaitPastTheDeadlineEndsTheCallAtOnce) {
    const struct {
        const char *name;
        long timeout_ms;
        // More answers are scripted than should be used in the first case, so it is the deadline
        // that ends the call and not an empty script.
        std::vector<const char *> retry_after; // of each 503, in turn
        // Requests sent, the first included: in the first case 29 s of 30 leave one second, which
        // is enough for a second request but not for another 29 s.
        std::size_t sent;
        // Empty where the first Retry-After already does not fit. One of exactly 5 s in a call of
        // 5 s counts among these, since no time would be left for a request. A number too large
        // for 64 bits is taken as too long, unlike a word, which falls back to the back-off.
        std::vector<std::chrono::milliseconds> waits;
    } cases[] = {
        // With the default timeout: one wait of 29 s, and no time for the next.
        {"29 s of 30", 30000, {"29", "29", "29", "29"}, 2, {std::chrono::seconds(29)}},
        {"as long as the call", 5000, {"5"}, 1, {}},
        {"past a day", 5000, {"86401"}, 1, {}},
        {"past 64 bits", 5000, {"99999999999999999999"}, 1, {}},
    };
    for (const auto &c : cases) {
        // The case before has moved the clock and may have left replies and records behind.
        script() = Script();
        endpoint_->request_timeout_ms = c.timeout_ms;
        // Three retries would allow four requests, so the smaller counts expected come from the
        // deadline.
        endpoint_->retries = 3;
        for (const char *after : c.retry_after) {
            script().replies.push_back(status(503, "SlowDown", {{"retry-after", after}}));
        }
        StringSink sink;
        const Answer answer = client().get_range(kBucket, kKey, kVersion, 2, 6, &sink, deadline());
        EXPECT_EQ(answer.outcome, Outcome::Offline) << c.name;
        // The cause is the server's last answer and not a timeout, because the call stops before
        // it waits.
        EXPECT_EQ(answer.cause, "the store answered 503 (SlowDown)") << c.name;
        EXPECT_EQ(script().sent.size(), c.sent) << c.name;
        EXPECT_EQ(script().waits, c.waits) << c.name;
    }

    script() = Script();
    StringSink sink;
    // A deadline equal to the present time leaves nothing. The client has to find that out itself
    // before it opens an exchange, as the empty record of requests shows.
    const Answer late = client().get_range(kBucket, kKey, kVersion, 2, 6, &sink, script().now);
    EXPECT_EQ(late.outcome, Outcome::Offline);
    EXPECT_EQ(late.cause, "the store did not answer within request_timeout_ms");
    EXPECT_TRUE(script().sent.empty());
}

// Without a wait of the test's, a retry sleeps: here for the nothing that Retry-After asks.
TEST_F(ObjectClientTest, SleepsBetweenRetriesByDefault) {
    // Takes away the hook that SetUp installed. The clock stays the scripted one, so the real
    // sleep, of 0 seconds here, does not count against the deadline.
    bfile::set_http_retry_wait(nullptr);
    script().replies = {status(503, "SlowDown", {{"retry-after", "0"}}), part(2, 7)};
    StringSink sink;
    EXPECT_TRUE(client().get_range(kBucket, kKey, kVersion, 2, 6, &sink, deadline()).found());
    EXPECT_EQ(sink.bytes, "234567");
    EXPECT_EQ(script().sent.size(), 2U);
    // Empty because record_wait was not called, which shows that the retry went through the
    // default wait.
    EXPECT_TRUE(script().waits.empty());
}

// Keys refused when the server asks for fresh ones end the request with that refusal.
TEST_F(ObjectClientTest, EndsWhenFreshKeysAreRefused) {
    class ExpiringCredentials final : public bfile::CredentialSource {
      public:
        Answer credentials(bool refresh, Credentials *credentials) override {
            // The first request asks without refresh and gets keys; the refusal comes only when
            // the client returns for fresh ones after ExpiredToken.
            if (refresh) {
                return {Outcome::Denied, "the keys ran out"};
            }
            *credentials = {"AKIDOLD", kSecret, kToken};
            return {};
        }
        const char *kind() const override { return "callback"; }
    };
    endpoint_->credentials = std::make_shared<ExpiringCredentials>();
    // The part is there to tell a client that went on with the old keys: it would succeed and send
    // two requests instead of one.
    script().replies = {status(400, "ExpiredToken"), part(2, 7)};
    StringSink sink;
    const Answer answer = client().get_range(kBucket, kKey, kVersion, 2, 6, &sink, deadline());
    EXPECT_EQ(answer.outcome, Outcome::Denied);
    // The cause is the credential source's own, and it replaces the server's 400.
    EXPECT_EQ(answer.cause, "the keys ran out");
    EXPECT_EQ(script().sent.size(), 1U);
    EXPECT_EQ(sink.bytes, "");
}

// A range of an empty object cannot be satisfied: the 416 says that it is empty, once; a
// whole answer past the first range asked is a server that ignored it.
TEST_F(ObjectClientTest, TheFirstRangeOfAnObjectTellsEmptyFromIgnored) {
    // No Content-Range here, so nothing contradicts an empty object and the 416 is turned into
    // success.
    script().replies = {status(416, "InvalidRange")};
    StringSink sink;
    FileVersion info;
    // A value that no reply gives, so the 0 expected below must have been written by the call.
    info.size = 99;
    EXPECT_TRUE(client().get_first(kBucket, kKey, 16, &sink, &info, deadline()).found());
    EXPECT_EQ(info.size, 0);
    EXPECT_EQ(sink.bytes, "");
    script().replies = {status(416, "InvalidRange", {{"content-range", "bytes */10"}})};
    EXPECT_EQ(client().get_first(kBucket, kKey, 16, &sink, &info, deadline()).outcome,
              Outcome::Failed);
    // Ten bytes in answer to a range of four. With 16 asked the same reply is accepted, since the
    // whole object then lies inside the range.
    script().replies = {whole()};
    const Answer ignored = client().get_first(kBucket, kKey, 4, &sink, &info, deadline());
    EXPECT_EQ(ignored.outcome, Outcome::Failed);
    EXPECT_EQ(ignored.cause, "the server ignored the range");
    EXPECT_EQ(sink.bytes, "");
}

// A small object read whole is one plain GET, resumed by range; a larger one gives none of
// its bytes and says so.
TEST_F(ObjectClientTest, ASmallObjectIsOnePlainGetAndALargerOneIsToldApart) {
    script().replies = {whole("0123", Transfer::Reset), part(4, 9)};
    StringSink sink;
    FileVersion info;
    // Starts with the opposite of what is expected, to show that the call sets it.
    bool larger = true;
    EXPECT_TRUE(client().get_small(kBucket, kKey, 16, &sink, &info, &larger, deadline()).found());
    EXPECT_FALSE(larger);
    EXPECT_EQ(sink.bytes, kBytes);
    ASSERT_EQ(script().sent.size(), 2U);
    // The first request asks for no range. Only the resumption does, from byte 4, and it names the
    // ETag of the first answer so that two versions are not joined.
    EXPECT_EQ(script().sent[0].header("Range"), "");
    EXPECT_EQ(script().sent[1].header("Range"), "bytes=4-9");
    EXPECT_EQ(script().sent[1].header("If-Match"), kEtag);

    // The limit is now 4 and the Content-Length of 10 is past it, so the call can stop on the
    // headers and leave the sink empty. The failure alone would not tell this from other faults,
    // which is what larger is for.
    script().replies = {whole()};
    StringSink none;
    const Answer answer = client().get_small(kBucket, kKey, 4, &none, &info, &larger, deadline());
    EXPECT_TRUE(larger);
    EXPECT_EQ(answer.outcome, Outcome::Failed);
    EXPECT_EQ(none.bytes, "");
}

// An object read whole at its open is one plain GET; its file then reads and sizes it
// from the bytes it took, asking nothing more, and gives nothing at or past the end.
TEST_F(ObjectClientTest, AnObjectOpenedWholeAsksNothingAfterItsOpen) {
    // A single reply, so a file that asked for anything after its open would find the script used
    // up.
    script().replies = {whole()};
    std::unique_ptr<bfile::RandomAccessFile> file;
    FileVersion info;
    ASSERT_TRUE(bfile::open_object_reading(std::make_shared<S3Client>(endpoint_), kBucket, kKey,
                                           true, &file, &info)
                    .found());
    std::int64_t size = -1;
    EXPECT_TRUE(file->size(&size).found());
    EXPECT_EQ(size, static_cast<std::int64_t>(kBytes.size()));
    // The second read wants 100 bytes and gets the 4 that are left from offset 6. Reads at the
    // end, 10, and past it, 11, succeed with none.
    const struct {
        std::size_t wanted;
        std::int64_t offset;
        std::string bytes;
    } reads[] = {{4, 0, "0123"}, {100, 6, "6789"}, {1, 10, ""}, {1, 11, ""}};
    for (const auto &read : reads) {
        std::string got(read.wanted, '\0');
        // A count that no read here gives, so a read that left it unwritten would be noticed.
        std::size_t count = 99;
        EXPECT_TRUE(file->read_at(got.data(), read.wanted, read.offset, &count).found());
        EXPECT_EQ(got.substr(0, count), read.bytes) << read.offset;
    }
    EXPECT_EQ(script().sent.size(), 1U);
    EXPECT_EQ(script().sent[0].header("Range"), "");
}

TEST_F(ObjectClientTest, KeepsForASecondThatTheBucketIsThere) {
    // The key's 404, the bucket's answer and the second key's 404. A HEAD's 404 has no body to say
    // whether the key or the bucket is absent, hence the question about the bucket.
    script().replies = {{404}, {200}, {404}};
    S3Client objects = client();
    FileVersion info;
    EXPECT_EQ(objects.head(kBucket, kKey, &info, deadline()).outcome, Outcome::Missing);
    EXPECT_EQ(objects.head(kBucket, kKey, &info, deadline()).outcome, Outcome::Missing);
    // Three and not four: the second 404 is told as missing on the strength of the bucket's
    // earlier answer.
    EXPECT_EQ(script().sent.size(), 3U);
}

struct UrlCase {
    const char *name;
    // Whether the bucket goes in front of the host's name instead of first in the path.
    bool virtual_addressing;
    bool recursive;
    // A listing's continuation token. It may hold characters with a meaning in a query, so
    // "a/b+c=" is sent as "a%2Fb%2Bc%3D"; an empty one is left out.
    std::string token;
    // Sent within 1 to 1000: 5000 goes out as 1000, 0 as 1, and 2 as it is.
    int max_keys;
    // The query's parameters stand in the order of their names, the order in which SigV4 signs
    // them, so the text is compared as a whole. The delimiter is there only when the listing is
    // not recursive.
    std::string list_url;
    std::string bucket_url; // of the HEAD after a key's 404
    std::string key_url;
};

// The prefix of the listing is "dir/a b+" in each case: its slash, space and plus sign all have to
// be encoded in the query, while the key's URL keeps the slash.
const UrlCase kUrlCases[] = {
    {"path, beneath the prefix", false, false, "", 2,
     "http://127.0.0.1:9/bucket?delimiter=%2F&encoding-type=url&list-type=2&max-keys=2"
     "&prefix=dir%2Fa%20b%2B",
     "http://127.0.0.1:9/bucket", kKeyUrl},
    {"path, recursive, after a token", false, true, "a/b+c=", 5000,
     "http://127.0.0.1:9/bucket?continuation-token=a%2Fb%2Bc%3D&encoding-type=url&list-type=2"
     "&max-keys=1000&prefix=dir%2Fa%20b%2B",
     "http://127.0.0.1:9/bucket", kKeyUrl},
    {"virtual", true, false, "", 0,
     "http://bucket.127.0.0.1:9/?delimiter=%2F&encoding-type=url&list-type=2&max-keys=1"
     "&prefix=dir%2Fa%20b%2B",
     "http://bucket.127.0.0.1:9/", "http://bucket.127.0.0.1:9/dir/a%20b.txt"},
};

class ObjectClientUrls : public ObjectClientTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(ObjectClientUrls, AsksWhereAndWhatSigV4Signs) {
    const UrlCase &url = GetParam();
    endpoint_->virtual_addressing = url.virtual_addressing;
    // One reply for the listing, then a 404 for the key and a 200 for its bucket, so a single run
    // shows the three kinds of URL.
    script().replies = {{200,
                         {},
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>bucket"
                         "</Name><Prefix>dir%2F</Prefix><KeyCount>1</KeyCount><MaxKeys>2</MaxKeys>"
                         "<IsTruncated>false</IsTruncated><EncodingType>url</EncodingType>"
                         "<Contents><Key>dir/a%20b.txt</Key><LastModified>2009-10-12T17:50:30.000Z"
                         "</LastModified><ETag>\"e1\"</ETag><Size>10</Size></Contents>"
                         "</ListBucketResult>"},
                        {404},
                        {200}};
    S3Client objects = client();
    bfile::ListPage page;
    ASSERT_TRUE(objects
                    .list_page(kBucket, "dir/a b+", url.recursive, url.token, url.max_keys, &page,
                               deadline())
                    .found());
    ASSERT_EQ(page.objects.size(), 1U);
    // The page asked for URL-encoded keys, so "dir/a%20b.txt" has to be decoded to the key as it
    // is stored.
    EXPECT_EQ(page.objects[0].key, kKey);
    FileVersion info;
    // The HEAD is made for the URLs it leads to: that of the key, and after its 404 that of the
    // bucket.
    EXPECT_EQ(objects.head(kBucket, kKey, &info, deadline()).outcome, Outcome::Missing);
    ASSERT_EQ(script().sent.size(), 3U);
    EXPECT_EQ(script().sent[0].method, std::string("GET"));
    EXPECT_EQ(script().sent[0].url, url.list_url);
    EXPECT_EQ(script().sent[1].method, std::string("HEAD"));
    EXPECT_EQ(script().sent[1].url, url.key_url);
    EXPECT_EQ(script().sent[2].url, url.bucket_url);
}

INSTANTIATE_TEST_SUITE_P(Scripted, ObjectClientUrls, ::testing::ValuesIn(kUrlCases),
                         [](const ::testing::TestParamInfo<UrlCase> &info) {
                             // The index names the test because the names of these cases hold
                             // spaces and commas, which GoogleTest does not take.
                             return std::to_string(info.index);
                         });

TEST_F(ObjectClientTest, RefusesAListingPageThatDoesNotParse) {
    // The status is a success, so the body alone makes the call fail.
    script().replies = {{200, {}, "not a listing"}};
    bfile::ListPage page;
    const Answer answer = client().list_page(kBucket, "", true, "", 10, &page, deadline());
    EXPECT_EQ(answer.outcome, Outcome::Failed);
    EXPECT_FALSE(answer.cause.empty());
}

// A caller's sink that stops ends the request there: no retry, and no cause of the server's.
TEST_F(ObjectClientTest, StopsWhereTheCallersSinkStops) {
    class StoppingSink final : public BodySink {
      public:
        bool take(const char *data, std::size_t size) override {
            // Keeps what it was offered before it declines, to show that the bytes did arrive and
            // that it was the sink that ended the call.
            offered.append(data, size);
            return false;
        }
        std::string offered;
    };
    // The second part would let a retry succeed, so a client that tried again would show as two
    // requests.
    script().replies = {part(2, 7), part(2, 7)};
    StoppingSink sink;
    const Answer answer = client().get_range(kBucket, kKey, kVersion, 2, 6, &sink, deadline());
    EXPECT_EQ(answer.outcome, Outcome::Failed);
    EXPECT_EQ(answer.cause, "the transfer was stopped");
    EXPECT_EQ(sink.offered, "234567");
    EXPECT_EQ(script().sent.size(), 1U);
    EXPECT_TRUE(script().waits.empty());
}

TEST_F(ObjectClientTest, SendsUnsignedWithoutCredentials) {
    // No source at all, unlike a source that refuses: the request is sent, with neither signing
    // parameters nor headers, as for a public object.
    endpoint_->credentials = nullptr;
    script().replies = {whole()};
    FileVersion info;
    ASSERT_TRUE(client().head(kBucket, kKey, &info, deadline()).found());
    ASSERT_EQ(script().sent.size(), 1U);
    EXPECT_EQ(script().sent[0].sigv4, "");
    EXPECT_TRUE(script().sent[0].headers.empty());
}

TEST_F(ObjectClientTest, ReadsTheEnvironmentAtEachRequest) {
    endpoint_->credentials = bfile::environment_credentials();
    EXPECT_STREQ(endpoint_->credentials->kind(), "environment");
    // One client for the whole test, so that a change of the variables has to be seen by a client
    // that exists already.
    S3Client objects = client();
    FileVersion info;
    // Start from a known state whatever the environment of the run holds: a secret alone, which is
    // not enough to sign.
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SESSION_TOKEN");
    setenv("AWS_SECRET_ACCESS_KEY", kSecret.c_str(), 1);
    const Answer unset = objects.head(kBucket, kKey, &info, deadline());
    EXPECT_EQ(unset.outcome, Outcome::Denied);
    EXPECT_EQ(unset.cause, "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set");
    // The refusal comes from the credential source, before the session is asked.
    EXPECT_TRUE(script().sent.empty());

    setenv("AWS_ACCESS_KEY_ID", "AKIDENV", 1);
    script().replies = {whole()};
    EXPECT_TRUE(objects.head(kBucket, kKey, &info, deadline()).found());
    ASSERT_EQ(script().sent.size(), 1U);
    EXPECT_EQ(script().sent[0].key_id, "AKIDENV");
    // Without a session token the header is left out, as long-lived keys need none; once the
    // variable is set below, the next request carries it.
    EXPECT_EQ(script().sent[0].header("x-amz-security-token"), "");

    setenv("AWS_SESSION_TOKEN", kToken.c_str(), 1);
    script().replies = {whole()};
    EXPECT_TRUE(objects.head(kBucket, kKey, &info, deadline()).found());
    ASSERT_EQ(script().sent.size(), 2U);
    EXPECT_EQ(script().sent[1].header("x-amz-security-token"), kToken);

    // An empty key id or secret is as good as none.
    setenv("AWS_ACCESS_KEY_ID", "", 1);
    EXPECT_EQ(objects.head(kBucket, kKey, &info, deadline()).outcome, Outcome::Denied);
    // The key id is put back so that the empty secret is the one thing wrong in the next call.
    setenv("AWS_ACCESS_KEY_ID", "AKIDENV", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "", 1);
    EXPECT_EQ(objects.head(kBucket, kKey, &info, deadline()).outcome, Outcome::Denied);
    unsetenv("AWS_SECRET_ACCESS_KEY");
    EXPECT_EQ(objects.head(kBucket, kKey, &info, deadline()).outcome, Outcome::Denied);
    // Still the two requests of the successful calls: none of the three refusals reached the
    // session.
    EXPECT_EQ(script().sent.size(), 2U);
    // The environment belongs to the process, and later tests would otherwise run with these
    // values.
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SESSION_TOKEN");
}

TEST_F(ObjectClientTest, RefusesKeysThatWouldAddAHeader) {
    endpoint_->credentials =
        bfile::fixed_credentials({"AKID", kSecret, "token\r\nHost: elsewhere"});
    EXPECT_STREQ(endpoint_->credentials->kind(), "inline");
    FileVersion info;
    EXPECT_EQ(client().head(kBucket, kKey, &info, deadline()).outcome, Outcome::Denied);
    EXPECT_TRUE(script().sent.empty());
}

TEST_F(ObjectClientTest, RefusesKeysThatCannotSign) {
    // One fault in each: no key id, no secret, a space in the key id and a space in the token. An
    // empty token is not a fault, since keys may come without one.
    const Credentials unusable[] = {
        {"", kSecret, ""}, {"AKID", "", ""}, {"AK ID", kSecret, ""}, {"AKID", kSecret, "a b"}};
    for (const Credentials &keys : unusable) {
        endpoint_->credentials = bfile::fixed_credentials(keys);
        FileVersion info;
        const Answer answer = client().head(kBucket, kKey, &info, deadline());
        EXPECT_EQ(answer.outcome, Outcome::Denied) << keys.key_id;
        EXPECT_EQ(answer.cause, "the credentials are not a key that can sign") << keys.key_id;
    }
    EXPECT_TRUE(script().sent.empty());
}

TEST_F(ObjectClientTest, FailsWithoutASession) {
    // A factory may give no session, and the client must then answer with a failure instead of
    // using the null pointer.
    bfile::set_http_session_factory([] { return std::unique_ptr<bfile::HttpSession>(); });
    FileVersion info;
    EXPECT_EQ(client().head(kBucket, kKey, &info, deadline()).outcome, Outcome::Failed);
}

} // namespace
