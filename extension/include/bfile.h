/*
** bfile.h - the C interface of the BFILE extension for SQLite.
**
** A BFILE value, stored in a column declared BFILE, names a directory alias and a file
** name. The alias is mapped to a directory in the table BFILE_DIRECTORY of the
** connection's main database (see the SQL functions BFILE_CREATE_DIRECTORY and
** BFILE_REPLACE_DIRECTORY). The calls below read the referenced file, read-only.
**
** Every call but sqlite3_bfile_libversion, sqlite3_bfile_errmsg and
** sqlite3_bfile_allow_in_schema gives SQLITE_OK (0) or SQLITE_ERROR (1).
** Arguments are checked first, so a bad argument gives SQLITE_ERROR even together with a
** null handle. Out-values are written whenever their pointer is not null, also when the
** call gives SQLITE_ERROR.
** A null handle (the handle of an SQL NULL) behaves as an empty file. A "missing file"
** below is a handle whose alias was not mapped when the handle was made, or whose file is
** not there as a regular file (a directory, a FIFO, a device, a file on a pseudo file
** system such as /proc, and a name that would lead outside the directory count as
** missing). Out of memory, a call gives SQLITE_NOMEM. After a call on a handle that gave
** SQLITE_ERROR, sqlite3_bfile_errmsg tells why.
**
** Files are opened read-only beneath the alias's directory: see extension/README.md for
** the stored value, the file-name rules, symbolic links and the SQL functions.
**
** A handle belongs to the caller from sqlite3_column_bfile until sqlite3_bfile_final.
** It may outlive the statement and even the connection it came from: the alias is
** resolved once, when the handle is made. One handle must not be used by two threads
** at once; different handles may be used freely from different threads.
**
** The header is usable from C and C++.
*/
#ifndef BFILE_H
#define BFILE_H

#include <sqlite3.h>

/*
** The version of the extension this header belongs to:
**   BFILE_VERSION         the text "MAJOR.MINOR.PATCH", such as "1.1.0";
**   BFILE_VERSION_NUMBER  the same as one integer, MAJOR * 1000000 + MINOR * 1000 + PATCH
**                         (1001000 for "1.1.0"), for tests such as
**                         #if BFILE_VERSION_NUMBER >= 1001000.
** Both come from bfile_version.h, which the build makes and installs beside this header.
** sqlite3_bfile_libversion() and the SQL function BFILE_VERSION() give the version of the
** library actually in use, which may differ from the header a program was compiled with.
*/
#include "bfile_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle on one referenced file. */
typedef struct sqlite3_bfile sqlite3_bfile;

/*
** Makes a handle for column iCol of the current row of pStmt.
**   pStmt    the statement, stepped to a row.
**   iCol     the column, 0 to sqlite3_column_count(pStmt) - 1.
**   ppBfile  receives the new handle; null when the column is SQL NULL.
** Gives SQLITE_ERROR for a null pStmt or ppBfile, a column out of range or a statement
** with no current row, a value that is not a BFILE, and a stored BFILE whose file name
** breaks the rules (absolute, empty, with a ".." component); *ppBfile is then null. The
** alias is resolved now, through BFILE_DIRECTORY of the statement's connection (the
** extension need not be loaded into it); an alias that is not mapped, or a
** BFILE_DIRECTORY that cannot be read, gives a handle that behaves as a missing file.
** The caller releases the handle with sqlite3_bfile_final.
*/
int sqlite3_column_bfile(sqlite3_stmt *pStmt, int iCol, sqlite3_bfile **ppBfile);

/*
** Tells whether the referenced file exists as a regular file.
**   pExists  receives 1 or 0 (0 for a null handle; 1 while the handle has the file open,
**            even if it was removed since).
** Gives SQLITE_ERROR for a null pExists and (with 0) when the file cannot be looked up
** for another reason than not being there (an I/O error, no descriptors left); else
** SQLITE_OK.
*/
int sqlite3_bfile_file_exists(sqlite3_bfile *pBfile, int *pExists);

