// http_session_test.cpp - libcurl's session (make_http_session) against a scripted HTTP/1.1
// server on 127.0.0.1 (scripted_http_server.h), so that every way an answer ends can be
// seen as the session tells it.
#include "scripted_http_server.h"
#include "sys/http_session.h"
#include "sys/unique_fd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using bfile::BodySink;
using bfile::Credentials;
using bfile::HttpRequest;
using bfile::HttpResponse;
using bfile::UniqueFd;
using bfile_test::After;
using bfile_test::bound_socket;
using bfile_test::ScriptedServer;
using bfile_test::Step;
using Transfer = bfile::HttpResponse::Transfer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the header called name (as sent, any case) in a request's head, or none.
std::optional<std::string> head_header(const std::string &head, const std::string &name) {
    // Matching runs on a lower-cased copy, so name must be given in lower case; the value is cut
    // from the original head and keeps its case. Lower-casing works byte for byte, so an offset
    // found in the copy fits the original too.
    std::string lower_head = head;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F may be.
    std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading line break ties the match to the start of a line: "range" does not match inside
    // "X-Range: 1", and the request line, which has no break before it, is not taken for a header.
    const std::size_t at = lower_head.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // The 4 counts the line break and the ": " around the name. For "range" the value starts 5 + 4
    // = 9 bytes after at.
    const std::size_t value = at + name.size() + 4;
    // If no line break follows, find gives npos and the length is still larger than what is left,
    // so substr runs to the end of the head.
    return head.substr(value, head.find("\r\n", value) - value);
}

// Picks the sink of a table row. None makes the test pass a null pointer to perform; the others
// decide what RecordingSink returns.
enum class SinkKind {
    None,         // no sink: the body is kept in the response
    Takes,        // takes every byte
    RefusesHead,  // stops at begin
    RefusesBytes, // stops at the first bytes
};

// Keeps what the session tells it, for the test to compare once perform has returned, and refuses
// at the point its kind names.
class RecordingSink final : public BodySink {
  public:
    explicit RecordingSink(SinkKind kind) : kind_(kind) {}

    // Records first and answers afterwards, so a sink that refuses the head still shows begun, the
    // code and the headers.
    bool begin(const HttpResponse &head) override {
        begun = true;
        begun_http_code = head.http_code;
        begun_headers = head.headers;
        return kind_ != SinkKind::RefusesHead;
    }

    // A refusal comes before anything is appended, so taken stays empty for RefusesBytes.
    bool take(const char *data, std::size_t size) override {
        if (kind_ == SinkKind::RefusesBytes) {
            return false;
        }
        // Appends, since a body may come in several pieces: the chunks "hel" and "lo" must add up
        // to "hello". The size is passed on because data need not end in a null byte.
        taken.append(data, size);
        return true;
    }

    // These keep their initial values unless the session calls the sink, which is how a test sees
    // that it was not called.
    bool begun = false;
    long begun_http_code = 0;
    Headers begun_headers;
    std::string taken;

  private:
    SinkKind kind_;
};

// Throws at the first body bytes and leaves begin to BodySink, so the reply it is used with needs
// a body for the exception to happen at all.
class ThrowingSink final : public BodySink {
  public:
    bool take(const char * /*data*/, std::size_t /*size*/) override { throw std::bad_alloc(); }
};

// Sets limits of 2 s to connect and 3 s for the request; the table's test replaces the second with
// the row's own value.
HttpRequest request_to(const std::string &url, const char *method = "GET") {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.connect_timeout_ms = 2000;
    request.request_timeout_ms = 3000;
    return request;
}

// 102400 bytes, more than the 65536 that the table expects to be kept. It must stay above
// kTransferCases, whose rows read it while they are initialized: within a file, such objects are
// set up in order of definition.
const std::string kCappedBody(std::size_t{100} * 1024, 'x');

