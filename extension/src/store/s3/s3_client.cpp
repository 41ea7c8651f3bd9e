// s3_client.cpp - the requests of an object store and what their answers mean (see
// s3_client.h). Each request is an S3Exchange: what each attempt asks and what a
// 2xx answer means to it; run decides the rest, the same for every request.
#include "store/s3/s3_client.h"

#include "store/s3/s3_location.h"
#include "store/s3/shown_cause.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <utility>

namespace bfile {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{2000};
constexpr int kLongestBackoffShift = 6; // 50 ms << 6 is past the longest already
// How long a bucket found to be there is not asked about again.
constexpr std::chrono::seconds kBucketKept{1};
// The longest listing page taken: 1000 keys of 1024 bytes, each byte encoded, fit.
constexpr std::size_t kMaxListBytes = std::size_t{8} * 1024 * 1024;
constexpr std::size_t kMaxEtagBytes = 1024;
constexpr long long kLongestRetryAfter = 86400; // seconds: past any request's timeout

void sleep_for(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
}

Deadline steady_now() {
    return std::chrono::steady_clock::now();
}

std::atomic<RetryWait> retry_wait{sleep_for};
std::atomic<ObjectClock> object_clock{steady_now};

// The whole milliseconds left before deadline (0 when it has passed).
long milliseconds_left(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - object_clock.load()());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

std::minstd_rand::result_type random_seed() {
    try {
        return std::random_device()();
    } catch (...) {
        // No source of entropy: the jitter needs none, only that clients differ.
        return static_cast<std::minstd_rand::result_type>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

// Parses text, decimal digits alone, into *value. Gives false when it does not parse or
// does not fit.
bool parse_count(std::string_view text, std::int64_t *value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

// Tells whether text may travel as a header's value: printable ASCII without spaces, so
// that no text from a server or the environment can add a header of its own.
bool header_safe(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

// The error code that a server gave, as a cause may show it: one of S3's own, or none (a
// hostile server could echo the token it was sent, or say what it likes).
std::string shown_code(const std::string &code) {
    return documented_error_code(code) ? code : std::string();
}

std::string answered(long status, const std::string &code) {
    std::string text = "the store answered " + std::to_string(status);
    return code.empty() ? text : text + " (" + code + ")";
}

// What a server asked to be waited, in milliseconds, before the request is made again (a
// day at most, which no deadline reaches, for any longer count of seconds); -1 when it
// asked nothing that is a count of seconds.
long long retry_after_ms(const HttpResponse &response) {
    const std::string *asked = response.header("retry-after");
    if (asked == nullptr || asked->empty() ||
        asked->find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    std::int64_t seconds = kLongestRetryAfter;
    if (!parse_count(*asked, &seconds) || seconds > kLongestRetryAfter) {
        seconds = kLongestRetryAfter; // digits past 64 bits, or past a day
    }
    return seconds * 1000;
}

// The URL of rest ("", "/KEY" or "?QUERY") of bucket.
std::string bucket_url(const S3Endpoint &endpoint, const std::string &bucket,
                       std::string_view rest) {
    const std::string &server = endpoint.endpoint;
    if (!endpoint.virtual_addressing) {
        return server + "/" + bucket + std::string(rest);
    }
    const std::size_t scheme = server.find("://");
    const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    std::string url = server.substr(0, host) + bucket + "." + server.substr(host);
    if (rest.empty() || rest.front() != '/') {
        url += '/';
    }
    return url.append(rest);
}

std::string key_url(const S3Endpoint &endpoint, const std::string &bucket, const std::string &key) {
    return bucket_url(endpoint, bucket, "/" + uri_encode(key, true));
}

// ListObjectsV2's query, its names sorted and its values encoded as SigV4 signs them.
std::string list_query(const std::string &prefix, bool recursive, const std::string &token,
                       int max_keys) {
    std::string query;
    if (!token.empty()) {
        query += "continuation-token=" + uri_encode(token, false) + "&";
    }
    if (!recursive) {
        query += "delimiter=%2F&";
    }
    return query + "encoding-type=url&list-type=2&max-keys=" +
           std::to_string(std::clamp(max_keys, 1, 1000)) + "&prefix=" + uri_encode(prefix, false);
}

// Reads the version that an answer is of (its ETag and Last-Modified), and size, into
// *info. Gives nullptr, or why the answer is refused. A Last-Modified that does not parse
// gives a time of 0 rather than no answer: the size and the version are what reads need.
const char *read_version(const HttpResponse &response, std::int64_t size, ObjectInfo *info) {
    const std::string *etag = response.header("etag");
    if (etag == nullptr || etag->empty() || etag->size() > kMaxEtagBytes || !header_safe(*etag)) {
        return "the store gave no valid ETag";
    }
    const std::string *modified = response.header("last-modified");
    std::int64_t mtime = 0;
    if (modified == nullptr || !parse_http_date(*modified, &mtime)) {
        mtime = 0;
    }
    info->size = size;
    info->mtime = mtime;
    info->etag = *etag;
    return nullptr;
}

// Why an object that its server claims holds size bytes is refused: more than largest, the
// registration's max_object_size. Empty when it is not.
std::string oversize(std::int64_t size, std::int64_t largest) {
    if (size <= largest) {
        return {};
    }
    return "the store claims a size of " + std::to_string(size) +
           " bytes, above max_object_size (" + std::to_string(largest) + " bytes)";
}

// Reads what a whole answer (a HEAD's, a GET's) tells of an object into *info, as
// read_version.
const char *read_info(const HttpResponse &response, ObjectInfo *info) {
    const std::string *length = response.header("content-length");
    std::int64_t size = 0;
    if (length == nullptr || !parse_count(*length, &size)) {
        return "the store gave no valid Content-Length";
    }
    return read_version(response, size, info);
}

// Reads what the answer to a range from byte 0 to at most limit - 1 tells of an object into
// *info: its size from the Content-Range ("bytes 0-LAST/SIZE", LAST the last byte asked or
// the object's), then as read_version.
const char *read_part_info(const HttpResponse &response, std::int64_t limit, ObjectInfo *info) {
    const std::string *range = response.header("content-range");
    constexpr std::string_view kFirst = "bytes 0-";
    const std::size_t slash = range != nullptr ? range->find('/') : std::string::npos;
    std::int64_t last = 0;
    std::int64_t size = 0;
    if (slash == std::string::npos || range->compare(0, kFirst.size(), kFirst) != 0 ||
        !parse_count(std::string_view(*range).substr(kFirst.size(), slash - kFirst.size()),
                     &last) ||
        !parse_count(std::string_view(*range).substr(slash + 1), &size) ||
        last != std::min(size, limit) - 1) {
        return "the store's Content-Range is not the range asked";
    }
    return read_version(response, size, info);
}

// Why an answer is refused: what the request comes to, and the cause; none when cause is
// null.
struct Refusal {
    Outcome outcome = Outcome::Failed;
    const char *cause = nullptr;
};

Refusal failed(const char *cause) {
    return {Outcome::Failed, cause};
}

// Whether an answer that tells an object's size (in *size, or nothing when size is null)
// is of version: its ETag, when it gives one, and that size, the version's. A server or a
// cache that ignores If-Match answers with whatever it holds; its bytes must not be mixed
// with those of the version read.
bool of_version(const HttpResponse &response, const std::int64_t *size, const ObjectInfo &version) {
    const std::string *etag = response.header("etag");
    return (etag == nullptr || *etag == version.etag) && (size == nullptr || *size == version.size);
}

constexpr char kOtherVersion[] = "the store answered with another version of the object";

// Gives no refusal when response is the part first..last of version, or why it is refused:
// Changed when it is of another version, Failed when it is not that part.
Refusal range_refusal(const HttpResponse &response, std::int64_t first, std::int64_t last,
                      const ObjectInfo &version) {
    if (response.status == 200) {
        const std::string *length = response.header("content-length");
        std::int64_t size = 0;
        const bool told = length != nullptr && parse_count(*length, &size);
        return of_version(response, told ? &size : nullptr, version)
                   ? failed("the server ignored the range")
                   : Refusal{Outcome::Changed, kOtherVersion};
    }
    if (response.status != 206) {
        return failed("the store answered a range with neither a part nor an error");
    }
    const std::string *range = response.header("content-range");
    const std::string asked = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
    std::int64_t size = 0;
    if (range == nullptr || range->compare(0, asked.size(), asked) != 0 ||
        !parse_count(std::string_view(*range).substr(asked.size()), &size) || size <= last) {
        return failed("the store's Content-Range is not the range asked");
    }
    return of_version(response, &size, version) ? Refusal()
                                                : Refusal{Outcome::Changed, kOtherVersion};
}

bool usable(const Credentials &credentials) {
    return !credentials.key_id.empty() && !credentials.secret.empty() &&
           header_safe(credentials.key_id) && header_safe(credentials.token);
}

Answer credentials_of(CredentialSource &source, bool refresh, Credentials *credentials) {
    Answer answer = source.credentials(refresh, credentials);
    if (answer.found() && !usable(*credentials)) {
        return {Outcome::Denied, "the credentials are not a key that can sign"};
    }
    return answer;
}

class EnvironmentCredentials final : public CredentialSource {
  public:
    Answer credentials(bool /*refresh*/, Credentials *credentials) override {
        const char *key_id = std::getenv("AWS_ACCESS_KEY_ID");
        const char *secret = std::getenv("AWS_SECRET_ACCESS_KEY");
        const char *token = std::getenv("AWS_SESSION_TOKEN");
        if (key_id == nullptr || *key_id == '\0' || secret == nullptr || *secret == '\0') {
            return {Outcome::Denied, "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set"};
        }
        credentials->key_id = key_id;
        credentials->secret = secret;
        credentials->token = token != nullptr ? token : "";
        return {};
    }
    const char *kind() const override { return "environment"; }
};

class FixedCredentials final : public CredentialSource {
  public:
    explicit FixedCredentials(Credentials credentials) : credentials_(std::move(credentials)) {}
    Answer credentials(bool /*refresh*/, Credentials *credentials) override {
        *credentials = credentials_;
        return {};
    }
    const char *kind() const override { return "inline"; }

  private:
    const Credentials credentials_;
};

} // namespace

class S3Exchange {
  public:
    // What one attempt came to.
    struct Verdict {
        enum class Next {
            Done,    // answer is the request's
            Retry,   // worth asking again; answer is the request's when no retry is left
            Refresh, // the token expired; answer is the request's if it had been refreshed
        };
        Next next = Next::Done;
        Answer answer;
        long long retry_after_ms = -1;

        static Verdict done(Outcome outcome, std::string cause = {}) {
            return {Next::Done, {outcome, std::move(cause)}};
        }
        static Verdict retry(std::string cause, long long after_ms = -1) {
            return {Next::Retry, {Outcome::Offline, std::move(cause)}, after_ms};
        }
    };

    virtual ~S3Exchange() = default;
    // Sets what the next attempt asks: its method, URL and headers (the signature's are
    // added after), which may depend on what the last attempts got.
    virtual void prepare(HttpRequest *request) = 0;
    // Where the body of a 2xx answer goes.
    virtual BodySink *sink() { return nullptr; }
    // What a whole 2xx answer means.
    virtual Verdict accept(const HttpResponse &response) = 0;
    // Why the sink stopped a transfer.
    virtual Answer stopped() const { return {Outcome::Failed, "the transfer was stopped"}; }
    // Whether a 416 answer (a range that cannot be satisfied) tells that the object is empty,
    // which the request then found.
    virtual bool empty_object(const HttpResponse & /*response*/) { return false; }
};

namespace {

using Verdict = S3Exchange::Verdict;

// What an answer means, to exchange; credentials are what signed the request, or null.
Verdict judge(S3Exchange &exchange, const HttpResponse &response, const Credentials *credentials) {
    using Transfer = HttpResponse::Transfer;
    switch (response.transfer) {
    case Transfer::Complete:
        break;
    case Transfer::NoMemory:
        return Verdict::done(Outcome::NoMemory);
    case Transfer::Stopped:
        return {Verdict::Next::Done, exchange.stopped()};
    case Transfer::NoConnect:
    case Transfer::TimedOut:
    case Transfer::Reset:
    case Transfer::Partial:
        return Verdict::retry("the store did not answer: " + response.error);
    case Transfer::Failed:
        return Verdict::done(Outcome::Failed,
                             "the exchange with the store failed: " + response.error);
    }
    const long status = response.status;
    if (status >= 200 && status < 300) {
        return exchange.accept(response);
    }
    const std::string given_code = error_code(response.body);
    const std::string code = shown_code(given_code);
    std::string said = answered(status, code);
    if (status == 416 && exchange.empty_object(response)) {
        return Verdict::done(Outcome::Found);
    }
    if (status == 500 || status == 502 || status == 503 || status == 504) {
        return Verdict::retry(std::move(said), retry_after_ms(response));
    }
    // A HEAD's answer has no body to name the expiry: a refusal of a request signed with a
    // session token is taken for one, and asked once more with fresh keys.
    const bool may_have_expired =
        given_code.empty() && credentials != nullptr && !credentials->token.empty();
    if ((status == 400 || status == 403) &&
        (code == "ExpiredToken" || code == "TokenRefreshRequired" || may_have_expired)) {
        return {Verdict::Next::Refresh,
                {status == 403 ? Outcome::Denied : Outcome::Failed, std::move(said)}};
    }
    switch (status) {
    case 403:
        return Verdict::done(Outcome::Denied, std::move(said));
    case 404:
        return Verdict::done(code == "NoSuchBucket" ? Outcome::Offline : Outcome::Missing,
                             std::move(said));
    case 412:
        return Verdict::done(Outcome::Changed, std::move(said));
    default:
        return Verdict::done(Outcome::Failed, std::move(said));
    }
}

// A HEAD of an object (info not null, its size at most largest) or of a bucket.
class HeadExchange final : public S3Exchange {
  public:
    HeadExchange(std::string url, ObjectInfo *info, std::int64_t largest = kLargestObjectBytes)
        : url_(std::move(url)), info_(info), largest_(largest) {}

    void prepare(HttpRequest *request) override {
        request->method = "HEAD";
        request->url = url_;
    }

    Verdict accept(const HttpResponse &response) override {
        if (info_ == nullptr) {
            return Verdict::done(Outcome::Found);
        }
        if (const char *refusal = read_info(response, info_)) {
            return Verdict::done(Outcome::Failed, refusal);
        }
        std::string too_large = oversize(info_->size, largest_);
        return too_large.empty() ? Verdict::done(Outcome::Found)
                                 : Verdict::done(Outcome::Failed, std::move(too_large));
    }

  private:
    std::string url_;
    ObjectInfo *info_;
    std::int64_t largest_;
};

// A GET whose body goes to a sink of the caller's, resumed from the byte reached when it
// breaks off: each answer is checked before any of its bytes is passed on, and no more
// bytes than expected are.
class ResumedGet : public S3Exchange, private BodySink {
  public:
    ResumedGet(std::string url, BodySink *sink) : url_(std::move(url)), sink_(sink) {}

    void prepare(HttpRequest *request) override {
        request->url = url_;
        checked_ = false;
        refusal_ = Refusal();
        if (resumable()) {
            request->headers.push_back("Range: bytes=" + std::to_string(reached_) + "-" +
                                       std::to_string(end() - 1));
            request->headers.push_back("If-Match: " + etag());
        } else if (first_limit_ > 0) {
            request->headers.push_back("Range: bytes=0-" + std::to_string(first_limit_ - 1));
        }
    }

    BodySink *sink() override { return this; }

    Verdict accept(const HttpResponse &response) override {
        if (!checked_ && !begin(response)) {
            return Verdict::done(refusal_.outcome, refusal_.cause);
        }
        if (reached_ < end()) {
            return Verdict::retry("the store's answer ended early");
        }
        return Verdict::done(Outcome::Found);
    }

    Answer stopped() const override {
        return refusal_.cause != nullptr ? Answer{refusal_.outcome, refusal_.cause}
                                         : S3Exchange::stopped();
    }

  protected:
    std::int64_t reached_ = 0; // the next byte to pass on
    // How many bytes from the start a first attempt that is not resumable asks for (0: the
    // whole object).
    std::int64_t first_limit_ = 0;

  private:
    // Whether the next attempt asks for a range (with If-Match).
    virtual bool resumable() const = 0;
    // One past the last byte wanted.
    virtual std::int64_t end() const = 0;
    virtual const std::string &etag() const = 0;
    // Gives no refusal when response is the answer wanted now, or why it is refused.
    virtual Refusal refusal(const HttpResponse &response) = 0;

    bool begin(const HttpResponse &response) override {
        checked_ = true;
        refusal_ = refusal(response);
        return refusal_.cause == nullptr;
    }

    bool take(const char *data, std::size_t size) override {
        if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(end() - reached_)) {
            refusal_ = failed("the store sent more bytes than it was asked for");
            return false;
        }
        if (!sink_->take(data, size)) {
            return false;
        }
        reached_ += static_cast<std::int64_t>(size);
        return true;
    }

    std::string url_;
    BodySink *sink_;
    bool checked_ = false; // this answer's status and headers were checked
    Refusal refusal_;
};

class RangeGet final : public ResumedGet {
  public:
    RangeGet(std::string url, const ObjectInfo &version, std::int64_t offset, std::int64_t length,
             bfile::BodySink *sink)
        : ResumedGet(std::move(url), sink), version_(version), end_(offset + length) {
        reached_ = offset;
    }

  private:
    bool resumable() const override { return true; }
    std::int64_t end() const override { return end_; }
    const std::string &etag() const override { return version_.etag; }
    Refusal refusal(const HttpResponse &response) override {
        return range_refusal(response, reached_, end_ - 1, version_);
    }

    const ObjectInfo &version_; // the caller's, alive through the request
    std::int64_t end_;
};

// The first bytes of an object, at most limit of them, and what it is, from one ranged GET
// (or, whole, a plain GET of an object of at most limit bytes); resumed as a RangeGet of
// the version that the first answer gave. An object claiming more than largest bytes is
// refused at the first answer.
class FirstGet final : public ResumedGet {
  public:
    FirstGet(std::string url, std::int64_t limit, bool whole, bfile::BodySink *sink,
             ObjectInfo *info, std::int64_t largest)
        : ResumedGet(std::move(url), sink), limit_(limit), info_(info), largest_(largest) {
        first_limit_ = whole ? 0 : limit;
    }

    // Whether a plain GET found the object larger than limit, and so gave none of it.
    bool larger() const { return larger_; }

    bool empty_object(const HttpResponse &response) override {
        const std::string *range = response.header("content-range");
        if (have_info_ || (range != nullptr && *range != "bytes */0")) {
            return false;
        }
        *info_ = ObjectInfo();
        have_info_ = true;
        return true;
    }

  private:
    bool resumable() const override { return have_info_; }
    std::int64_t end() const override {
        return have_info_ ? std::min(info_->size, limit_) : limit_;
    }
    const std::string &etag() const override { return info_->etag; }
    Refusal refusal(const HttpResponse &response) override {
        if (have_info_) {
            return range_refusal(response, reached_, end() - 1, *info_);
        }
        const char *refusal = nullptr;
        if (response.status == 206 && first_limit_ > 0) {
            refusal = read_part_info(response, limit_, info_);
        } else if (response.status == 200) {
            refusal = read_info(response, info_);
        } else {
            refusal = "the store answered a GET with neither the object nor an error";
        }
        if (refusal == nullptr) {
            too_large_ = oversize(info_->size, largest_);
            refusal = too_large_.empty() ? nullptr : too_large_.c_str();
        }
        if (refusal == nullptr && response.status == 200 && info_->size > limit_) {
            larger_ = first_limit_ == 0;
            refusal = larger_ ? "the object is larger than asked for whole"
                              : "the server ignored the range";
        }
        have_info_ = refusal == nullptr;
        return failed(refusal);
    }

    std::int64_t limit_;
    ObjectInfo *info_;
    std::int64_t largest_;
    std::string too_large_;  // why the size claimed is refused, which the refusal points to
    bool have_info_ = false; // the first answer was taken
    bool larger_ = false;
};

class ListGet final : public S3Exchange, private BodySink {
  public:
    ListGet(std::string url, ListPage *page) : url_(std::move(url)), page_(page) {}

    void prepare(HttpRequest *request) override {
        request->url = url_;
        body_.clear();
    }

    BodySink *sink() override { return this; }

    Verdict accept(const HttpResponse & /*response*/) override {
        *page_ = ListPage();
        const char *refusal = parse_list_page(body_, true, page_);
        return refusal == nullptr ? Verdict::done(Outcome::Found)
                                  : Verdict::done(Outcome::Failed, refusal);
    }

    Answer stopped() const override {
        return {Outcome::Failed, "the store's listing page is too long"};
    }

  private:
    bool take(const char *data, std::size_t size) override {
        if (size > kMaxListBytes - body_.size()) {
            return false;
        }
        body_.append(data, size);
        return true;
    }

    std::string url_;
    ListPage *page_;
    std::string body_;
};

} // namespace

void set_object_retry_wait(RetryWait wait) {
    retry_wait.store(wait != nullptr ? wait : sleep_for);
}

void set_object_clock(ObjectClock clock) {
    object_clock.store(clock != nullptr ? clock : steady_now);
}

std::shared_ptr<CredentialSource> environment_credentials() {
    return std::make_shared<EnvironmentCredentials>();
}

std::shared_ptr<CredentialSource> fixed_credentials(Credentials credentials) {
    return std::make_shared<FixedCredentials>(std::move(credentials));
}

S3Client::S3Client(std::shared_ptr<const S3Endpoint> endpoint)
    : endpoint_(std::move(endpoint)), random_(random_seed()) {}

Deadline S3Client::deadline() const {
    return object_clock.load()() + std::chrono::milliseconds(endpoint_->request_timeout_ms);
}

Answer S3Client::head(const std::string &bucket, const std::string &key, ObjectInfo *info,
                      Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    HeadExchange exchange(key_url(*endpoint_, bucket, key), info, endpoint_->max_object_size);
    Answer answer = run(exchange, deadline);
    return answer.outcome == Outcome::Missing ? missing_in(bucket, std::move(answer), deadline)
                                              : answer;
}

Answer S3Client::get_range(const std::string &bucket, const std::string &key,
                           const ObjectInfo &version, std::int64_t offset, std::int64_t length,
                           BodySink *sink, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    RangeGet exchange(key_url(*endpoint_, bucket, key), version, offset, length, sink);
    return run(exchange, deadline);
}

Answer S3Client::get_first(const std::string &bucket, const std::string &key, std::int64_t limit,
                           BodySink *sink, ObjectInfo *info, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    FirstGet exchange(key_url(*endpoint_, bucket, key), limit, false, sink, info,
                      endpoint_->max_object_size);
    return run(exchange, deadline);
}

Answer S3Client::get_small(const std::string &bucket, const std::string &key, std::int64_t limit,
                           BodySink *sink, ObjectInfo *info, bool *larger, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    FirstGet exchange(key_url(*endpoint_, bucket, key), limit, true, sink, info,
                      endpoint_->max_object_size);
    Answer answer = run(exchange, deadline);
    *larger = exchange.larger();
    return answer;
}

Answer S3Client::list_page(const std::string &bucket, const std::string &prefix, bool recursive,
                           const std::string &token, int max_keys, ListPage *page,
                           Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ListGet exchange(
        bucket_url(*endpoint_, bucket, "?" + list_query(prefix, recursive, token, max_keys)), page);
    return run(exchange, deadline);
}

Answer S3Client::run(S3Exchange &exchange, Deadline deadline) {
    if (!session_) {
        session_ = make_http_session();
        if (!session_) {
            return {Outcome::Failed, "libcurl could not make a session"};
        }
    }
    Credentials credentials;
    if (endpoint_->credentials) {
        Answer answer = credentials_of(*endpoint_->credentials, false, &credentials);
        if (!answer.found()) {
            return answer;
        }
    }
    Answer answer = attempts(exchange, deadline, &credentials);
    if (holds_credential(answer.cause, credentials)) {
        answer.cause = "the store's answer is not shown: it holds part of the credentials";
    }
    return answer;
}

Answer S3Client::attempts(S3Exchange &exchange, Deadline deadline, Credentials *credentials) {
    const S3Endpoint &endpoint = *endpoint_;
    bool refreshed = false;
    for (int retry = 0;;) {
        // libcurl takes a timeout of 0 for none: a call out of time asks nothing more.
        const long left = milliseconds_left(deadline);
        if (left == 0) {
            return {Outcome::Offline, "the store did not answer within request_timeout_ms"};
        }
        HttpRequest request;
        request.connect_timeout_ms = std::min(endpoint.connect_timeout_ms, left);
        request.request_timeout_ms = left;
        exchange.prepare(&request);
        if (endpoint.credentials) {
            request.sigv4 = "aws:amz:" + endpoint.region + ":s3";
            request.credentials = credentials;
            // libcurl 7.88 signs the payload as this header says, and would hash an empty
            // one otherwise; it signs every x-amz- header given.
            request.headers.emplace_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
            if (!credentials->token.empty()) {
                request.headers.push_back("x-amz-security-token: " + credentials->token);
            }
        }
        const HttpResponse response = session_->perform(request, exchange.sink());
        Verdict verdict = judge(exchange, response, endpoint.credentials ? credentials : nullptr);
        if (verdict.next == Verdict::Next::Refresh && !refreshed && endpoint.credentials) {
            refreshed = true;
            Answer answer = credentials_of(*endpoint.credentials, true, credentials);
            if (!answer.found()) {
                return answer;
            }
            continue;
        }
        if (verdict.next != Verdict::Next::Retry || retry >= endpoint.retries) {
            return std::move(verdict.answer);
        }
        const std::chrono::milliseconds wait = backoff(retry, verdict.retry_after_ms);
        // A wait that the time left cannot hold, with a request after it, ends the call now
        // rather than at its deadline with nothing more learnt.
        if (wait.count() >= milliseconds_left(deadline)) {
            return std::move(verdict.answer);
        }
        retry_wait.load()(wait);
        ++retry;
    }
}

std::chrono::milliseconds S3Client::backoff(int retry, long long asked_ms) {
    if (asked_ms >= 0) {
        return std::chrono::milliseconds(asked_ms);
    }
    // Full jitter: anywhere from nothing to the doubled ceiling, so that clients that failed
    // together do not come back together.
    const long long ceiling = std::min<long long>(
        kLongestBackoff.count(), kFirstBackoff.count() << std::min(retry, kLongestBackoffShift));
    std::uniform_int_distribution<long long> spread(0, ceiling);
    return std::chrono::milliseconds(spread(random_));
}

Answer S3Client::missing_in(const std::string &bucket, Answer missing, Deadline deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (bucket == bucket_seen_ && now - bucket_seen_at_ < kBucketKept) {
        return missing;
    }
    HeadExchange exchange(bucket_url(*endpoint_, bucket, ""), nullptr);
    Answer answer = run(exchange, deadline);
    switch (answer.outcome) {
    case Outcome::Missing:
        return {Outcome::Offline, "the store has no bucket " + bucket};
    case Outcome::Offline:
    case Outcome::NoMemory:
        return answer;
    default:
        bucket_seen_ = bucket;
        bucket_seen_at_ = now;
        return missing;
    }
}

} // namespace bfile