/*
** Opens the referenced file for reading. Gives SQLITE_OK, also for a missing file and a
** null handle; sqlite3_bfile_is_open tells whether the file is open. Opening an open
** handle again does nothing.
*/
int sqlite3_bfile_open(sqlite3_bfile *pBfile);

/*
** Tells whether the handle has its file open.
**   pIsOpen  receives 1 or 0.
** Gives SQLITE_ERROR for a null pIsOpen and for a missing file (with 0); SQLITE_OK
** otherwise (with 0 for a null handle).
*/
int sqlite3_bfile_is_open(sqlite3_bfile *pBfile, int *pIsOpen);

/*
** Gives the size of the referenced file in bytes (of the open file, when it is open).
**   pSize  receives the size.
** Gives SQLITE_ERROR for a null pSize and for a missing file (with 0); SQLITE_OK
** otherwise (with 0 for a null handle).
*/
int sqlite3_bfile_size(sqlite3_bfile *pBfile, sqlite3_int64 *pSize);

/*
** Reads up to nWanted bytes of the open file, starting at byte iOffset.
**   pBuf     where the bytes go: room for nWanted bytes.
**   nWanted  the most bytes to read, at least 1.
**   iOffset  where to start, 0 to the size of the file.
**   pnRead   receives the number of bytes read: 0 at the end of the file.
** Gives SQLITE_ERROR (with 0) for a null pBuf or pnRead, nWanted below 1, an offset below
** 0 or past the end, a missing file or a file that is not open, and a failed read;
** SQLITE_OK otherwise, with 0 at the end of the file. A null handle reads as an empty
** file: 0 at offset 0, SQLITE_ERROR beyond.
**
** Reads below 64 KiB are served from a read-ahead buffer of the handle (64 KiB, refilled
** at the offset asked for when a read does not lie inside it); larger reads go straight
** to the file. When the file changes while it is open, bytes read ahead before the change
** may still be served; all other bytes are what the open file holds at the time of the
** read. Whether an offset is past the end is checked only when a read gives nothing.
*/
int sqlite3_bfile_read(sqlite3_bfile *pBfile, void *pBuf, int nWanted, sqlite3_int64 iOffset,
                       int *pnRead);

/*
** Closes the file of the handle; the handle stays valid and may be opened again.
** Gives SQLITE_OK, also for a handle that is not open and a null handle.
*/
int sqlite3_bfile_close(sqlite3_bfile *pBfile);

/*
** Closes the file if it is open and releases the handle, which must not be used again.
** Gives SQLITE_OK, also for a null handle.
*/
int sqlite3_bfile_final(sqlite3_bfile *pBfile);

/*
** Gives why the last call on pBfile (sqlite3_bfile_file_exists, _open, _is_open, _size,
** _read or _close) failed, or null when it succeeded; the text names the call and the file
** as 'ALIAS/name', such as "sqlite3_bfile_size: cannot look up 'IMG/Kavo.jpg': No such
** file or directory", or the argument refused ("sqlite3_bfile_read: pBuf is null"). It
** tells apart a file that is not open, a read past the end, a missing file, one that may
** not be read, a directory that cannot be reached, and any other failure of the system or
** the store with its own words. After SQLITE_NOMEM it is "out of memory".
** A null handle keeps nothing: for it the text says that the handle is null.
** The handle owns the text: it stays valid until the next call on the handle or
** sqlite3_bfile_final; the caller must neither change nor free it. Changes nothing.
*/
const char *sqlite3_bfile_errmsg(sqlite3_bfile *pBfile);

