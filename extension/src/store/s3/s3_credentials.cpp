// s3_credentials.cpp - the S3 store's own sources of keys (see s3_credentials.h).
#include "store/s3/s3_credentials.h"

#include <cstdlib>
#include <utility>

namespace bfile {

namespace {

// Both sources here fill the caller's Credentials and ignore the refresh flag: one reads the
// process environment at each call, the other copies keys held since its construction. The factory
// functions at the end hand them out behind the shared CredentialSource pointer that an S3Endpoint
// keeps.
class EnvironmentCredentials final : public CredentialSource {
  public:
    Answer credentials(bool /*refresh*/, Credentials *credentials) override {
        const char *key_id = std::getenv("AWS_ACCESS_KEY_ID");
        const char *secret = std::getenv("AWS_SECRET_ACCESS_KEY");
        const char *token = std::getenv("AWS_SESSION_TOKEN");
        // A variable set to an empty string counts as unset, and the return comes before anything
        // is written to *credentials.
        if (key_id == nullptr || *key_id == '\0' || secret == nullptr || *secret == '\0') {
            return {Outcome::Denied, "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set"};
        }
        credentials->key_id = key_id;
        credentials->secret = secret;
        // The token is optional. Assigning "" also clears one left from an earlier call, since a
        // refresh passes the same struct again.
        credentials->token = token != nullptr ? token : "";
        return {};
    }
    const char *kind() const override { return "environment"; }
};

class FixedCredentials final : public CredentialSource {
  public:
    explicit FixedCredentials(Credentials credentials) : credentials_(std::move(credentials)) {}
    Answer credentials(bool /*refresh*/, Credentials *credentials) override {
        *credentials = credentials_;
        return {};
    }
    const char *kind() const override { return "inline"; }

  private:
    const Credentials credentials_;
};

} // namespace

std::shared_ptr<CredentialSource> environment_credentials() {
    return std::make_shared<EnvironmentCredentials>();
}

std::shared_ptr<CredentialSource> fixed_credentials(Credentials credentials) {
    return std::make_shared<FixedCredentials>(std::move(credentials));
}

} // namespace bfile
