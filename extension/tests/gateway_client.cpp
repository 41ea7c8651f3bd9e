// gateway_client.cpp - a small S3 client for the gateway tests (see gateway_client.h).
#include "gateway_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace bfile_test {

namespace {

// Percent-encodes every byte of key but the unreserved ones and '/', as SigV4 signs it.
std::string encoded(const std::string &key) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte of 0x80 or more held in a signed char would give a
    // negative index into kHex and an invalid argument to isalnum.
    for (const unsigned char c : key) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            // High four bits first, then the low four: a space (0x20) becomes "%20".
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

// Without a write callback libcurl would print response bodies to stdout. The full size must be
// returned, since libcurl takes any other count as a write error and fails the transfer.
std::size_t discard(char *, std::size_t size, std::size_t count, void *) {
    return size * count;
}

} // namespace

std::optional<GatewayKeys> read_gateway_keys(const std::string &path) {
    std::ifstream in(path);
    GatewayKeys keys;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        // Only the first '=' splits the line, so a value may itself contain '='. If a name occurs
        // twice, the later line wins.
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        if (name == "BFILE_GATEWAY_ENDPOINT") {
            keys.endpoint = value;
        } else if (name == "AWS_ACCESS_KEY_ID") {
            keys.key_id = value;
        } else if (name == "AWS_SECRET_ACCESS_KEY") {
            keys.secret = value;
        }
    }
    // This also covers a file that could not be opened: the loop never runs and all three fields
    // stay empty.
    if (keys.endpoint.empty() || keys.key_id.empty() || keys.secret.empty()) {
        return std::nullopt;
    }
    return keys;
}

std::optional<GatewayKeys> fixture_gateway_keys() {
    const char *path = std::getenv("BFILE_GATEWAY_ENV");
    return path != nullptr ? read_gateway_keys(path) : std::nullopt;
}

GatewayClient::GatewayClient(GatewayKeys keys) : keys_(std::move(keys)), curl_(curl_easy_init()) {}

GatewayClient::~GatewayClient() {
    curl_easy_cleanup(curl_);
}

long GatewayClient::create_bucket(const std::string &bucket) {
    // An empty body, not a null one: send() takes null to mean a request without a body and would
    // set CURLOPT_NOBODY on this PUT.
    const std::string none;
    return send("PUT", "/" + bucket, &none, false);
}

long GatewayClient::put(const std::string &bucket, const std::string &key, const std::string &bytes,
                        bool as_is) {
    return send("PUT", "/" + bucket + "/" + encoded(key), &bytes, as_is);
}

long GatewayClient::put_policy(const std::string &bucket, const std::string &policy) {
    // "policy=": libcurl's SigV4 signs a query key without '=' as the gateway does not.
    return send("PUT", "/" + bucket + "?policy=", &policy, false);
}

long GatewayClient::remove(const std::string &bucket, const std::string &key) {
    return send("DELETE", "/" + bucket + "/" + encoded(key), nullptr, false);
}

std::int64_t GatewayClient::last_modified(const std::string &bucket, const std::string &key) {
    if (send("HEAD", "/" + bucket + "/" + encoded(key), nullptr, false) != 200) {
        return -1;
    }
    // The time is read from the handle's last transfer, so this must come before another send()
    // resets it. It stays -1 if the answer carried no usable date.
    curl_off_t time = -1;
    curl_easy_getinfo(curl_, CURLINFO_FILETIME_T, &time);
    return time;
}

long GatewayClient::send(const std::string &method, const std::string &path,
                         const std::string *body, bool as_is) {
    const std::string url = keys_.endpoint + path;
    const std::string user = keys_.key_id + ":" + keys_.secret;
    // Clears the previous request's options, such as CURLOPT_NOBODY after a HEAD, but keeps open
    // connections for reuse.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROXY, ""); // the gateway is local: no proxy between
    curl_easy_setopt(curl_, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(curl_, CURLOPT_USERPWD, user.c_str());
    curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, as_is ? 1L : 0L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    // Replaces only the method word; the branch below decides how libcurl treats the bodies.
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The gateway wants the header, which libcurl 7.88 does not add; with it present libcurl
    // signs its value in place of the body's hash.
    curl_slist *headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    if (body == nullptr) {
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl_, CURLOPT_FILETIME, 1L);
    } else {
        // libcurl keeps this pointer without copying, so body must outlive the transfer. The
        // explicit size lets bytes containing NUL go out whole.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    long http_code = 0;
    // An HTTP error such as 403 still counts as CURLE_OK here, so its status is returned; 0 is
    // left for transfers that failed.
    if (curl_easy_perform(curl_) == CURLE_OK) {
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &http_code);
    }
    // The handle refers to this list during the transfer, so it is freed only afterwards.
    curl_slist_free_all(headers);
    return http_code;
}

} // namespace bfile_test
