// s3_location.cpp - the rules for "s3://BUCKET/PREFIX/" locations, the mapping between
// file names and object keys, and the percent-encoding of keys.
#include "store/s3/s3_location.h"

#include "base/names.h"

#include <algorithm>

namespace bfile {

namespace {

constexpr std::size_t kMinBucketBytes = 3;
constexpr std::size_t kMaxBucketBytes = 63;

// Calls visit on each part of text between separators (an empty text is one empty part);
// gives false as soon as visit does.
template <typename Visit> bool all_parts(std::string_view text, char separator, Visit visit) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        const std::size_t length = end == std::string_view::npos ? end : end - start;
        if (!visit(text.substr(start, length))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// A component that names no place of its own, or its parent: never part of a key.
bool is_dot_or_empty(std::string_view component) {
    return component.empty() || component == "." || component == "..";
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c);
}

bool is_bucket_char(char c) {
    return is_lower_alnum(c) || c == '.' || c == '-';
}

// Four dot-separated runs of digits: S3 keeps such names from buckets.
bool looks_like_ip_address(std::string_view bucket) {
    int groups = 0;
    const bool all_digits = all_parts(bucket, '.', [&groups](std::string_view group) {
        ++groups;
        return !group.empty() && std::all_of(group.begin(), group.end(), is_digit);
    });
    return all_digits && groups == 4;
}

const char *bucket_problem(std::string_view bucket) {
    if (bucket.size() < kMinBucketBytes || bucket.size() > kMaxBucketBytes) {
        return "the bucket name must be 3 to 63 characters long";
    }
    if (!std::all_of(bucket.begin(), bucket.end(), is_bucket_char)) {
        return "the bucket name must hold only lower-case letters, digits, '.' and '-'";
    }
    if (!is_lower_alnum(bucket.front()) || !is_lower_alnum(bucket.back())) {
        return "the bucket name must start and end with a letter or a digit";
    }
    if (bucket.find("..") != std::string_view::npos) {
        return "the bucket name must not hold two adjacent dots";
    }
    if (looks_like_ip_address(bucket)) {
        return "the bucket name must not be an IP address";
    }
    return nullptr;
}

// "%2e" or "%2E": a dot to any server that decodes keys before it reads them as paths.
bool has_encoded_dot(std::string_view component) {
    for (std::size_t at = component.find('%'); at != std::string_view::npos;
         at = component.find('%', at + 1)) {
        const std::string_view rest = component.substr(at);
        if (rest.size() >= 3 && rest[1] == '2' && (rest[2] == 'e' || rest[2] == 'E')) {
            return true;
        }
    }
    return false;
}

// The prefix as it follows the bucket's '/', its final '/' optional.
const char *prefix_problem(std::string_view prefix) {
    if (prefix.find('\0') != std::string_view::npos) {
        return "the prefix must not hold a NUL byte";
    }
    if (prefix.empty()) {
        return nullptr;
    }
    if (prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    // With its final '/', the prefix must leave a key at least one byte of its own.
    if (prefix.size() + 1 >= kMaxObjectKeyBytes) {
        return "the prefix must be shorter than 1,023 bytes";
    }
    if (!all_parts(prefix, '/', [](std::string_view c) { return !is_dot_or_empty(c); })) {
        return "the prefix must not hold '.', '..' or empty components";
    }
    if (!all_parts(prefix, '/', [](std::string_view c) { return !has_encoded_dot(c); })) {
        return "the prefix must not hold a percent-encoded dot ('%2e')";
    }
    return nullptr;
}

} // namespace

std::string S3Location::text() const {
    std::string text;
    text.reserve(kS3Scheme.size() + bucket.size() + 1 + prefix.size());
    text.append(kS3Scheme).append(bucket).append(1, '/').append(prefix);
    return text;
}

bool is_s3_location(std::string_view dir) {
    return dir.substr(0, kS3Scheme.size()) == kS3Scheme;
}

const char *parse_s3_location(std::string_view dir, S3Location *location) {
    if (!is_s3_location(dir)) {
        return "an object-store location must start with 's3://'";
    }
    const std::string_view rest = dir.substr(kS3Scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view bucket = rest.substr(0, slash);
    const std::string_view prefix =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (const char *problem = bucket_problem(bucket)) {
        return problem;
    }
    if (const char *problem = prefix_problem(prefix)) {
        return problem;
    }
    location->bucket.assign(bucket);
    location->prefix.assign(prefix);
    if (!prefix.empty() && prefix.back() != '/') {
        location->prefix.push_back('/');
    }
    return nullptr;
}

bool s3_location_beneath(const S3Location &location, const S3Location &root) {
    // Every non-empty prefix ends with '/', so a match of the text is a match of components.
    return location.bucket == root.bucket &&
           location.prefix.compare(0, root.prefix.size(), root.prefix) == 0;
}

bool object_key(const S3Location &location, std::string_view name, std::string *key) {
    std::string mapped = location.prefix;
    bool has_component = false;
    const bool no_parent = all_parts(name, '/', [&](std::string_view component) {
        if (component == "..") {
            return false;
        }
        if (!component.empty() && component != ".") {
            if (has_component) {
                mapped.push_back('/');
            }
            mapped.append(component);
            has_component = true;
        }
        return true;
    });
    // A name of "." components alone is the location itself, no object.
    if (!no_parent || !has_component || mapped.size() > kMaxObjectKeyBytes) {
        return false;
    }
    *key = std::move(mapped);
    return true;
}

bool object_name(const S3Location &location, std::string_view key, std::string *name) {
    const std::string_view prefix = location.prefix;
    if (key.size() > kMaxObjectKeyBytes || key.substr(0, prefix.size()) != prefix) {
        return false;
    }
    // With no component dropped, the name maps back to exactly this key.
    const std::string_view rest = key.substr(prefix.size());
    if (file_name_problem(rest) != nullptr ||
        !all_parts(rest, '/', [](std::string_view c) { return !is_dot_or_empty(c); })) {
        return false;
    }
    name->assign(rest);
    return true;
}

} // namespace bfile
