// bucket.h - the soak's files as objects: a bucket of the S3 gateway that
// tools/ceph_gateway.sh started on 127.0.0.1, whose prefixes a/ and b/ are the two
// directories of the alias (see layout.h).
//
// The objects are put and removed with the tests' own S3 client, independent of the
// extension's; the extension reads them through the store registered on each connection,
// with the gateway's keys taken from the environment.
#ifndef SOAK_BUCKET_H
#define SOAK_BUCKET_H

#include "gateway_client.h"

#include <sqlite3.h>

#include <string>

namespace soak {

class Bucket {
  public:
    // Reads the endpoint and keys that the gateway wrote to env_file, puts the keys in the
    // environment and makes the bucket bfile-soak-PID. Refuses an endpoint other than
    // http://127.0.0.1:PORT. Throws std::runtime_error.
    explicit Bucket(const std::string &env_file);

    // s3://BUCKET/a/ (which 0) or s3://BUCKET/b/ (which 1).
    std::string dir(int which) const;
    // Registers the gateway for the bucket on db. Throws std::runtime_error.
    void register_store(sqlite3 *db) const;
    // Writes the object name of directory which, a new version when it was there, or
    // removes it. Throw std::runtime_error when the gateway refuses.
    void put(int which, const std::string &name, const std::string &bytes);
    void remove(int which, const std::string &name);

  private:
    explicit Bucket(const bfile_test::GatewayKeys &keys);

    std::string endpoint_;
    std::string name_;
    bfile_test::GatewayClient client_;
};

} // namespace soak

#endif // SOAK_BUCKET_H
