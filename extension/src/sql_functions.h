// sql_functions.h - the SQL functions of the extension, as a table for load().
//
// Each function's user data is a std::shared_ptr<ConnectionState> on the heap
// (connection_state.h), released by release_function_state.
#ifndef BFILE_SQL_FUNCTIONS_H
#define BFILE_SQL_FUNCTIONS_H

#include "core.h"

#include <cstddef>

namespace bfile {

// The table of every SQL function with its name, argument count and flags.
const SqlFunction *sql_functions(std::size_t *count);

// The destructor of a function's user data.
void release_function_state(void *user_data);

} // namespace bfile

#endif // BFILE_SQL_FUNCTIONS_H
