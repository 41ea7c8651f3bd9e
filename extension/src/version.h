// version.h - the SQL function BFILE_VERSION(); the C call sqlite3_bfile_libversion is
// bfile::api::libversion (core.h). Both give BFILE_VERSION of bfile_version.h, which the
// build makes from the project's version.
#ifndef BFILE_VERSION_FUNCTION_H
#define BFILE_VERSION_FUNCTION_H

#include <sqlite3.h>

namespace bfile {

// BFILE_VERSION(): the version text of the library, a static string. Takes no arguments;
// pure, so it is registered SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS.
void bfile_version(sqlite3_context *ctx, int argc, sqlite3_value **argv);

} // namespace bfile

#endif // BFILE_VERSION_FUNCTION_H
