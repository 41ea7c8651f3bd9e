// web_client.cpp - the requests of a web folder and what their answers mean (see
// web_client.h): the exchanges of store/http/, under the rules of a plain web server, and
// its dialect: a bearer token, no redirect followed, and what its statuses mean.
#include "store/web/web_client.h"

#include "store/http/header_values.h"
#include "store/http/http_exchange.h"
#include "store/http/windowed_file.h"

#include <limits>
#include <utility>
#include <vector>

namespace bfile {

namespace {

// A web server names a version by a strong ETag or a Last-Modified, or not at all, and
// may compress what it sends.
constexpr VersionRules kWebRules{false, true};

// No size that a web server claims is too large to be told: reads ask for windows.
constexpr std::int64_t kAnySize = std::numeric_limits<std::int64_t>::max();

// The bearer token of server's credentials into *token (left empty for none); any other
// answer than Found sends no request.
Answer token_of(const WebServer &server, bool refresh, std::string *token) {
    if (!server.credentials) {
        if (server.callback) {
            return {Outcome::Denied, "no credentials callback is given for the web folder"};
        }
        return {};
    }
    Credentials credentials;
    Answer answer = server.credentials->credentials(refresh, &credentials);
    if (!answer.found()) {
        return answer;
    }
    if (credentials.token.empty()) {
        return {Outcome::Denied, "the credentials callback gave no token"};
    }
    if (!header_safe(credentials.token)) {
        return {Outcome::Denied, "the credentials callback gave a token that cannot be sent"};
    }
    *token = std::move(credentials.token);
    return {};
}

// What a plain web server makes of a request: a bearer token, the file's own bytes, and
// what its statuses mean.
class WebDialect final : public ServerDialect {
  public:
    WebDialect(const WebServer &server, const std::string &url, std::string *token)
        : server_(server), url_(url), token_(token) {}

    bool head_refused() const { return head_refused_; }

    void sign(HttpRequest *request) override {
        request->ca_file = server_.ca_file;
        request->headers.emplace_back("Accept-Encoding: identity");
        if (!token_->empty()) {
            request->headers.push_back("Authorization: Bearer " + *token_);
        }
    }

    Attempt judge(const HttpResponse &response) override {
        const long http_code = response.http_code;
        std::string said = "the server answered " + std::to_string(http_code);
        if (std::optional<Attempt> retry = judge_server_error(response, &said)) {
            return std::move(*retry);
        }
        if (http_code >= 300 && http_code < 400) {
            return redirect(response);
        }
        switch (http_code) {
        case 401:
            return {server_.credentials ? Attempt::Next::Refresh : Attempt::Next::Done,
                    {Outcome::Denied, std::move(said)}};
        case 403:
            return Attempt::done(Outcome::Denied, std::move(said));
        case 404:
        case 410:
            return Attempt::done(Outcome::Missing, std::move(said));
        case 405:
            head_refused_ = true;
            return Attempt::done(Outcome::Failed, std::move(said));
        case 412:
            return Attempt::done(Outcome::Changed, std::move(said));
        default:
            return Attempt::done(Outcome::Failed, std::move(said));
        }
    }

    // Asked only after a 401 to a request of a folder with credentials.
    bool refresh(Answer *failure) override {
        *failure = token_of(server_, true, token_);
        return true;
    }

  private:
    // A redirect to the URL asked with a '/' added is the server's way of saying that the
    // name is a folder: no file is there. Any other leads elsewhere, where the host did not
    // register a folder.
    Attempt redirect(const HttpResponse &response) const {
        const std::string *location = response.header("location");
        const std::size_t path = url_.find('/', url_.find("://") + 3);
        if (location != nullptr &&
            (*location == url_ + "/" || *location == url_.substr(path) + "/")) {
            return Attempt::done(Outcome::Missing, "the name is a folder on the server");
        }
        return Attempt::done(Outcome::Denied, "the server redirects (" +
                                                  std::to_string(response.http_code) +
                                                  ") to another place, which web folders do "
                                                  "not follow");
    }

    const WebServer &server_;
    const std::string &url_;
    std::string *token_;
    bool head_refused_ = false;
};

} // namespace

WebClient::WebClient(std::shared_ptr<const WebServer> server) : server_(std::move(server)) {}

Deadline WebClient::deadline() const {
    return http_now() + std::chrono::milliseconds(server_->request_timeout_ms);
}

Answer WebClient::head(const std::string &url, FileVersion *info, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    HeadExchange exchange(url, info, kAnySize, kWebRules);
    bool head_refused = false;
    Answer answer = run(exchange, url, deadline, &head_refused);
    if (!head_refused && !exchange.lengthless()) {
        return answer;
    }
    std::vector<char> first;
    AppendSink sink(&first, 1);
    FirstGet get(url, 1, false, &sink, info, kAnySize, kWebRules);
    return run(get, url, deadline);
}

Answer WebClient::get_range(const std::string &url, const FileVersion &version, std::int64_t offset,
                            std::int64_t length, BodySink *sink, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    RangeGet exchange(url, version, offset, length, sink, kWebRules);
    return run(exchange, url, deadline);
}

Answer WebClient::get_whole(const std::string &url, std::int64_t limit, BodySink *sink,
                            FileVersion *info, bool *larger, Deadline deadline) {
    const std::lock_guard<std::mutex> lock(mutex_);
    FirstGet exchange(url, limit, true, sink, info, kAnySize, kWebRules);
    Answer answer = run(exchange, url, deadline);
    *larger = exchange.larger();
    return answer;
}

Answer WebClient::run(HttpExchange &exchange, const std::string &url, Deadline deadline,
                      bool *head_refused) {
    if (!session_) {
        session_ = make_http_session();
        if (!session_) {
            return {Outcome::Failed, "libcurl could not make a session"};
        }
    }
    std::string token;
    Answer answer = token_of(*server_, false, &token);
    if (!answer.found()) {
        return answer;
    }
    WebDialect dialect(*server_, url, &token);
    const AttemptLimits limits{server_->connect_timeout_ms, server_->retries};
    answer = run_attempts(*session_, exchange, dialect, limits, deadline, &backoff_);
    if (head_refused != nullptr) {
        *head_refused = dialect.head_refused();
    }
    if (answer.outcome == Outcome::Changed) {
        // A 412, or a part of another version: a web folder holds files, not objects.
        answer.cause = "the file changed since it was opened";
        answer.cause_told = true;
    }
    return answer;
}

} // namespace bfile
