// fake_object_server.h - an S3-speaking object store in memory, answering through the HTTP
// seam (sys/http_session.h): buckets of objects, the HEADs, GETs (whole and ranged, with
// If-Match) and ListObjectsV2 pages that the object store asks for, a record of every
// request, and a hook that answers a chosen request in the server's place to inject a
// fault.
//
// One server at a time answers: constructing it installs the session factory, destroying
// it takes the factory away. It is used from one thread at a time, as the tests use it.
#ifndef BFILE_TESTS_FAKE_OBJECT_SERVER_H
#define BFILE_TESTS_FAKE_OBJECT_SERVER_H

#include "sys/http_session.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bfile_test {

// The Last-Modified of an object put without a time of its own.
constexpr std::int64_t kFakeObjectMtime = 1700000000;
// The most bytes of a sparse object that a whole answer sends.
constexpr std::uint64_t kFakeWholeBytes = std::uint64_t{16} << 20;

class FakeObjectServer {
  public:
    struct Object {
        std::string bytes;
        std::string etag; // quoted, new at every put
        std::int64_t mtime = kFakeObjectMtime;
        // The size the object has and its answers claim: bytes, then zeros up to it, as a
        // sparse file reads.
        std::uint64_t size = 0;

        // The count bytes at first (all within size).
        std::string part(std::uint64_t first, std::uint64_t count) const;
    };

    // One request as the server was asked it.
    struct Request {
        std::string method;
        std::string url;
        std::vector<std::string> headers;
    };

    // Given the index of a request (from 0, over the server's life), may answer it in the
    // server's place, writing *response and giving body bytes to the sink; gives true
    // when it did.
    using Fault = std::function<bool(std::size_t index, const bfile::HttpRequest &request,
                                     bfile::HttpResponse *response, bfile::BodySink *sink)>;

    FakeObjectServer();
    ~FakeObjectServer();
    FakeObjectServer(const FakeObjectServer &) = delete;
    FakeObjectServer &operator=(const FakeObjectServer &) = delete;

    void add_bucket(const std::string &bucket);
    // Puts bytes as key of bucket (made when missing), with a new ETag.
    void put(const std::string &bucket, const std::string &key, std::string bytes,
             std::int64_t mtime = kFakeObjectMtime);
    // Puts an object of size bytes (at least bytes.size()), bytes then zeros, as key of
    // bucket: an object of any size claimed, served by range. A whole answer of one larger
    // than kFakeWholeBytes claims its size but sends that many bytes at most.
    void put_sparse(const std::string &bucket, const std::string &key, std::string bytes,
                    std::uint64_t size);
    void remove(const std::string &bucket, const std::string &key);

    void set_fault(Fault fault) { fault_ = std::move(fault); }
    // Whether requests are recorded (they are unless told otherwise): a test that measures
    // the heap around requests keeps none.
    void keep_requests(bool keep) { keep_requests_ = keep; }
    const std::vector<Request> &requests() const { return requests_; }

    // Records request, then lets the fault answer it or answers it as S3 would; the body
    // of a 2xx answer goes to sink.
    bfile::HttpResponse perform(const bfile::HttpRequest &request, bfile::BodySink *sink);

    // What S3 would answer to request, its body in *body rather than given to a sink: what
    // a fault starts from to break an answer.
    bfile::HttpResponse answer(const bfile::HttpRequest &request, std::string *body) const;

  private:
    using Bucket = std::map<std::string, Object>; // ordered by the keys' bytes, as S3 lists

    bfile::HttpResponse object_answer(const bfile::HttpRequest &request, const Bucket &bucket,
                                      const std::string &key, std::string *body) const;

    std::map<std::string, Bucket> buckets_;
    std::vector<Request> requests_;
    Fault fault_;
    bool keep_requests_ = true;
    std::uint64_t puts_ = 0;
};

// Gives body to sink as a transport gives a 2xx answer's body (begin, then the bytes in
// pieces), or keeps it in response when there is no sink or the answer is not 2xx; sets
// response's transfer: Complete, or Stopped when the sink stops it.
void deliver(std::string_view body, bfile::BodySink *sink, bfile::HttpResponse *response);

// The body of an S3 error answer with code.
std::string error_body(const std::string &code);

} // namespace bfile_test

#endif // BFILE_TESTS_FAKE_OBJECT_SERVER_H
