// s3_credentials.h - the S3 store's own sources of keys: the environment's AWS variables,
// and keys given once through the C interface (a host's callback is capi/'s).
#ifndef BFILE_STORE_S3_S3_CREDENTIALS_H
#define BFILE_STORE_S3_S3_CREDENTIALS_H

#include "store/credentials.h"

#include <memory>

namespace bfile {

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, read at every request.
std::shared_ptr<CredentialSource> environment_credentials();

// Keys given once (through the C interface).
std::shared_ptr<CredentialSource> fixed_credentials(Credentials credentials);

} // namespace bfile

#endif // BFILE_STORE_S3_S3_CREDENTIALS_H
