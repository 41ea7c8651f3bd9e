// http_session.h - HTTP requests to an object store, through libcurl, on a connection kept
// alive between requests: the one place that talks to the network, and a seam through
// which tests answer requests themselves, as the system-call seam lets them fail calls.
//
// A session signs a request with AWS Signature Version 4 through libcurl
// (CURLOPT_AWS_SIGV4) when it is given credentials; it never logs, and keeps no secret
// beyond the request that carries it. Nothing here retries: the caller decides what an
// answer means and whether to ask again.
#ifndef BFILE_SYS_HTTP_SESSION_H
#define BFILE_SYS_HTTP_SESSION_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bfile {

// The key that signs requests, and the session token that goes with temporary ones.
struct Credentials {
    std::string key_id;
    std::string secret;
    std::string token; // empty for long-term keys
};

struct HttpRequest {
    const char *method = "GET";       // "GET" or "HEAD"
    std::string url;                  // whole, its path and query encoded already
    std::vector<std::string> headers; // "Name: value", sent as given
    // The SigV4 provider string ("aws:amz:REGION:s3"), or empty for an unsigned request.
    std::string sigv4;
    const Credentials *credentials = nullptr; // for a signed request
    // A PEM bundle of the certificates that https answers are verified against instead of
    // the system's; empty for the system's. Verification is never turned off.
    std::string ca_file;
    long connect_timeout_ms = 5000;
    // The longest the whole exchange may take; above 0, which libcurl takes for no limit.
    long request_timeout_ms = 30000;
    // A transfer slower than low_speed_bytes a second for low_speed_seconds is given up.
    long low_speed_bytes = 1;
    long low_speed_seconds = 10;
};

struct HttpResponse {
    // How the exchange ended, whatever the status.
    enum class Transfer {
        Complete,  // an answer, whole
        NoConnect, // the server could not be reached (refused, no such host)
        TimedOut,  // a timeout or the low-speed limit
        Reset,     // the connection broke before the answer was whole
        Partial,   // the body ended before its Content-Length
        Stopped,   // the sink stopped it
        NoMemory,  // ran short of memory
        Failed,    // anything else (TLS, a malformed answer)
    };
    Transfer transfer = Transfer::Failed;
    long http_code = 0; // the HTTP http_code, 0 when none came
    // The headers of the answer, names in lower case, values trimmed, in the order given.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body of an answer that is not 2xx, or of any answer when there was no sink: at
    // most 64 KiB of it kept.
    std::string body;
    std::string error; // libcurl's text, when the transfer did not complete

    // The value of the first header called name (lower case), or null.
    const std::string *header(std::string_view name) const;
};

// Takes the body of a successful (2xx) answer as it arrives.
class BodySink {
  public:
    virtual ~BodySink() = default;
    // Told the answer's status and headers (its body still empty) before the first byte of
    // its body, so that an answer that is not the one asked for is stopped before any byte
    // of it is taken; gives false to stop the transfer (Stopped). Not told of an empty body.
    virtual bool begin(const HttpResponse & /*head*/) { return true; }
    // Takes size bytes at data; gives false to stop the transfer (the answer's transfer
    // is then Stopped).
    virtual bool take(const char *data, std::size_t size) = 0;
};

// One kept-alive connection to a server. Not safe for two threads at once.
class HttpSession {
  public:
    virtual ~HttpSession() = default;
    // Makes request; the body of a 2xx answer goes to sink when it is not null. Throws
    // std::bad_alloc.
    virtual HttpResponse perform(const HttpRequest &request, BodySink *sink) = 0;
};

// Makes a session: libcurl's, unless a test set a factory. Gives null when libcurl
// cannot make one. Throws std::bad_alloc.
std::unique_ptr<HttpSession> make_http_session();

// What tests give to answer every request of every session made from then on; null gives
// libcurl's sessions back.
using HttpSessionFactory = std::unique_ptr<HttpSession> (*)();
void set_http_session_factory(HttpSessionFactory factory);

} // namespace bfile

#endif // BFILE_SYS_HTTP_SESSION_H
