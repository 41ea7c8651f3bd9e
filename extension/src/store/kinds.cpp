// kinds.cpp - the one list of the kinds of store (see kinds.h). A new kind is a folder
// beside local/ and s3/ and one line here.
#include "store/kinds.h"

#include "store/local/local_kind.h"
#include "store/s3/s3_kind.h"

namespace bfile {

const std::vector<const StoreKind *> &store_kinds() {
    static const std::vector<const StoreKind *> kinds = {
        &s3_kind(),
        &local_kind(), // last: every location that no kind above claims
    };
    return kinds;
}

} // namespace bfile
