// retries.cpp - deadlines, back-off and Retry-After (see retries.h).
#include "store/http/retries.h"

#include "store/http/header_values.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace bfile {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{2000};
constexpr int kLongestBackoffShift = 6;         // 50 ms << 6 is past the longest already
constexpr long long kLongestRetryAfter = 86400; // seconds: past any request's timeout

void sleep_for(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
}

Deadline steady_now() {
    return std::chrono::steady_clock::now();
}

std::atomic<RetryWait> retry_wait{sleep_for};
std::atomic<HttpClock> http_clock{steady_now};

std::minstd_rand::result_type random_seed() {
    try {
        return std::random_device()();
    } catch (...) {
        // No source of entropy: the jitter needs none, only that clients differ.
        return static_cast<std::minstd_rand::result_type>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

} // namespace

void set_http_retry_wait(RetryWait wait) {
    retry_wait.store(wait != nullptr ? wait : sleep_for);
}

void set_http_clock(HttpClock clock) {
    http_clock.store(clock != nullptr ? clock : steady_now);
}

Deadline http_now() {
    return http_clock.load()();
}

long milliseconds_left(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - http_now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

void wait_to_retry(std::chrono::milliseconds wait) {
    retry_wait.load()(wait);
}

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

Backoff::Backoff() : random_(random_seed()) {}

std::chrono::milliseconds Backoff::wait(int retry, long long asked_ms) {
    if (asked_ms >= 0) {
        return std::chrono::milliseconds(asked_ms);
    }
    // Full jitter: anywhere from nothing to the doubled ceiling.
    const long long ceiling = std::min<long long>(
        kLongestBackoff.count(), kFirstBackoff.count() << std::min(retry, kLongestBackoffShift));
    std::uniform_int_distribution<long long> spread(0, ceiling);
    return std::chrono::milliseconds(spread(random_));
}

} // namespace bfile
