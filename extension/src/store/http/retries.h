// retries.h - when an HTTP call asks again: the per-call deadline, an exponential back-off
// with full jitter or what Retry-After asks, and the seams through which tests tell the
// time and wait.
#ifndef BFILE_STORE_HTTP_RETRIES_H
#define BFILE_STORE_HTTP_RETRIES_H

#include "sys/http_session.h"

#include <chrono>
#include <random>

namespace bfile {

// When a call must have ended.
using Deadline = std::chrono::steady_clock::time_point;

// What waits between retries: std::this_thread::sleep_for, unless a test set another; null
// gives it back.
using RetryWait = void (*)(std::chrono::milliseconds wait);
void set_http_retry_wait(RetryWait wait);

// What tells the time that deadlines are measured in: std::chrono::steady_clock::now,
// unless a test set another (one that a RetryWait of its own moves on); null gives it back.
using HttpClock = Deadline (*)();
void set_http_clock(HttpClock clock);

// The time now, by the clock that deadlines are measured in.
Deadline http_now();

// The whole milliseconds left before deadline (0 when it has passed).
long milliseconds_left(Deadline deadline);

// Waits wait, with the RetryWait in force.
void wait_to_retry(std::chrono::milliseconds wait);

// What response asked to be waited, in milliseconds, before the request is made again
// (Retry-After as a count of seconds; a day at most, which no deadline reaches, for any
// longer count); -1 when it asked nothing that is a count of seconds.
long long retry_after_ms(const HttpResponse &response);

// The waits of one client between its attempts. Not safe for two threads at once.
class Backoff {
  public:
    Backoff();

    // The wait before retry number retry (from 0): the asked_ms that Retry-After asked
    // (-1: none), else anywhere from nothing to a ceiling that doubles from 50 ms at each
    // retry up to 2 s, so that clients that failed together do not come back together.
    std::chrono::milliseconds wait(int retry, long long asked_ms);

  private:
    std::minstd_rand random_;
};

} // namespace bfile

#endif // BFILE_STORE_HTTP_RETRIES_H
