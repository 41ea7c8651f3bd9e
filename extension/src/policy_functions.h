// policy_functions.h - the SQL functions that lock a connection's policy and show it:
// BFILE_LOCK_ROOTS, BFILE_LOCK_MAPPINGS and BFILE_POLICY (registered from the table of
// sql_functions.cpp).
#ifndef BFILE_POLICY_FUNCTIONS_H
#define BFILE_POLICY_FUNCTIONS_H

#include <sqlite3.h>

namespace bfile {

// BFILE_LOCK_ROOTS(root [, root ...]): locks or narrows the connection's roots; NULL.
void bfile_lock_roots(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// BFILE_LOCK_MAPPINGS(): refuses every later mapping of an alias on the connection; NULL.
void bfile_lock_mappings(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// BFILE_POLICY(): the policy in force on the connection, as JSON text (policy.h).
void bfile_policy(sqlite3_context *ctx, int argc, sqlite3_value **argv);

} // namespace bfile

#endif // BFILE_POLICY_FUNCTIONS_H
