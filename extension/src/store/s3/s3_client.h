// s3_client.h - the requests that the object store makes of an S3-speaking server
// (HEAD, ranged and whole GETs, ListObjectsV2 pages), each retried where a retry can help
// and turned into an Answer where its answer arrives.
//
// What an answer means: 200 and 206 Found; 404 NoSuchKey Missing (a HEAD's 404 has no
// body, so the bucket is asked after it, and its answer kept a second); 404 NoSuchBucket,
// an unreachable server, and 500/502/503/504, resets, timeouts and partial bodies once the
// retries are spent, Offline; 403 Denied (an expired token first asks the credentials
// anew, once); 412 Changed, and so is a part of another version than the one read (its
// ETag or its object's size another); any other answer Failed, naming its status, and its
// code when that is one of S3's own (a server's free text is never shown). Retries wait an
// exponential back-off with jitter, or what Retry-After asks; a partial body resumes from
// the byte reached, under the same If-Match. No other 4xx is retried.
//
// Every call has a deadline, request_timeout_ms after it began (S3Client::deadline):
// its attempts, the waits between them and the wait for the session all fit before it, and
// a wait that would not (a Retry-After longer than the time left) ends the call at once
// with the answer that asked for it. No cause that a call gives holds eight bytes in a row
// of the key id, the secret or the session token that signed it.
//
// A client is shared by the places and open files of one connection's registration, and
// by C handles that outlive it; it serialises its requests on its one kept-alive session.
#ifndef BFILE_STORE_S3_S3_CLIENT_H
#define BFILE_STORE_S3_S3_CLIENT_H

#include "store/answer.h"
#include "store/credentials.h"
#include "store/http/ranged_reads.h"
#include "store/http/retries.h"
#include "store/s3/s3_listing_xml.h"
#include "sys/http_session.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace bfile {

// The largest object that S3 holds, 5 TiB: a server that claims more is not believed.
constexpr std::int64_t kLargestObjectBytes = std::int64_t{5} << 40;

// What a registered store was given: where its server is and how to talk to it.
struct S3Endpoint {
    std::string endpoint; // "http://host[:port]" or "https://host[:port]", no final '/'
    std::string region = "us-east-1";
    bool virtual_addressing = false; // bucket in the host name rather than the path
    long connect_timeout_ms = 5000;
    long request_timeout_ms = 30000;
    int retries = 3;
    long max_list_entries = 1000000; // entries, and pages, that a listing takes in one level
    // The largest size an object may claim (1 to kLargestObjectBytes): one that claims more
    // is refused where the claim arrives, so that nothing reads, sizes a block or reports a
    // size by it.
    std::int64_t max_object_size = kLargestObjectBytes;
    std::shared_ptr<CredentialSource> credentials; // null: unsigned requests
};

class HttpExchange;

class S3Client {
  public:
    explicit S3Client(std::shared_ptr<const S3Endpoint> endpoint);

    // The deadline of a call that begins now: request_timeout_ms from now. Each call below
    // takes one, and gives Offline (the last attempt's cause, or that the store did not
    // answer in time) when it passes.
    Deadline deadline() const;

    // What the client was registered with.
    const S3Endpoint &endpoint() const { return *endpoint_; }

    // HEAD of key in bucket: Found with *info. An object claiming more than max_object_size
    // bytes is Failed, naming the size; so it is for get_first and get_small, before any of
    // its bytes is taken. Throws std::bad_alloc.
    Answer head(const std::string &bucket, const std::string &key, FileVersion *info,
                Deadline deadline);

    // Gives the length bytes at offset of the version of key that version describes (its
    // ETag and size; offset + length not past the size, length above 0) to sink, in order,
    // each byte once: by ranged GETs with If-Match, each answer required to be 206 with a
    // Content-Range of exactly that range (a 200 is refused). Changed when the object is no
    // longer that version: a 412, or an answer whose ETag (when it gives one) or whose
    // object's size is not the version's, of which no byte is given. Throws std::bad_alloc.
    Answer get_range(const std::string &bucket, const std::string &key, const FileVersion &version,
                     std::int64_t offset, std::int64_t length, BodySink *sink, Deadline deadline);

    // Gives the first bytes of key, at most limit (above 0), to sink and what the object is
    // in *info, from one ranged GET (resumed from the byte reached, under If-Match on the
    // first answer's ETag, when a body breaks off; a resumed answer is checked as
    // get_range checks its answers): what opening an object and reading its start at once
    // costs, one request. An empty object is found with a size of 0. Throws std::bad_alloc.
    Answer get_first(const std::string &bucket, const std::string &key, std::int64_t limit,
                     BodySink *sink, FileVersion *info, Deadline deadline);

    // Gives the whole of key, when it holds at most limit bytes, to sink and what it is in
    // *info, from one plain GET (resumed as get_first is): what reading a small object
    // whole costs, one request and no range, which some servers serve slower. When it
    // holds more, *larger is true and nothing is given. Throws std::bad_alloc.
    Answer get_small(const std::string &bucket, const std::string &key, std::int64_t limit,
                     BodySink *sink, FileVersion *info, bool *larger, Deadline deadline);

    // One page of ListObjectsV2 of bucket beneath prefix, encoding-type=url, at most
    // max_keys (1 to 1000) keys, with delimiter '/' unless recursive, after token (empty
    // for the first page). Throws std::bad_alloc.
    Answer list_page(const std::string &bucket, const std::string &prefix, bool recursive,
                     const std::string &token, int max_keys, ListPage *page, Deadline deadline);

  private:
    // Makes exchange's attempts (run_attempts, store/http/http_exchange.h), signed with the
    // registration's credentials, and keeps from its answer's cause any part of them; with
    // mutex_ held.
    Answer run(HttpExchange &exchange, Deadline deadline);
    // What a key's 404 without a body (a HEAD's) means: missing when bucket is there,
    // offline when it is not; with mutex_ held.
    Answer missing_in(const std::string &bucket, Answer missing, Deadline deadline);

    std::shared_ptr<const S3Endpoint> endpoint_;
    std::mutex mutex_;                     // one request at a time on the session
    std::unique_ptr<HttpSession> session_; // made at the first request
    Backoff backoff_;                      // the waits between attempts
    // The bucket last found to be there, and when.
    std::string bucket_seen_;
    std::chrono::steady_clock::time_point bucket_seen_at_;
};

} // namespace bfile

#endif // BFILE_STORE_S3_S3_CLIENT_H
