// web_client.h - the requests that a web folder makes of its server (HEAD, ranged GETs, a
// whole GET), each retried where a retry can help and turned into an Answer where its
// answer arrives.
//
// What an answer means: 200 and 206 Found; 404 and 410 Missing; 401 and 403 Denied (a 401
// to a request with a token first asks the callback anew, once); 412 Changed, "the file
// changed since it was opened", and so is a part of another version than the one read;
// an unreachable server, 500/502/503/504, resets and timeouts once the retries are spent
// Offline. Redirects are never followed: a 3xx whose Location is the URL asked with a '/'
// added (a folder of that name) is Missing, any other Denied, "the server redirects (301)
// to another place, which web folders do not follow". Any other answer is Failed, naming
// its status; a server's own text is never shown. Every request asks for the file's own
// bytes (Accept-Encoding: identity) and refuses a body sent encoded all the same.
//
// A client is shared by the places and open files of one connection's registration, and
// by C handles that outlive it; it serialises its requests on its one kept-alive session.
#ifndef BFILE_STORE_WEB_WEB_CLIENT_H
#define BFILE_STORE_WEB_WEB_CLIENT_H

#include "store/http/ranged_reads.h"
#include "store/http/retries.h"
#include "store/web/web_settings.h"
#include "sys/http_session.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace bfile {

class HttpExchange;

class WebClient {
  public:
    explicit WebClient(std::shared_ptr<const WebServer> server);

    // The deadline of a call that begins now: request_timeout_ms from now.
    Deadline deadline() const;

    // What the client was registered with.
    const WebServer &server() const { return *server_; }

    // What the file at url (origin and path) is: Found with *info, from a HEAD, or where
    // the server refuses a HEAD (405) or gives it no length, from a ranged GET of byte 0.
    // A weak ETag counts as none. Throws std::bad_alloc.
    Answer head(const std::string &url, FileVersion *info, Deadline deadline);

    // Gives the length bytes at offset of the version of url that version describes
    // (offset + length not past its size, length above 0) to sink, by ranged GETs under
    // If-Match on its ETag, else If-Unmodified-Since on its Last-Modified: Changed when
    // the file is no longer that version. Throws std::bad_alloc.
    Answer get_range(const std::string &url, const FileVersion &version, std::int64_t offset,
                     std::int64_t length, BodySink *sink, Deadline deadline);

    // Gives the whole of url, when it holds at most limit bytes, to sink and what it is in
    // *info, from one plain GET. When it holds more, *larger is true and nothing is given.
    // Throws std::bad_alloc.
    Answer get_whole(const std::string &url, std::int64_t limit, BodySink *sink, FileVersion *info,
                     bool *larger, Deadline deadline);

  private:
    // Makes exchange's attempts on url, with the registration's token; with mutex_ held.
    // *head_refused tells whether the server answered 405.
    Answer run(HttpExchange &exchange, const std::string &url, Deadline deadline,
               bool *head_refused = nullptr);

    std::shared_ptr<const WebServer> server_;
    std::mutex mutex_;                     // one request at a time on the session
    std::unique_ptr<HttpSession> session_; // made at the first request
    Backoff backoff_;                      // the waits between attempts
};

} // namespace bfile

#endif // BFILE_STORE_WEB_WEB_CLIENT_H
