// s3_registry.cpp - the registered object stores (see s3_registry.h).
#include "store/s3/s3_registry.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace bfile {

namespace {

// Keeps the registered object stores and picks the one that serves a location. add and
// set_credentials stamp the entry they write with the next number of one counter shared by the
// process, and serving skips entries numbered above its limit, so a caller can hold to the
// registrations of an earlier moment. mutex_ guards registrations_, and results are given as
// copies that stay usable once it is released.
std::atomic<std::uint64_t> generation{0};

// fetch_add gives the value before the addition, so the + 1 makes the first sequence 1 and keeps
// generation equal to the newest one handed out.
std::uint64_t next_sequence() {
    return generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

} // namespace

// Takes no lock itself: the caller must hold mutex_ and drop the pointer before registrations_
// grows, which may move its elements.
S3Registration *S3Registry::find(const S3Location &location) {
    for (S3Registration &registration : registrations_) {
        if (registration.location.bucket == location.bucket &&
            registration.location.prefix == location.prefix) {
            return &registration;
        }
    }
    return nullptr;
}

void S3Registry::add(const S3Location &location, std::shared_ptr<const S3Endpoint> endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    S3Registration registration{location, std::move(endpoint), next_sequence()};
    if (S3Registration *same = find(location)) {
        *same = std::move(registration);
    } else {
        registrations_.push_back(std::move(registration));
    }
}

bool S3Registry::set_credentials(const S3Location &location,
                                 std::shared_ptr<CredentialSource> source) {
    std::lock_guard<std::mutex> guard(mutex_);
    S3Registration *registration = find(location);
    if (registration == nullptr) {
        return false;
    }
    // The endpoint is shared as const, so the change goes into a copy; whoever holds the old one
    // goes on with the old credentials.
    auto endpoint = std::make_shared<S3Endpoint>(*registration->endpoint);
    endpoint->credentials = std::move(source);
    registration->endpoint = std::move(endpoint);
    registration->sequence = next_sequence();
    return true;
}

S3Registration S3Registry::serving(const S3Location &location, std::uint64_t until) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const S3Registration *best = nullptr;
    for (const S3Registration &registration : registrations_) {
        // Of the entries that hold location, the longest prefix wins: for "photos/2024/may/",
        // "photos/2024/" (12 characters) beats "photos/" (7).
        if (registration.sequence <= until &&
            s3_location_beneath(location, registration.location) &&
            (best == nullptr ||
             registration.location.prefix.size() > best->location.prefix.size())) {
            best = &registration;
        }
    }
    return best != nullptr ? *best : S3Registration();
}

std::vector<S3Registration> S3Registry::all() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<S3Registration> all = registrations_;
    std::sort(all.begin(), all.end(), [](const S3Registration &a, const S3Registration &b) {
        return a.location.text() < b.location.text();
    });
    return all;
}

std::uint64_t s3_registry_generation() {
    return generation.load(std::memory_order_acquire);
}

} // namespace bfile