/*
** Locks the roots beneath which every file that the extension touches on db must lie:
** sizes, existence, opens, reads and listings, through the C calls and the SQL functions
** alike. With db null the lock holds for every connection of the process, present and
** future, together with each connection's own: a connection's roots are then opened
** beneath the process's roots (one outside them is locked, but holds nothing), and a
** directory must be reached by the roots of both as the same directory.
**   db      the connection (the extension need not be loaded into it), or null.
**   nRoot   the number of roots, at least 1.
**   azRoot  the roots: paths of existing directories, relative ones taken against the
**           current directory now. Each is opened now and kept open, so renaming it or
**           putting a symbolic link in its place later never widens the lock.
** The first lock sets the roots; a later one may only narrow them: every new root must
** lie beneath a current one (checked by the kernel from the current root's descriptor).
** Nothing unlocks, short of closing the connection (or ending the process). An alias
** whose directory lies outside the roots then gives an error: sqlite3_column_bfile gives
** SQLITE_ERROR and a null handle, the SQL functions raise "<FUNCTION>: the directory of
** alias '<alias>' is outside the locked roots", and BFILE_CREATE_DIRECTORY and
** BFILE_REPLACE_DIRECTORY refuse such a directory. Handles and bHdls made before the lock
** keep the directory they had.
** Gives SQLITE_OK, or SQLITE_ERROR (nothing changed) for nRoot below 1, a null azRoot or
** root, a root that is not an existing directory or not beneath the current roots;
** SQLITE_NOMEM when memory runs out.
*/
int sqlite3_bfile_lock_roots(sqlite3 *db, int nRoot, const char *const *azRoot);

/*
** Locks the mappings of db (with db null: of every connection of the process): from then
** on BFILE_CREATE_DIRECTORY and BFILE_REPLACE_DIRECTORY raise "<FUNCTION>: mappings are
** locked on this connection". Nothing unlocks. Map the aliases, lock the mappings and the
** roots, and only then open or ATTACH a database that is not trusted.
** Gives SQLITE_OK; SQLITE_ERROR or SQLITE_NOMEM when the lock cannot be kept.
*/
int sqlite3_bfile_lock_mappings(sqlite3 *db);

/*
** Turns writing files on for db (with db null: for every connection of the process),
** beneath the roots given, or narrows the roots that writing is on beneath.
**   db      the connection (the extension need not be loaded into it), or null.
**   nRoot   how many roots azRoot holds; 0 turns writing off for good.
**   azRoot  the roots: each an existing local directory (a relative one is taken
**           against the current directory now), beneath the locked roots in force
**           (sqlite3_bfile_lock_roots) and, for a connection, beneath the process's
**           writable roots. Copied: the caller keeps them.
** Writing is off until this is called. The first call sets the writable roots; a later
** one may only narrow them: every new root must lie beneath a current one. Roots locked
** later narrow them too: a file is written only where it lies beneath both. Each root is
** kept open, as locked roots are. Writing off (no root) refuses every later call, and on
** a null db holds for every connection.
** Gives SQLITE_OK, or SQLITE_ERROR (nothing changed) for nRoot below 0, a null azRoot
** with nRoot above 0, a null root, a root that is not an existing directory or not
** beneath the locked or current writable roots, or writing turned off already;
** SQLITE_NOMEM when memory runs out.
*/
int sqlite3_bfile_writable_roots(sqlite3 *db, int nRoot, const char *const *azRoot);

/*
** Chooses the magic database that BFILE_MIME tells media types with, on db (with db null:
** on every connection of the process that has no choice of its own).
**   db     the connection (the extension need not be loaded into it), or null.
**   zPath  the database as libmagic loads it: a compiled (.mgc) or text magic file, or
**          several separated by ':'; a relative path is taken against the current
**          directory whenever a connection loads it. Copied: the caller keeps zPath.
**          Null: the system's default, what libmagic loads by itself, the file that the
**          environment variable MAGIC names, else its own (/etc/magic and
**          /usr/share/misc/magic.mgc on Debian).
** Until a choice is made, every connection reads the system's default. A connection's
** choice, the default included, beats the process's. A path is loaded now, to check it.
** A choice for db holds from its next BFILE_MIME on (a path loaded now is kept for it); a
** choice for the process is loaded by each connection without a choice of its own at its
** next BFILE_MIME, also by one that loaded another database before. Only this call
** chooses: nothing that a database file holds can.
** Safe from any thread: a choice for db takes db's mutex, as the SQL functions hold it.
** Gives SQLITE_OK; SQLITE_ERROR (nothing changed) when zPath does not load as a magic
** database, or when db's choice cannot be kept; SQLITE_NOMEM when memory runs out.
*/
int sqlite3_bfile_set_magic_database(sqlite3 *db, const char *zPath);

