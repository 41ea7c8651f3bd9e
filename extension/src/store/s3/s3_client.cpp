// s3_client.cpp - the requests of the S3 store and what their answers mean (see
// s3_client.h). Each request is an HttpExchange (store/http/): what each attempt asks and
// what a 2xx answer means to it; S3's dialect signs the attempts and judges what the
// exchange of every kind leaves to it.
#include "store/s3/s3_client.h"

#include "base/uri_encoding.h"
#include "store/s3/s3_location.h"
#include "store/s3/shown_cause.h"

#include "store/http/header_values.h"
#include "store/http/ranged_reads.h"

#include <algorithm>
#include <utility>

namespace bfile {

namespace {

// How long a bucket found to be there is not asked about again.
constexpr std::chrono::seconds kBucketKept{1};
// The longest listing page taken: 1000 keys of 1024 bytes, each byte encoded, fit.
constexpr std::size_t kMaxListBytes = std::size_t{8} * 1024 * 1024;

// The error code that a server gave, as a cause may show it: one of S3's own, or none (a
// hostile server could echo the token it was sent, or say what it likes).
std::string shown_code(const std::string &code) {
    return documented_error_code(code) ? code : std::string();
}

std::string answered(long http_code, const std::string &code) {
    std::string text = "the store answered " + std::to_string(http_code);
    return code.empty() ? text : text + " (" + code + ")";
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

bool usable(const Credentials &credentials) {
    return !credentials.key_id.empty() && !credentials.secret.empty() &&
           header_safe(credentials.key_id) && header_safe(credentials.token);
}

Answer credentials_of(CredentialSource &source, bool refresh, Credentials *credentials) {
    Answer answer = source.credentials(refresh, credentials);
    // A host's callback gives what it was given, which may be a token alone.
    if (answer.found() && (credentials->key_id.empty() || credentials->secret.empty()) &&
        std::string_view(source.kind()) == "callback") {
        return {Outcome::Denied, "the credentials callback gave no keys"};
    }
    if (answer.found() && !usable(*credentials)) {
        return {Outcome::Denied, "the credentials are not a key that can sign"};
    }
    return answer;
}

} // namespace

namespace {

class ListGet final : public HttpExchange, private BodySink {
  public:
    ListGet(std::string url, ListPage *page) : url_(std::move(url)), page_(page) {}

    void prepare(HttpRequest *request) override {
        request->url = url_;
        body_.clear();
    }

    BodySink *sink() override { return this; }

    Attempt accept(const HttpResponse & /*response*/) override {
        *page_ = ListPage();
        const char *refusal = parse_list_page(body_, true, page_);
        return refusal == nullptr ? Attempt::done(Outcome::Found)
                                  : Attempt::done(Outcome::Failed, refusal);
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

// What S3 makes of its requests: SigV4 signatures with the registration's credentials,
// and what its statuses and error codes mean.
class S3Dialect final : public ServerDialect {
  public:
    S3Dialect(const S3Endpoint &endpoint, Credentials *credentials)
        : endpoint_(endpoint), credentials_(credentials) {}

    void sign(HttpRequest *request) override {
        if (!endpoint_.credentials) {
            return;
        }
        request->sigv4 = "aws:amz:" + endpoint_.region + ":s3";
        request->credentials = credentials_;
        // libcurl 7.88 signs the payload as this header says, and would hash an empty
        // one otherwise; it signs every x-amz- header given.
        request->headers.emplace_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
        if (!credentials_->token.empty()) {
            request->headers.push_back("x-amz-security-token: " + credentials_->token);
        }
    }

    Attempt judge(const HttpResponse &response) override {
        const long http_code = response.http_code;
        const std::string given_code = error_code(response.body);
        const std::string code = shown_code(given_code);
        std::string said = answered(http_code, code);
        if (std::optional<Attempt> retry = judge_server_error(response, &said)) {
            return std::move(*retry);
        }
        // A HEAD's answer has no body to name the expiry: a refusal of a request signed
        // with a session token is taken for one, and asked once more with fresh keys.
        const bool may_have_expired =
            given_code.empty() && endpoint_.credentials && !credentials_->token.empty();
        if ((http_code == 400 || http_code == 403) &&
            (code == "ExpiredToken" || code == "TokenRefreshRequired" || may_have_expired)) {
            return {Attempt::Next::Refresh,
                    {http_code == 403 ? Outcome::Denied : Outcome::Failed, std::move(said)}};
        }
        switch (http_code) {
        case 403:
            return Attempt::done(Outcome::Denied, std::move(said));
        case 404:
            return Attempt::done(code == "NoSuchBucket" ? Outcome::Offline : Outcome::Missing,
                                 std::move(said));
        case 412:
            return Attempt::done(Outcome::Changed, std::move(said));
        default:
            return Attempt::done(Outcome::Failed, std::move(said));
        }
    }

    bool refresh(Answer *failure) override {
        if (!endpoint_.credentials) {
            return false;
        }
        *failure = credentials_of(*endpoint_.credentials, true, credentials_);
        return true;
    }

  private:
    const S3Endpoint &endpoint_;
    Credentials *credentials_;
};

} // namespace

S3Client::S3Client(std::shared_ptr<const S3Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

Deadline S3Client::deadline() const {
    return http_now() + std::chrono::milliseconds(endpoint_->request_timeout_ms);
}

Answer S3Client::head(const std::string &bucket, const std::string &key, FileVersion *info,
                      Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    HeadExchange exchange(key_url(*endpoint_, bucket, key), info, endpoint_->max_object_size);
    Answer answer = run(exchange, deadline);
    return answer.outcome == Outcome::Missing ? missing_in(bucket, std::move(answer), deadline)
                                              : answer;
}

Answer S3Client::get_range(const std::string &bucket, const std::string &key,
                           const FileVersion &version, std::int64_t offset, std::int64_t length,
                           BodySink *sink, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    RangeGet exchange(key_url(*endpoint_, bucket, key), version, offset, length, sink);
    return run(exchange, deadline);
}

Answer S3Client::get_first(const std::string &bucket, const std::string &key, std::int64_t limit,
                           BodySink *sink, FileVersion *info, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    FirstGet exchange(key_url(*endpoint_, bucket, key), limit, false, sink, info,
                      endpoint_->max_object_size);
    return run(exchange, deadline);
}

Answer S3Client::get_small(const std::string &bucket, const std::string &key, std::int64_t limit,
                           BodySink *sink, FileVersion *info, bool *larger, Deadline deadline) {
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

Answer S3Client::run(HttpExchange &exchange, Deadline deadline) {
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
    S3Dialect dialect(*endpoint_, &credentials);
    const AttemptLimits limits{endpoint_->connect_timeout_ms, endpoint_->retries};
    Answer answer = run_attempts(*session_, exchange, dialect, limits, deadline, &backoff_);
    if (holds_credential(answer.cause, credentials)) {
        answer.cause = "the store's answer is not shown: it holds part of the credentials";
    }
    return answer;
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
