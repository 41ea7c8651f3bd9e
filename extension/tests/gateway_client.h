// gateway_client.h - a small S3 client for the tests that run against the Ceph object
// gateway of tools/ceph_gateway.sh: reads the keys it wrote and makes buckets and objects
// with requests signed by libcurl (SigV4), independent of the extension's own client.
#ifndef BFILE_GATEWAY_CLIENT_H
#define BFILE_GATEWAY_CLIENT_H

#include <cstdint>
#include <optional>
#include <string>

typedef void CURL;

namespace bfile_test {

// What tools/ceph_gateway.sh wrote to DIR/env.
struct GatewayKeys {
    std::string endpoint; // http://127.0.0.1:PORT
    std::string key_id;
    std::string secret;
};

// The keys in the env file at path; nothing when it cannot be read or lacks one.
std::optional<GatewayKeys> read_gateway_keys(const std::string &path);

// The keys of the gateway whose env file BFILE_GATEWAY_ENV names (CTest's fixture).
std::optional<GatewayKeys> fixture_gateway_keys();

class GatewayClient {
  public:
    explicit GatewayClient(GatewayKeys keys);
    ~GatewayClient();
    GatewayClient(const GatewayClient &) = delete;
    GatewayClient &operator=(const GatewayClient &) = delete;

    // Each gives the HTTP status, or 0 when no answer came. 409 to a bucket that is there.
    long create_bucket(const std::string &bucket);
    // Writes bytes to key; with as_is the path goes out unnormalised ("a/./b" stays).
    long put(const std::string &bucket, const std::string &key, const std::string &bytes,
             bool as_is = false);
    // Sets the bucket's policy, a JSON document (S3 answers 204 or 200).
    long put_policy(const std::string &bucket, const std::string &policy);
    // Deletes key (S3 answers 204 whether or not it was there).
    long remove(const std::string &bucket, const std::string &key);
    // The object's Last-Modified in seconds since the epoch, or -1.
    std::int64_t last_modified(const std::string &bucket, const std::string &key);

  private:
    long send(const std::string &method, const std::string &path, const std::string *body,
              bool as_is);

    GatewayKeys keys_;
    CURL *curl_;
};

} // namespace bfile_test

#endif // BFILE_GATEWAY_CLIENT_H
