// http_exchange.cpp - the attempts of a call and what every kind agrees an answer means
// (see http_exchange.h).
#include "store/http/http_exchange.h"

#include <algorithm>
#include <utility>

namespace bfile {

// Judges the transfer before the status, since a status counts only once the whole answer has
// arrived.
std::optional<Attempt> judge_common(HttpExchange &exchange, const HttpResponse &response) {
    using Transfer = HttpResponse::Transfer;
    switch (response.transfer) {
    case Transfer::Complete:
        break;
    case Transfer::NoMemory:
        return Attempt::done(Outcome::NoMemory);
    case Transfer::Stopped:
        // The sink ended this transfer itself, so the exchange gives the reason, and asking again
        // is ruled out.
        return Attempt{Attempt::Next::Done, exchange.stopped()};
    case Transfer::NoConnect:
    case Transfer::TimedOut:
    case Transfer::Reset:
    case Transfer::Partial:
        return Attempt::retry("the store did not answer: " + response.error);
    case Transfer::Failed:
        return Attempt::done(Outcome::Failed,
                             "the exchange with the store failed: " + response.error);
    }
    const long http_code = response.http_code;
    if (http_code >= 200 && http_code < 300) {
        return exchange.accept(response);
    }
    // A range such as bytes=0-99 cannot be satisfied by a file of 0 bytes, so this error status
    // can still mean Found.
    if (http_code == 416 && exchange.empty_file(response)) {
        return Attempt::done(Outcome::Found);
    }
    // Every status left, 500 to 504 included, goes to the dialect's judge.
    return std::nullopt;
}

std::optional<Attempt> judge_server_error(const HttpResponse &response, std::string *said) {
    const long http_code = response.http_code;
    if (http_code == 500 || http_code == 502 || http_code == 503 || http_code == 504) {
        // said is moved from on this path alone; after nullopt the caller still has its text for
        // another answer.
        return Attempt::retry(std::move(*said), retry_after_ms(response));
    }
    return std::nullopt;
}

Answer run_attempts(HttpSession &session, HttpExchange &exchange, ServerDialect &dialect,
                    const AttemptLimits &limits, Deadline deadline, Backoff *backoff) {
    // Credentials are renewed at most once a call: a second Refresh falls through to the return of
    // its own answer, so expired credentials cannot loop.
    bool refreshed = false;
    // Counts waits alone: with 3 retries a call makes up to 4 attempts, and one more if
    // credentials were renewed.
    for (int retry = 0;;) {
        // libcurl takes a timeout of 0 for none: a call out of time asks nothing more.
        const long left = milliseconds_left(deadline);
        if (left == 0) {
            return {Outcome::Offline, "the store did not answer within request_timeout_ms"};
        }
        HttpRequest request;
        // With 1200 ms left, a connect limit of 5000 becomes 1200.
        request.connect_timeout_ms = std::min(limits.connect_timeout_ms, left);
        request.request_timeout_ms = left;
        // The request is built anew each time, because a resumed read asks from the byte it has
        // reached; signing comes after, once the method, URL and headers are set.
        exchange.prepare(&request);
        dialect.sign(&request);
        const HttpResponse response = session.perform(request, exchange.sink());
        std::optional<Attempt> common = judge_common(exchange, response);
        Attempt attempt = common ? std::move(*common) : dialect.judge(response);
        Answer failure;
        // refreshed is tested before the call, so the dialect is not asked again; when it has no
        // credentials to renew, the attempt's answer is returned below.
        if (attempt.next == Attempt::Next::Refresh && !refreshed && dialect.refresh(&failure)) {
            refreshed = true;
            if (!failure.found()) {
                return failure;
            }
            continue;
        }
        if (attempt.next != Attempt::Next::Retry || retry >= limits.retries) {
            return std::move(attempt.answer);
        }
        const std::chrono::milliseconds wait = backoff->wait(retry, attempt.retry_after_ms);
        // A wait that the time left cannot hold, with a request after it, ends the call now
        // rather than at its deadline with nothing more learnt.
        if (wait.count() >= milliseconds_left(deadline)) {
            return std::move(attempt.answer);
        }
        wait_to_retry(wait);
        ++retry;
    }
}

} // namespace bfile
