// http_exchange.h - one call to a server as its attempts make it: what each attempt asks
// and what its answer means, retried where a retry can help, within the call's deadline.
//
// What every kind of server shares is decided here: a server that could not be reached, a
// timeout, the low-speed limit, a reset or a body cut short is retried, and Offline once
// the retries are spent; a 2xx answer is the exchange's to judge; 500, 502, 503 and 504
// are retried (after what Retry-After asks, when it asks); a wait that the time left
// cannot hold ends the call at once with the answer that asked for it. What any other
// status means, how a request is signed and when credentials are asked anew, is the
// kind's (a ServerDialect).
#ifndef BFILE_STORE_HTTP_HTTP_EXCHANGE_H
#define BFILE_STORE_HTTP_HTTP_EXCHANGE_H

#include "store/answer.h"
#include "store/http/retries.h"
#include "sys/http_session.h"

#include <optional>
#include <string>

namespace bfile {

// What one attempt came to.
struct Attempt {
    enum class Next {
        Done,    // answer is the call's
        Retry,   // worth asking again; answer is the call's when no retry is left
        Refresh, // the credentials expired; answer is the call's if they had been refreshed
    };
    Next next = Next::Done;
    Answer answer;
    long long retry_after_ms = -1;

    static Attempt done(Outcome outcome, std::string cause = {}) {
        return {Next::Done, {outcome, std::move(cause)}};
    }
    static Attempt retry(std::string cause, long long after_ms = -1) {
        return {Next::Retry, {Outcome::Offline, std::move(cause)}, after_ms};
    }
};

// One request as the attempts make it.
class HttpExchange {
  public:
    virtual ~HttpExchange() = default;
    // Sets what the next attempt asks: its method, URL and headers (a signature's are added
    // after), which may depend on what the last attempts got.
    virtual void prepare(HttpRequest *request) = 0;
    // Where the body of a 2xx answer goes.
    virtual BodySink *sink() { return nullptr; }
    // What a whole 2xx answer means.
    virtual Attempt accept(const HttpResponse &response) = 0;
    // Why the sink stopped a transfer.
    virtual Answer stopped() const { return {Outcome::Failed, "the transfer was stopped"}; }
    // Whether a 416 answer (a range that cannot be satisfied) tells that the file is empty,
    // which the request then found.
    virtual bool empty_file(const HttpResponse & /*response*/) { return false; }
};

// What a kind of server makes of the attempts of its calls.
class ServerDialect {
  public:
    virtual ~ServerDialect() = default;
    // Adds what the kind sends with every request (a signature) to request.
    virtual void sign(HttpRequest *request) = 0;
    // What a complete answer that judge_common left to the kind means: a status that is
    // neither 2xx nor 5xx, or a 416 that tells no empty file.
    virtual Attempt judge(const HttpResponse &response) = 0;
    // Asks the credentials anew after an attempt gave Refresh: false when the kind has none
    // to ask; else true, with *failure the answer when they could not be had (Found when
    // they were).
    virtual bool refresh(Answer *failure) = 0;
};

// What an answer means to exchange where every kind agrees: a failed transfer, a 2xx, a
// 416 of an empty file; nothing when the kind decides.
std::optional<Attempt> judge_common(HttpExchange &exchange, const HttpResponse &response);

// A retry, after what Retry-After asks, for a 500, 502, 503 or 504 (said, taken: how the
// kind names the answer); nothing for any other status.
std::optional<Attempt> judge_server_error(const HttpResponse &response, std::string *said);

// How long and how often a call asks.
struct AttemptLimits {
    long connect_timeout_ms = 5000;
    int retries = 3; // after the first attempt
};

// Makes exchange's attempts on session, as dialect signs and judges them, until one gives
// the call's answer, the retries are spent or the deadline leaves no time for the next.
// Throws std::bad_alloc.
Answer run_attempts(HttpSession &session, HttpExchange &exchange, ServerDialect &dialect,
                    const AttemptLimits &limits, Deadline deadline, Backoff *backoff);

} // namespace bfile

#endif // BFILE_STORE_HTTP_HTTP_EXCHANGE_H
