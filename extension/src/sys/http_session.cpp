// http_session.cpp - libcurl's session (see http_session.h): one easy handle a session, so
// that its connection is kept alive between requests, with every option that a request
// depends on set again for each.
#include "sys/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>

namespace bfile {

const std::string *HttpResponse::header(std::string_view name) const {
    for (const auto &[header_name, value] : headers) {
        if (header_name == name) {
            return &value;
        }
    }
    return nullptr;
}

namespace {

// How much of the body of an answer that goes to no sink is kept.
constexpr std::size_t kKeptBodyBytes = std::size_t{64} * 1024;

std::atomic<HttpSessionFactory> session_factory{nullptr};

bool curl_ready() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result == CURLE_OK;
}

struct EasyCleanup {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};

struct ListCleanup {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// What the callbacks of one request share. libcurl is C: nothing may be thrown through it,
// so a callback keeps what it caught and perform throws it once libcurl has returned.
struct Exchange {
    CURL *easy = nullptr;
    BodySink *sink = nullptr;
    HttpResponse *response = nullptr;
    bool headers_done = false; // the blank line of a final answer came: what follows is body
    bool body_begun = false;
    bool stopped = false; // the sink stopped the transfer
    bool capped = false;  // the kept body is full: the rest is not wanted
    std::exception_ptr caught;

    long http_code() const {
        long http_code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http_code);
        return http_code;
    }

    // Keeps one header line; a status line starts the headers of another answer (after a
    // 100 Continue), so that only the final answer's are kept.
    void take_header(std::string_view line) {
        if (line.substr(0, 5) == "HTTP/") {
            response->headers.clear();
            headers_done = false;
            return;
        }
        if (headers_done) {
            return; // a trailer
        }
        if (trimmed(line).empty()) {
            headers_done = http_code() >= 200;
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        std::string name(trimmed(line.substr(0, colon)));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        response->headers.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
    }

    // Gives false to stop the transfer.
    bool take_body(const char *data, std::size_t size) {
        const long code = http_code();
        if (sink != nullptr && code >= 200 && code < 300) {
            if (!body_begun) {
                body_begun = true;
                response->http_code = code;
                if (!sink->begin(*response)) {
                    stopped = true;
                    return false;
                }
            }
            stopped = !sink->take(data, size);
            return !stopped;
        }
        const std::size_t room = kKeptBodyBytes - response->body.size();
        response->body.append(data, std::min(room, size));
        capped = size > room;
        return !capped;
    }
};

// Gives what take gives of the exchange at user, or 0 (which stops the transfer) when it
// throws; what it threw is kept for perform.
template <typename Take> std::size_t guarded(void *user, Take take) {
    auto *exchange = static_cast<Exchange *>(user);
    try {
        return take(exchange);
    } catch (...) {
        exchange->caught = std::current_exception();
        return 0;
    }
}

extern "C" std::size_t header_callback(char *data, std::size_t size, std::size_t count,
                                       void *user) {
    return guarded(user, [&](Exchange *exchange) {
        exchange->take_header(std::string_view(data, size * count));
        return size * count;
    });
}

extern "C" std::size_t write_callback(char *data, std::size_t size, std::size_t count, void *user) {
    return guarded(user, [&](Exchange *exchange) {
        return exchange->take_body(data, size * count) ? size * count : 0;
    });
}

HttpResponse::Transfer transfer_of(CURLcode code, const Exchange &exchange) {
    using Transfer = HttpResponse::Transfer;
    switch (code) {
    case CURLE_OK:
        return Transfer::Complete;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        return Transfer::NoConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return Transfer::TimedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return Transfer::Reset;
    case CURLE_PARTIAL_FILE:
        return Transfer::Partial;
    case CURLE_WRITE_ERROR:
        // A full kept body ends an answer that is whole as far as anyone wants it.
        return exchange.stopped ? Transfer::Stopped
                                : (exchange.capped ? Transfer::Complete : Transfer::Failed);
    case CURLE_OUT_OF_MEMORY:
        return Transfer::NoMemory;
    default:
        return Transfer::Failed;
    }
}

class CurlSession final : public HttpSession {
  public:
    explicit CurlSession(CURL *easy) : easy_(easy) {}

    HttpResponse perform(const HttpRequest &request, BodySink *sink) override {
        HttpResponse response;
        Exchange exchange;
        exchange.easy = easy_.get();
        exchange.sink = sink;
        exchange.response = &response;
        HeaderList headers;
        for (const std::string &header : request.headers) {
            curl_slist *list = curl_slist_append(headers.get(), header.c_str());
            if (list == nullptr) {
                throw std::bad_alloc();
            }
            if (!headers) {
                headers.reset(list); // the first: later ones go at its end
            }
        }
        char error[CURL_ERROR_SIZE] = {};
        set_options(request, headers.get(), &exchange, error);
        const CURLcode code = curl_easy_perform(easy_.get());
        // No secret stays in the handle beyond the request that carried it.
        curl_easy_setopt(easy_.get(), CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(easy_.get(), CURLOPT_PASSWORD, nullptr);
        curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, nullptr);
        if (exchange.caught) {
            std::rethrow_exception(exchange.caught);
        }
        response.transfer = transfer_of(code, exchange);
        response.http_code = exchange.http_code();
        if (response.transfer != HttpResponse::Transfer::Complete) {
            response.error = error[0] != '\0' ? error : curl_easy_strerror(code);
        }
        return response;
    }

  private:
    void set_options(const HttpRequest &request, curl_slist *headers, Exchange *exchange,
                     char *error) {
        CURL *easy = easy_.get();
        curl_easy_reset(easy); // keeps the connection and the caches
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Only the host decides where requests go: no proxy from the environment.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        // Keys are encoded already; "a/./b" is a key of its own, not "a/b".
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        if (std::string_view(request.method) == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.request_timeout_ms);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, exchange);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, exchange);
        if (!request.ca_file.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file.c_str());
        }
        if (!request.sigv4.empty() && request.credentials != nullptr) {
            // libcurl signs with them; no "user:password" text is ever made of them.
            curl_easy_setopt(easy, CURLOPT_AWS_SIGV4, request.sigv4.c_str());
            curl_easy_setopt(easy, CURLOPT_USERNAME, request.credentials->key_id.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, request.credentials->secret.c_str());
        }
    }

    std::unique_ptr<CURL, EasyCleanup> easy_;
};

} // namespace

std::unique_ptr<HttpSession> make_http_session() {
    if (HttpSessionFactory factory = session_factory.load()) {
        return factory();
    }
    if (!curl_ready()) {
        return nullptr;
    }
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) {
        return nullptr;
    }
    return std::make_unique<CurlSession>(easy.release());
}

void set_http_session_factory(HttpSessionFactory factory) {
    session_factory.store(factory);
}

} // namespace bfile
