// functions.h - the bodies of the SQL functions, grouped by concern, each in the file
// named beside its group; sql/registry.cpp registers them all.
//
// A body may throw std::bad_alloc: the registry registers each wrapped in the guard of
// base/guard.h, as guarded_function<body>. Each body's own file makes that wrapper
// (sql/guarded_function.h), so that the compiler inlines the body into it: a call then
// costs no more than the body.
// Every function that names a file gives NULL (or -1, 0) for NULL and for an alias that is
// not mapped; what each answer of the store means to it is in connection/call_results.h.
#ifndef BFILE_SQL_FUNCTIONS_H
#define BFILE_SQL_FUNCTIONS_H

#include <sqlite3.h>

namespace bfile {

// The body of an SQL function.
using SqlFunctionBody = void (*)(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// Body, wrapped so that no exception reaches SQLite; made in Body's own file.
template <SqlFunctionBody Body>
void guarded_function(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// value_functions.cpp: values and names; pure.
void bfile_name(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_alias(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_filename(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_version(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// mapping_functions.cpp: aliases and their directories.
void bfile_fullpath(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_create_directory(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_replace_directory(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// lookup_functions.cpp: what is known of a file without reading it.
void bfile_size(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_status(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_exists(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_mtime(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// handle_functions.cpp: bHdls and their reads.
void bfile_open(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_read(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_close(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_close_all(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// whole_file_functions.cpp: a file's content at once.
void bfile_content(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_sha256(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_mime(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// policy_functions.cpp: what the host locks.
void bfile_lock_roots(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_lock_mappings(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_writable_roots(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void bfile_policy(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// store_functions.cpp: which server serves a location of a store kind.
void bfile_register_store(sqlite3_context *ctx, int argc, sqlite3_value **argv);

} // namespace bfile

#endif // BFILE_SQL_FUNCTIONS_H
