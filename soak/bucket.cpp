// bucket.cpp - the soak's files as objects (see bucket.h).
#include "bucket.h"

#include "db.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace soak {

namespace {

bfile_test::GatewayKeys local_keys(const std::string &env_file) {
    const auto keys = bfile_test::read_gateway_keys(env_file);
    if (!keys) {
        throw std::runtime_error("no endpoint and keys in " + env_file);
    }
    // The soak talks to a gateway of its own, never to another machine.
    if (keys->endpoint.rfind("http://127.0.0.1:", 0) != 0) {
        throw std::runtime_error("the endpoint " + keys->endpoint + " is not on 127.0.0.1");
    }
    return *keys;
}

// The key of name in directory which.
std::string key(int which, const std::string &name) {
    return (which == 0 ? "a/" : "b/") + name;
}

void expect(long status, long wanted, const std::string &what) {
    if (status != wanted) {
        throw std::runtime_error(what + ": the gateway answered " + std::to_string(status));
    }
}

} // namespace

Bucket::Bucket(const std::string &env_file) : Bucket(local_keys(env_file)) {}

Bucket::Bucket(const bfile_test::GatewayKeys &keys)
    : endpoint_(keys.endpoint), name_("bfile-soak-" + std::to_string(::getpid())), client_(keys) {
    // Before any thread starts: the extension reads them each time it signs a request.
    ::setenv("AWS_ACCESS_KEY_ID", keys.key_id.c_str(), 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", keys.secret.c_str(), 1);
    ::unsetenv("AWS_SESSION_TOKEN");
    expect(client_.create_bucket(name_), 200, "making the bucket " + name_);
}

std::string Bucket::dir(int which) const {
    return "s3://" + name_ + "/" + key(which, "");
}

void Bucket::register_store(sqlite3 *db) const {
    Statement add(db, "SELECT BFILE_REGISTER_STORE(?1, ?2)");
    add.bind(1, "s3://" + name_ + "/");
    add.bind(2, "{\"endpoint\": \"" + endpoint_ + "\", \"credentials\": \"environment\"}");
    if (add.step() != SQLITE_ROW) {
        throw std::runtime_error("BFILE_REGISTER_STORE: " + add.error());
    }
}

void Bucket::put(int which, const std::string &name, const std::string &bytes) {
    expect(client_.put(name_, key(which, name), bytes), 200, "putting " + key(which, name));
}

void Bucket::remove(int which, const std::string &name) {
    expect(client_.remove(name_, key(which, name)), 204, "removing " + key(which, name));
}

} // namespace soak
