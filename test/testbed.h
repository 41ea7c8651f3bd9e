/*
** testbed.h - the common start of the conformance tests callcheck and querycheck.
**
** The test bed writes the sample picture ./Kavo.jpg, opens test.db in the current
** directory, loads libbfile_ext.so into the connection, maps the alias IMG to "./" and
** fills the table address_book with three rows: a photo that exists (Kavo.jpg, the
** picture), a photo that does not exist (Mireth.jpg) and no photo (NULL).
*/
#ifndef TESTBED_H
#define TESTBED_H

#include <sqlite3.h>

/* Size of the sample picture in bytes: ten lines of 19 characters and a line feed. */
#define PIC_SIZE 200

/* The sample picture: PIC_SIZE bytes, followed by a terminating zero that is never
** written to the file and never compared. */
extern const char pic[PIC_SIZE + 1];

/*
** Ends the process at once with status, without running exit handlers. Standard output
** and standard error are flushed first, so that nothing printed is lost when they go to
** a file or a pipe.
*/
void exit_now(int status);

/*
** Sets up the address book and gives the open connection, which the caller owns and
** closes with sqlite3_close.
** Ends the process itself with status -1 (255) when it fails: when the picture cannot be
** written, the system's error and a second line go to standard error; when the engine
** fails, "  SQL error: <message>" goes to standard output.
*/
sqlite3 *prepare_db(void);

#endif /* TESTBED_H */
