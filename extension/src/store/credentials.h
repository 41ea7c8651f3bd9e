// credentials.h - where a registered store's credentials come from: the environment, keys
// given through the C interface, or a host's callback. A kind decides what it asks of them.
#ifndef BFILE_STORE_CREDENTIALS_H
#define BFILE_STORE_CREDENTIALS_H

#include "store/answer.h"
#include "sys/http_session.h"

namespace bfile {

class CredentialSource {
  public:
    virtual ~CredentialSource() = default;
    // Gives Found with *credentials; refresh is true when the server said that the last
    // ones expired. Any other answer (Denied, with why) sends no request.
    virtual Answer credentials(bool refresh, Credentials *credentials) = 0;
    // How BFILE_POLICY names the source: "environment", "inline" or "callback".
    virtual const char *kind() const = 0;
};

} // namespace bfile

#endif // BFILE_STORE_CREDENTIALS_H
