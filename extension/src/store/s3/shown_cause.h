// shown_cause.h - what of an object store's answer an error may show, so that a hostile
// server cannot make an error carry the text it likes, nor one carry a credential back.
//
// A server's error code is shown only when it is one of S3's documented codes, which hold
// nothing of the request; its free text (the Message of the error body) is never shown.
// And no cause leaves the client holding eight bytes in a row of a key id, a secret or a
// session token: a server sees the key id and the token, and could echo them anywhere.
#ifndef BFILE_STORE_S3_SHOWN_CAUSE_H
#define BFILE_STORE_S3_SHOWN_CAUSE_H

#include "sys/http_session.h"

#include <cstddef>
#include <string_view>

namespace bfile {

// The fewest bytes in a row of a credential that a cause may not hold.
constexpr std::size_t kCredentialRun = 8;

// Whether code (from an S3 error body) is one of S3's documented error codes.
bool documented_error_code(std::string_view code);

// Whether text holds kCredentialRun bytes in a row of credentials' key id, secret or
// session token.
bool holds_credential(std::string_view text, const Credentials &credentials);

} // namespace bfile

#endif // BFILE_STORE_S3_SHOWN_CAUSE_H
