// callback_credentials.h - the keys of a registered store, asked of a host's
// callback (sqlite3_bfile_store_credentials).
#ifndef BFILE_CAPI_CALLBACK_CREDENTIALS_H
#define BFILE_CAPI_CALLBACK_CREDENTIALS_H

#include "capi/api.h"
#include "store/credentials.h"

#include <memory>

namespace bfile::api {

// A source that asks callback (with arg) at its first use and again when refresh is asked,
// keeping what it gave in between when that is a key with its secret or a token (the kind
// of the store judges which it needs); a callback that fails is Denied; destroy (if not null) gets
// arg when the source goes. Throws std::bad_alloc (after calling destroy).
std::shared_ptr<CredentialSource> callback_credentials(CredentialCallback callback, void *arg,
                                                       void (*destroy)(void *));

} // namespace bfile::api

#endif // BFILE_CAPI_CALLBACK_CREDENTIALS_H
