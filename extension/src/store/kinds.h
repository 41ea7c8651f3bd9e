// kinds.h - the kinds of store there are (kinds.cpp lists them), in the order they are
// asked: the last, the local kind, claims every location that no kind before it claims.
#ifndef BFILE_STORE_KINDS_H
#define BFILE_STORE_KINDS_H

#include "store/store_kind.h"

#include <vector>

namespace bfile {

// Every kind, the local kind last. Safe from any thread; never destroyed.
const std::vector<const StoreKind *> &store_kinds();

} // namespace bfile

#endif // BFILE_STORE_KINDS_H