// One scripted answer and all that must be seen of it. Rows are filled by position, so a field
// added in the middle shifts every value after it; one added at the end with a default leaves the
// rows as they are.
struct TransferCase {
    const char *name;
    const char *method;
    std::string reply; // raw bytes
    After after;
    SinkKind sink;
    Transfer transfer;
    // 0 when no HTTP status was received.
    long http_code;
    // Names in lower case and values without the blanks around them, in the order sent.
    Headers headers;
    std::string body;  // kept in the response
    std::string taken; // what the sink took
    bool begun;        // the sink was told of the head
    std::string error; // how the response's error starts ("" when complete)
    long request_timeout_ms = 3000;
    // In seconds. The row that stalls after its headers sets 1, well under its request timeout of
    // 3000 ms, so the low speed limit is what ends it; the default of 10 is longer than the
    // default timeout.
    long low_speed_seconds = 10;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TransferCase.
void PrintTo(const TransferCase &transfer, std::ostream *out) {
    *out << transfer.name;
}

// The raw replies may contradict themselves on purpose: a length of 10 with 5 bytes sent must end
// as "5 bytes remaining". The rows also fix when a sink is told of the head: only once a body byte
// of a successful answer is there. So a HEAD, a 204, a close right after the headers and a 500 all
// leave begun false, and the 500's body goes into the response instead, cut to 65536 of its 102400
// bytes while the transfer still counts as complete.
const TransferCase kTransferCases[] = {
    {"a 200 without a sink keeps its body",
     "GET",
     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type:   text/plain \t\r\n"
     "X-Mixed-CASE:value\r\n\r\nhello",
     After::Close,
     SinkKind::None,
     Transfer::Complete,
     200,
     {{"content-length", "5"}, {"content-type", "text/plain"}, {"x-mixed-case", "value"}},
     "hello",
     "",
     false,
     ""},
    // libcurl passes an obsolete folded line on as it came, without a colon.
    {"a folded line is not a header of its own",
     "GET",
     "HTTP/1.1 200 OK\r\nX-Folded: 1\r\n  more\r\nContent-Length: 2\r\n\r\nok",
     After::Close,
     SinkKind::None,
     Transfer::Complete,
     200,
     {{"x-folded", "1"}, {"content-length", "2"}},
     "ok",
     "",
     false,
     ""},
    {"a HEAD has headers and no body",
     "HEAD",
     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: \"e1\"\r\n\r\n",
     After::Close,
     SinkKind::Takes,
     Transfer::Complete,
     200,
     {{"content-length", "10"}, {"etag", "\"e1\""}},
     "",
     "",
     false,
     ""},
    {"a 206 goes to the sink",
     "GET",
     "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/10\r\nContent-Length: 3\r\n\r\n234",
     After::Close,
     SinkKind::Takes,
     Transfer::Complete,
     206,
     {{"content-range", "bytes 2-4/10"}, {"content-length", "3"}},
     "",
     "234",
     true,
     ""},
    {"a 204 tells the sink nothing",
     "GET",
     "HTTP/1.1 204 No Content\r\n\r\n",
     After::Close,
     SinkKind::Takes,
     Transfer::Complete,
     204,
     {},
     "",
     "",
     false,
     ""},
    {"only the final answer's headers are kept after a 100 Continue",
     "GET",
     "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: y\r\n\r\nok",
     After::Close,
     SinkKind::Takes,
     Transfer::Complete,
     200,
     {{"content-length", "2"}, {"x-final", "y"}},
     "",
     "ok",
     true,
     ""},
    {"trailers of a chunked body are not headers",
     "GET",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Before: 1\r\n\r\n"
     "3\r\nhel\r\n2\r\nlo\r\n0\r\nX-Trailer: t\r\n\r\n",
     After::Close,
     SinkKind::Takes,
     Transfer::Complete,
     200,
     {{"transfer-encoding", "chunked"}, {"x-before", "1"}},
     "",
     "hello",
     true,
     ""},
    {"an error's body is kept to 64 KiB and the answer is whole",
     "GET",
     "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(kCappedBody.size()) +
         "\r\n\r\n" + kCappedBody,
     After::Close,
     SinkKind::Takes,
     Transfer::Complete,
     500,
     {{"content-length", std::to_string(kCappedBody.size())}},
     kCappedBody.substr(0, std::size_t{64} * 1024),
     "",
     false,
     ""},
    {"a body shorter than its length is partial",
     "GET",
     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234",
     After::Close,
     SinkKind::Takes,
     Transfer::Partial,
     200,
     {{"content-length", "10"}},
     "",
     "01234",
     true,
     "transfer closed with 5 bytes remaining"},
    {"a close right after the headers is partial",
     "GET",
     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
     After::Close,
     SinkKind::Takes,
     Transfer::Partial,
     200,
     {{"content-length", "10"}},
     "",
     "",
     false,
     "transfer closed with 10 bytes remaining"},
    {"a close before any byte is a reset",
     "GET",
     "",
     After::Close,
     SinkKind::Takes,
     Transfer::Reset,
     0,
     {},
     "",
     "",
     false,
     "Empty reply from server"},
    {"a reset before any byte is a reset",
     "GET",
     "",
     After::Reset,
     SinkKind::Takes,
     Transfer::Reset,
     0,
     {},
     "",
     "",
     false,
     "Recv failure: Connection reset by peer"},
    {"a stall before any byte times out",
     "GET",
     "",
     After::Stall,
     SinkKind::Takes,
     Transfer::TimedOut,
     0,
     {},
     "",
     "",
     false,
     "Operation timed out",
     300},
    {"a stall after the headers falls below the low speed",
     "GET",
     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
     After::Stall,
     SinkKind::Takes,
     Transfer::TimedOut,
     200,
     {{"content-length", "10"}},
     "",
     "",
     false,
     "Operation too slow",
     3000,
     1},
    {"a sink that refuses the head stops before any byte",
     "GET",
     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
     After::Close,
     SinkKind::RefusesHead,
     Transfer::Stopped,
     200,
     {{"content-length", "5"}},
     "",
     "",
     true,
     "Failure writing output"},
    {"a sink that refuses bytes stops",
     "GET",
     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
     After::Close,
     SinkKind::RefusesBytes,
     Transfer::Stopped,
     200,
     {{"content-length", "5"}},
     "",
     "",
     true,
     "Failure writing output"},
    {"an answer that is not HTTP fails",
     "GET",
     "garbage\r\n\r\n",
     After::Close,
     SinkKind::Takes,
     Transfer::Failed,
     0,
     {},
     "",
     "",
     false,
     "Received HTTP/0.9 when not allowed"},
};

// Holds no state: each row gets its own server, session and sink inside the test body.
class HttpSessionTransfers : public ::testing::TestWithParam<TransferCase> {};

// Plays one row's reply to a single request, then checks the response, what the sink saw and the
// request line that reached the server.
TEST_P(HttpSessionTransfers, TellsHowTheAnswerEnded) {
    const TransferCase &expected = GetParam();
    ScriptedServer server({{expected.reply, expected.after}});
    ASSERT_TRUE(server.listening());
    const std::unique_ptr<bfile::HttpSession> session = bfile::make_http_session();
    ASSERT_NE(session, nullptr);
    HttpRequest request = request_to(server.url("/bucket/key"), expected.method);
    request.request_timeout_ms = expected.request_timeout_ms;
    request.low_speed_seconds = expected.low_speed_seconds;
    // Built for None as well, though not passed on, so the checks of taken and begun below hold
    // for every row with "" and false.
    RecordingSink sink(expected.sink);
    const HttpResponse response =
        session->perform(request, expected.sink == SinkKind::None ? nullptr : &sink);
    // Each test with a server calls finish before it reads heads() or connections(); keep that
    // order.
    server.finish();

    EXPECT_EQ(response.transfer, expected.transfer);
    EXPECT_EQ(response.http_code, expected.http_code);
    EXPECT_EQ(response.headers, expected.headers);
    EXPECT_EQ(response.body, expected.body);
    EXPECT_EQ(sink.taken, expected.taken);
    EXPECT_EQ(sink.begun, expected.begun);
    // A sink that was not told still has code 0 and no headers, which would not match a row such
    // as the 204.
    if (expected.begun) {
        EXPECT_EQ(sink.begun_http_code, expected.http_code);
        EXPECT_EQ(sink.begun_headers, expected.headers);
    }
    // Compares only the start, since the rest of libcurl's message can vary, with elapsed times
    // for instance. A message shorter than the expected start fails.
    EXPECT_EQ(response.error.compare(0, expected.error.size(), expected.error), 0)
        << response.error;
    // An empty expected start matches any message above, so this is what demands that a complete
    // transfer has no error.
    EXPECT_EQ(response.error.empty(), expected.error.empty()) << response.error;
    // Holds for the rows with an empty reply too: the request must have arrived before the
    // connection ended. It also guards the index below.
    ASSERT_EQ(server.heads().size(), 1U);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test; the
    // other request line checks use it too.
    EXPECT_EQ(
        server.heads()[0].rfind(std::string(expected.method) + " /bucket/key HTTP/1.1\r\n", 0), 0U)
        << server.heads()[0];
}

// A failure names its case through PrintTo.
INSTANTIATE_TEST_SUITE_P(Scripted, HttpSessionTransfers, ::testing::ValuesIn(kTransferCases));

// The length tells the client where the body ends, so the reply works with After::Keep as well as
// After::Close.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(HttpSession, KeepsTheConnectionAliveBetweenRequests) {
    // The first reply announces 10 bytes and sends none, as is right for a HEAD. A session that
    // waited for them would not get to the second request on this connection.
    ScriptedServer server(
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", After::Keep}, {kOk, After::Keep}});
    ASSERT_TRUE(server.listening());
    const std::unique_ptr<bfile::HttpSession> session = bfile::make_http_session();
    ASSERT_NE(session, nullptr);
    HttpRequest head = request_to(server.url("/bucket/key"), "HEAD");
    const HttpResponse first = session->perform(head, nullptr);
    // The path goes as it is given: "./" is part of a key.
    HttpRequest get = request_to(server.url("/bucket/a/./b%20c"));
    get.headers = {"Range: bytes=0-1", "X-Custom: v"};
    RecordingSink sink(SinkKind::Takes);
    // A GET right after a HEAD on the same session: its body must reach the sink, so nothing of
    // the bodiless request may linger.
    const HttpResponse second = session->perform(get, &sink);
    server.finish();

    EXPECT_EQ(first.transfer, Transfer::Complete);
    EXPECT_EQ(first.http_code, 200);
    EXPECT_EQ(second.transfer, Transfer::Complete);
    EXPECT_EQ(second.http_code, 200);
    EXPECT_EQ(sink.taken, "ok");
    // The point of the test: both requests were served over one connection.
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(server.heads().size(), 2U);
    EXPECT_EQ(server.heads()[0].rfind("HEAD /bucket/key HTTP/1.1\r\n", 0), 0U);
    // libcurl squeezes "./" out of a path unless told not to, so the raw request line is what
    // shows that the key arrived unchanged.
    EXPECT_EQ(server.heads()[1].rfind("GET /bucket/a/./b%20c HTTP/1.1\r\n", 0), 0U);
    EXPECT_EQ(head_header(server.heads()[0], "range"), std::nullopt);
    EXPECT_EQ(head_header(server.heads()[1], "range"), "bytes=0-1");
    EXPECT_EQ(head_header(server.heads()[1], "x-custom"), "v");
}

// The key id and the token are meant to be seen by the server, the one in the authorization header
// and the other in its own; the secret may only go into computing the signature.
TEST(HttpSession, SignsWithoutSendingTheSecret) {
    ScriptedServer server({{kOk, After::Keep}, {kOk, After::Keep}});
    ASSERT_TRUE(server.listening());
    const std::unique_ptr<bfile::HttpSession> session = bfile::make_http_session();
    ASSERT_NE(session, nullptr);
    const Credentials credentials{"KEYID", "SeGpLtFbG5803010433", "TokenOfTheSession42"};
    HttpRequest signed_request = request_to(server.url("/bucket/key"));
    // In libcurl's form of providers, region and service; the last two come back in the credential
    // scope checked below.
    signed_request.sigv4 = "aws:amz:us-east-1:s3";
    // The request holds a pointer, so credentials must outlive the call to perform.
    signed_request.credentials = &credentials;
    signed_request.headers = {"x-amz-content-sha256: UNSIGNED-PAYLOAD",
                              "x-amz-security-token: " + credentials.token};
    EXPECT_EQ(session->perform(signed_request, nullptr).transfer, Transfer::Complete);
    // The next request, unsigned for want of keys, carries nothing of those of the last.
    HttpRequest unsigned_request = request_to(server.url("/bucket/key"));
    // sigv4 stays set and credentials does not, so the lack of keys alone must turn signing off.
    unsigned_request.sigv4 = signed_request.sigv4;
    EXPECT_EQ(session->perform(unsigned_request, nullptr).transfer, Transfer::Complete);
    server.finish();

    ASSERT_EQ(server.heads().size(), 2U);
    const std::optional<std::string> authorization =
        head_header(server.heads()[0], "authorization");
    ASSERT_TRUE(authorization.has_value()) << server.heads()[0];
    // The date follows "KEYID/" and changes daily, so the scope is checked in two parts around it.
    EXPECT_EQ(authorization->rfind("AWS4-HMAC-SHA256 Credential=KEYID/", 0), 0U) << *authorization;
    EXPECT_NE(authorization->find("/us-east-1/s3/aws4_request"), std::string::npos);
    // The test does not set this header; it comes from the signing.
    EXPECT_NE(head_header(server.heads()[0], "x-amz-date"), std::nullopt);
    EXPECT_EQ(head_header(server.heads()[0], "x-amz-security-token"), credentials.token);
    for (const std::string &head : server.heads()) {
        EXPECT_EQ(head.find(credentials.secret), std::string::npos) << head;
    }
    EXPECT_EQ(head_header(server.heads()[1], "authorization"), std::nullopt) << server.heads()[1];
    EXPECT_EQ(head_header(server.heads()[1], "x-amz-security-token"), std::nullopt);
}

// What a sink throws comes out of perform once libcurl has returned, and the session
// serves the next request.
TEST(HttpSession, RethrowsWhatTheSinkThrew) {
    // Each reply ends in a close, so the two requests need two connections.
    ScriptedServer server({{kOk, After::Close}, {kOk, After::Close}});
    ASSERT_TRUE(server.listening());
    const std::unique_ptr<bfile::HttpSession> session = bfile::make_http_session();
    ASSERT_NE(session, nullptr);
    ThrowingSink throwing;
    EXPECT_THROW(session->perform(request_to(server.url("/bucket/key")), &throwing),
                 std::bad_alloc);
    RecordingSink sink(SinkKind::Takes);
    // On the same session: an exception still held from the first request would come out here.
    const HttpResponse after = session->perform(request_to(server.url("/bucket/key")), &sink);
    server.finish();
    EXPECT_EQ(after.transfer, Transfer::Complete);
    EXPECT_EQ(after.http_code, 200);
    EXPECT_EQ(sink.taken, "ok");
    EXPECT_EQ(server.connections(), 2);
}

TEST(HttpSession, CannotConnectToAPortThatDoesNotListen) {
    int port = 0;
    // Bound and never listening: nothing else can take the port while the test runs.
    const UniqueFd closed = bound_socket(&port);
    ASSERT_TRUE(closed);
    const std::unique_ptr<bfile::HttpSession> session = bfile::make_http_session();
    ASSERT_NE(session, nullptr);
    const HttpResponse response = session->perform(
        request_to("http://127.0.0.1:" + std::to_string(port) + "/bucket/key"), nullptr);
    EXPECT_EQ(response.transfer, Transfer::NoConnect);
    // Nothing was received, so there is neither a status nor a header.
    EXPECT_EQ(response.http_code, 0);
    EXPECT_TRUE(response.headers.empty());
    EXPECT_NE(response.error.find("Failed to connect to 127.0.0.1 port " + std::to_string(port)),
              std::string::npos)
        << response.error;
}

// Only the host decides where requests go: a proxy named in the environment is not used.
TEST(HttpSession, TakesNoProxyFromTheEnvironment) {
    int port = 0;
    // Nothing listens on this port, so a session that went through the proxy could not complete
    // its request.
    const UniqueFd no_proxy_there = bound_socket(&port);
    ASSERT_TRUE(no_proxy_there);
    ScriptedServer server({{kOk, After::Close}});
    ASSERT_TRUE(server.listening());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    // Set before the session is made, so it would be seen whether the environment is read then or
    // at the request. The lower-case name is the one libcurl reads for http URLs.
    setenv("http_proxy", proxy.c_str(), 1);
    const std::unique_ptr<bfile::HttpSession> session = bfile::make_http_session();
    ASSERT_NE(session, nullptr);
    const HttpResponse response = session->perform(request_to(server.url("/bucket/key")), nullptr);
    // The environment belongs to the whole process, so the variable must not stay for later tests.
    unsetenv("http_proxy");
    server.finish();
    EXPECT_EQ(response.transfer, Transfer::Complete);
    EXPECT_EQ(response.body, "ok");
    ASSERT_EQ(server.heads().size(), 1U);
    // A request sent through a proxy would carry the full URL here instead of the path alone.
    EXPECT_EQ(server.heads()[0].rfind("GET /bucket/key HTTP/1.1\r\n", 0), 0U);
}

} // namespace