/*
** Lets the views and triggers of db's databases call the SQL functions that only read:
** BFILE_FULLPATH, BFILE_SIZE, BFILE_EXISTS, BFILE_MTIME, BFILE_STATUS, BFILE_CONTENT,
** BFILE_SHA256, BFILE_MIME and the table-valued BFILE_LIST (BFILE_NAME, BFILE_ALIAS,
** BFILE_FILENAME and BFILE_VERSION, which are pure, may be used anywhere already). Until
** then they are SQLITE_DIRECTONLY, and a view or trigger that calls one fails with
** "unsafe use of BFILE_STATUS()". Allowed, they are registered anew neither
** SQLITE_DIRECTONLY nor SQLITE_INNOCUOUS, so SQLite's own rule decides: with
** PRAGMA trusted_schema = OFF (or SQLITE_DBCONFIG_TRUSTED_SCHEMA 0) every schema is refused
** them again. The functions that change anything (BFILE_CREATE_DIRECTORY,
** BFILE_REPLACE_DIRECTORY, BFILE_OPEN, BFILE_READ, BFILE_CLOSE, BFILE_CLOSE_ALL, the locks,
** BFILE_REGISTER_STORE) and BFILE_POLICY stay SQLITE_DIRECTONLY. Locked roots and mappings
** hold as for any call. Nothing takes the grant back, short of closing the connection; a
** later load of the extension into db keeps it; BFILE_POLICY() shows it as
** "schema":"allowed". A connection that attaches or opens a database that is not trusted
** should not be granted this, or should set PRAGMA trusted_schema = OFF: its views and
** triggers could then read any file that db's aliases reach.
** No SQL function grants it, since a database's own CHECK constraint could call one. The
** entry point sqlite3_bfileext_schema_init loads the extension with it granted.
**   db  a connection the extension is loaded into. Call this right after the load, before
**       statements of db are stepped: SQLite registers no function anew while one runs.
** Gives SQLITE_OK (also when granted already); SQLITE_MISUSE for a null db or one the
** extension is not loaded into (a C lock alone does not load it); SQLITE_BUSY, nothing
** changed, while a statement of db is being stepped (one stepped to a row and not yet
** reset, finalized or done included); SQLITE_NOMEM when memory runs out, with nothing
** granted (should memory run out again while the functions are put back as they were,
** the functions that only read are removed from db rather than left allowed).
** Safe from any thread: it takes db's mutex, as the SQL functions hold it.
*/
int sqlite3_bfile_allow_in_schema(sqlite3 *db);

/*
** Registers the object store or the web server that serves zLocation on db (with db
** null: on every connection of the process, except those whose mappings are locked
** already), replacing what zLocation had. Only the host says where requests go: a
** database names locations, never servers, and an "s3://", "http://" or "https://"
** directory that no registration serves is 'offline' and sends no request. The longest
** registered location that a directory lies beneath serves it; a connection's own
** registration comes before the process's for the same location.
**   zLocation  "s3://BUCKET/[PREFIX/]", "http://HOST[:PORT]/[PREFIX/]" or
**              "https://HOST[:PORT]/[PREFIX/]" (the final '/' may be left out).
**   zSettings  a JSON object. For a web folder, every member optional:
**              "connect_timeout_ms", "request_timeout_ms" and "retries" as below,
**              "ca_file" (a PEM bundle that https answers are verified against instead
**              of the system's), "whole_file_max_bytes" (0 to 1073741824, default
**              16777216: the largest file fetched whole at its open when the server
**              names no version of it) and "credentials" ("none", the default, or
**              "callback": a bearer token from sqlite3_bfile_store_credentials; a token
**              is never a setting). For an object store: "endpoint" (required,
**              "http://host[:port]" or "https://host[:port]"), "region" (default
**              "us-east-1"), "addressing" ("path", the default, or "virtual"),
**              "connect_timeout_ms" and "request_timeout_ms" (1 to 600000; defaults
**              5000 and 30000), "retries" (0 to 10, default 3), "max_list_entries" (1
**              to 100000000, default 1000000: the most entries, and pages, that
**              BFILE_LIST takes in one level), "max_object_size" (1 to 5497558138880,
**              S3's largest object and the default: an object claiming more is
**              refused), and either
**              "credentials" ("environment", the default: AWS_ACCESS_KEY_ID,
**              AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, read each time a request
**              is signed; or "none": unsigned requests) or the keys themselves,
**              "access_key_id" and "secret_access_key" with "session_token"
**              optional. Both strings are copied.
**   pzErrMsg   null, or where the reason goes on failure (such as
**              "sqlite3_bfile_register_store: unknown setting 'colour'"), from
**              sqlite3_malloc: the caller frees it with sqlite3_free; null on success.
** A database file never holds an endpoint or a secret, and no secret appears in
** BFILE_POLICY, an error message or a log. Safe from any thread.
** Gives SQLITE_OK; SQLITE_ERROR (nothing changed) for a null or malformed argument, a
** setting refused, or mappings locked on db (or, with db null, on the process);
** SQLITE_NOMEM when memory runs out.
*/
int sqlite3_bfile_register_store(sqlite3 *db, const char *zLocation, const char *zSettings,
                                 char **pzErrMsg);

