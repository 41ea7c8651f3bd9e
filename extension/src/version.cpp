// version.cpp - the version of the library, as the C interface and SQL report it: both
// give the one string BFILE_VERSION, so they cannot disagree with each other or with the
// bfile.h the library was built with.
#include "version.h"

#include "core.h"

namespace bfile {

const char *api::libversion() {
    return BFILE_VERSION;
}

void bfile_version(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_text(ctx, api::libversion(), -1, SQLITE_STATIC);
}

} // namespace bfile
