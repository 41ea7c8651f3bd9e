// local_kind.h - directories on this machine as a kind of store (store/store_kind.h): the
// kind of every location that no other kind claims. Its roots are confine/'s own, and it
// takes no registration.
#ifndef BFILE_STORE_LOCAL_LOCAL_KIND_H
#define BFILE_STORE_LOCAL_LOCAL_KIND_H

#include "store/store_kind.h"

namespace bfile {

// The local kind. Never destroyed.
const StoreKind &local_kind();

} // namespace bfile

#endif // BFILE_STORE_LOCAL_LOCAL_KIND_H
