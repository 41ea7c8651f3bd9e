// kinds.cpp - the one list of the kinds of store (see kinds.h). A new kind is a folder
// beside local/, s3/ and web/ and one line here.
#include "store/kinds.h"

#include "store/local/local_kind.h"
#include "store/s3/s3_kind.h"
#include "store/web/web_kind.h"

#include <new>

namespace bfile {

// Never destroyed: a connection may still close while the process exits.
const std::vector<const StoreKind *> &store_kinds() {
    using Kinds = std::vector<const StoreKind *>;
    alignas(Kinds) static unsigned char storage[sizeof(Kinds)];
    static const Kinds *const instance = new (storage) Kinds{
        &s3_kind(),    // s3://
        &web_kind(),   // http://, https://
        &local_kind(), // last: every location that no kind above claims
    };
    return *instance;
}

} // namespace bfile
