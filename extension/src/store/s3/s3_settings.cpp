// s3_settings.cpp - the settings of an S3 store's registration (see s3_settings.h).
#include "store/s3/s3_settings.h"

#include "store/kind_settings.h"
#include "store/s3/s3_credentials.h"
#include "store/s3/s3_location.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

namespace bfile {

namespace {

// What the members say, before they are checked together.
struct Given {
    Credentials keys;
    // Set as soon as one of the key members appears, even with an empty value, so settle can tell
    // absent keys from incomplete ones.
    bool has_keys = false;
    std::string credentials; // "" when not given
};

// Tells whether text is "http://host[:port]" or "https://host[:port]": a host of letters,
// digits, '.' and '-', a port from 1 to 65535, nothing after it but an optional '/'.
bool endpoint_ok(std::string *text) {
    std::string &url = *text;
    if (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    std::size_t start = 0;
    if (url.compare(0, 7, "http://") == 0) {
        start = 7;
    } else if (url.compare(0, 8, "https://") == 0) {
        start = 8;
    } else {
        return false;
    }
    std::size_t end = url.find(':', start);
    const std::size_t host_end = end == std::string::npos ? url.size() : end;
    if (host_end == start || host_end - start > 253) {
        return false;
    }
    // Also refuses a path, a query or a user part, as '/', '?' and '@' are not among the accepted
    // characters.
    for (std::size_t i = start; i < host_end; ++i) {
        const char c = url[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-')) {
            return false;
        }
    }
    if (end == std::string::npos) {
        return true;
    }
    // Refuses a colon with no port after it. The limit of five digits keeps the sum below at 99999
    // or less, so it cannot overflow before the range is checked.
    if (end + 1 == url.size() || url.size() - end - 1 > 5) {
        return false;
    }
    long port = 0;
    for (std::size_t i = end + 1; i < url.size(); ++i) {
        if (url[i] < '0' || url[i] > '9') {
            return false;
        }
        port = port * 10 + (url[i] - '0');
    }
    return port >= 1 && port <= 65535;
}

bool region_ok(const std::string &region) {
    if (region.empty() || region.size() > 63) {
        return false;
    }
    return std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The keys that read_s3_settings refuses when secrets are not taken. A new secret setting must be
// added here as well as to kKnown, or it would be accepted where secrets are not.
bool is_secret(const std::string &key) {
    return key == "access_key_id" || key == "secret_access_key" || key == "session_token";
}

// Takes "addressing" (one of two words) or a number of a range ("connect_timeout_ms",
// "request_timeout_ms", "max_list_entries", "max_object_size", "retries") into *endpoint;
// false with *error when it is not.
bool take_choice(const SettingsMember &member, S3Endpoint *endpoint, std::string *error) {
    const std::string &key = member.key;
    if (key == "addressing") {
        if (member.type != "text" || (member.text != "path" && member.text != "virtual")) {
            *error = must_be(key, "\"path\" or \"virtual\"");
            return false;
        }
        endpoint->virtual_addressing = member.text == "virtual";
        return true;
    }
    if (key == "connect_timeout_ms") {
        return integer_member(member, 1, 600000, &endpoint->connect_timeout_ms, error);
    }
    if (key == "request_timeout_ms") {
        return integer_member(member, 1, 600000, &endpoint->request_timeout_ms, error);
    }
    if (key == "max_list_entries") {
        return integer_member(member, 1, 100000000, &endpoint->max_list_entries, error);
    }
    if (key == "max_object_size") {
        return integer_member(member, 1, kLargestObjectBytes, &endpoint->max_object_size, error);
    }
    // Only "retries" is left here, because take_member sends just six keys to this method; another
    // key sent here without a branch of its own would be read as the retry count. The value is
    // narrowed to int only after the range check.
    long retries = 0;
    if (!integer_member(member, 0, 10, &retries, error)) {
        return false;
    }
    endpoint->retries = static_cast<int>(retries);
    return true;
}

// Takes one member into *endpoint or *given.
bool take_member(const SettingsMember &member, S3Endpoint *endpoint, Given *given,
                 std::string *error) {
    const std::string &key = member.key;
    if (key == "addressing" || key == "connect_timeout_ms" || key == "request_timeout_ms" ||
        key == "max_list_entries" || key == "max_object_size" || key == "retries") {
        return take_choice(member, endpoint, error);
    }
    if (key == "endpoint") {
        // Assigns the text first and checks it in place, so that the trimming done by endpoint_ok
        // lands in the endpoint. A member that is not text is refused before the assignment.
        if (member.type != "text" || !endpoint_ok(&(endpoint->endpoint = member.text))) {
            *error = must_be(key, "http://host[:port] or https://host[:port]");
            return false;
        }
        return true;
    }
    if (key == "region") {
        if (member.type != "text" || !region_ok(member.text)) {
            *error = must_be(key, "a region name of lower-case letters, digits and '-'");
            return false;
        }
        endpoint->region = member.text;
        return true;
    }
    if (key == "credentials") {
        if (member.type != "text" || (member.text != "environment" && member.text != "none")) {
            *error = must_be(key, "\"environment\" or \"none\"");
            return false;
        }
        given->credentials = member.text;
        return true;
    }
    // Whatever no branch above has handled is taken as a key, and the last arm below takes the
    // rest as the session token. A setting added to kKnown therefore needs its own branch above
    // this line.
    given->has_keys = true;
    std::string *field = key == "access_key_id"       ? &given->keys.key_id
                         : key == "secret_access_key" ? &given->keys.secret
                                                      : &given->keys.token;
    return text_member(member, field, error);
}

// Checks the members together and chooses the credentials.
bool settle(S3Endpoint *endpoint, Given *given, std::string *error) {
    // These checks wait until the members are all taken, since they may come in any order.
    if (endpoint->endpoint.empty()) {
        *error = "the setting 'endpoint' is required";
        return false;
    }
    if (given->has_keys) {
        // Even "none" conflicts with keys: the text is non-empty whenever the setting was
        // accepted.
        if (!given->credentials.empty()) {
            *error = "the setting 'credentials' cannot be given with keys";
            return false;
        }
        // A session token alone ends here too, as it sets has_keys but leaves both of these empty;
        // so does an empty string given for either key.
        if (given->keys.key_id.empty() || given->keys.secret.empty()) {
            *error = "the settings 'access_key_id' and 'secret_access_key' go together";
            return false;
        }
        endpoint->credentials = fixed_credentials(std::move(given->keys));
    } else if (given->credentials != "none") {
        // Reached for "environment" and also when neither 'credentials' nor keys were given. With
        // "none" nothing is assigned.
        endpoint->credentials = environment_credentials();
    }
    return true;
}

} // namespace

// Works in passes: split the text into members, refuse secrets, take each member, then settle them
// together. *endpoint is reset only after the first two, so a failure there leaves it untouched,
// while a later failure can leave it partly filled.
bool read_s3_settings(std::string_view settings, bool take_secrets, S3Endpoint *endpoint,
                      std::string *error) {
    std::vector<SettingsMember> members;
    if (!read_settings_members(settings, &members, error)) {
        return false;
    }
    static const std::set<std::string> kKnown = {
        "endpoint",           "region",        "addressing",       "connect_timeout_ms",
        "request_timeout_ms", "retries",       "credentials",      "access_key_id",
        "secret_access_key",  "session_token", "max_list_entries", "max_object_size"};
    // A pass of its own, before any value is taken, so a secret is refused wherever it stands and
    // its message comes ahead of complaints about other members.
    for (const SettingsMember &member : members) {
        if (!take_secrets && is_secret(member.key)) {
            *error = "secrets are not taken in SQL; use \"credentials\": \"environment\" or the C "
                     "interface";
            return false;
        }
    }
    Given given;
    *endpoint = S3Endpoint();
    const auto take = [&](const SettingsMember &member) {
        return take_member(member, endpoint, &given, error);
    };
    // settle runs only when the members were all accepted, so it never judges a half-read set.
    return take_settings_members(members, kKnown, take, error) && settle(endpoint, &given, error);
}

bool register_s3_store(S3Registry &registry, std::string_view location, std::string_view settings,
                       bool take_secrets, std::string *error) {
    S3Location parsed;
    if (const char *problem = parse_s3_location(location, &parsed)) {
        *error = problem;
        return false;
    }
    // Filled in privately and handed to the registry only once the settings are read, so a failure
    // leaves the earlier registration of the location in place.
    auto endpoint = std::make_shared<S3Endpoint>();
    if (!read_s3_settings(settings, take_secrets, endpoint.get(), error)) {
        return false;
    }
    registry.add(parsed, std::move(endpoint));
    return true;
}

} // namespace bfile
