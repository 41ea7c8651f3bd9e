// toolkit_functions.h - the SQL functions that check, read whole, hash and type the file
// of a BFILE value (BFILE_STATUS, BFILE_EXISTS, BFILE_MTIME, BFILE_CONTENT, BFILE_SHA256,
// BFILE_MIME), take a value apart (BFILE_ALIAS, BFILE_FILENAME), and close every bHdl
// (BFILE_CLOSE_ALL), as a table for load() beside that of sql_functions.h.
//
// Each function's user data is, as there, a std::shared_ptr<ConnectionState> on the heap,
// released by release_function_state.
#ifndef BFILE_TOOLKIT_FUNCTIONS_H
#define BFILE_TOOLKIT_FUNCTIONS_H

#include "core.h"

#include <cstddef>

namespace bfile {

// The table of these functions with their names, argument counts and flags.
const SqlFunction *toolkit_functions(std::size_t *count);

} // namespace bfile

#endif // BFILE_TOOLKIT_FUNCTIONS_H