/*
** Makes the store registered for exactly zLocation on db (with db null: on the process)
** ask xCredentials for its keys: at its first signed request, and once more with bRefresh
** 1 when the store answers that the token has expired.
**   xCredentials  gives SQLITE_OK with *pzKeyId and *pzSecret (and *pzToken, or null for
**                 none) set to strings from sqlite3_malloc, which the extension frees;
**                 for a web folder *pzToken alone, its bearer token (asked again with
**                 bRefresh 1 after a 401), the key id and the secret left null;
**                 any other code sends no request (the file is 'unreadable'). It may be
**                 called from any thread that uses the store, one call at a time.
**   pArg          passed to xCredentials and xDestroy.
**   xDestroy      null, or called with pArg once the store no longer needs it (also
**                 when this call fails).
** Gives SQLITE_OK; SQLITE_ERROR when zLocation is not registered on that scope, or
** mappings are locked there; SQLITE_NOMEM when memory runs out.
*/
int sqlite3_bfile_store_credentials(sqlite3 *db, const char *zLocation,
                                    int (*xCredentials)(void *pArg, int bRefresh, char **pzKeyId,
                                                        char **pzSecret, char **pzToken),
                                    void *pArg, void (*xDestroy)(void *));

/*
** Gives the version text of the library, the BFILE_VERSION it was built with (such as
** "1.1.0"); the SQL function BFILE_VERSION() gives the same text. The string is static:
** the caller must neither change nor free it. Comparing it with BFILE_VERSION tells a
** program whether the library it runs with is the one its header came from.
*/
const char *sqlite3_bfile_libversion(void);

/*
** The entry point that sqlite3_load_extension finds by itself for "libbfile_ext.so".
** It creates BFILE_DIRECTORY in the main database if it is missing and registers the SQL
** functions. Loading the extension again into the same connection is harmless.
*/
int sqlite3_bfileext_init(sqlite3 *db, char **pzErrMsg, const struct sqlite3_api_routines *pApi);

/*
** As sqlite3_bfileext_init, with sqlite3_bfile_allow_in_schema granted: the functions
** that only read are registered for views and triggers from the start, so a first load
** works also from SQL, where a statement runs
** (SELECT load_extension('libbfile_ext', 'sqlite3_bfileext_schema_init')).
** Name it to the loader: sqlite3_load_extension(db, "libbfile_ext.so",
** "sqlite3_bfileext_schema_init", &err), the shell's
** .load libbfile_ext sqlite3_bfileext_schema_init, or Python's
** load_extension(path, entrypoint="sqlite3_bfileext_schema_init") (Python 3.12 on).
** A later load through sqlite3_bfileext_init keeps the grant. Should the load fail, the
** grant stays on db, as do the functions registered before the failure.
*/
int sqlite3_bfileext_schema_init(sqlite3 *db, char **pzErrMsg,
                                 const struct sqlite3_api_routines *pApi);

#ifdef __cplusplus
}
#endif

#endif /* BFILE_H */
