// guarded_function.h - the definition of guarded_function (sql/functions.h), for the files
// of the bodies alone: each instantiates it for its own bodies, where the compiler can
// inline a body into its guard. The registry sees only the declaration, and so calls
// those instantiations rather than making copies that call the body.
#ifndef BFILE_SQL_GUARDED_FUNCTION_H
#define BFILE_SQL_GUARDED_FUNCTION_H

#include "base/guard.h"
#include "sql/functions.h"

namespace bfile {

template <SqlFunctionBody Body>
void guarded_function(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    guarded_result(ctx, "BFILE", [&] { Body(ctx, argc, argv); });
}

} // namespace bfile

#endif // BFILE_SQL_GUARDED_FUNCTION_H
