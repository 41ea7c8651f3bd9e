// web_kind.h - web folders as a kind of store (store/store_kind.h):
// "http://HOST[:PORT]/PREFIX/" and "https://..." locations, their roots, and the
// registrations of the process and of each connection.
#ifndef BFILE_STORE_WEB_WEB_KIND_H
#define BFILE_STORE_WEB_WEB_KIND_H

#include "store/store_kind.h"

namespace bfile {

// The web kind. Never destroyed.
const StoreKind &web_kind();

} // namespace bfile

#endif // BFILE_STORE_WEB_WEB_KIND_H
