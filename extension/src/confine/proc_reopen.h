// proc_reopen.h - opens for reading the very file that an O_PATH descriptor holds, through
// /proc/thread-self/fd, so that the file opened is the file looked up and checked, never
// one swapped in under its name since (a FIFO, whose open would release a writer blocked
// on it, or a device, whose open routine would run).
//
// /proc is opened once per process (O_PATH) and checked to be procfs by fstatfs. The
// reopen is a plain openat of "thread-self/fd/N" beneath it: thread-self, not self, since a
// thread that unshared its descriptor table has its own; openat, not openat2, since
// RESOLVE_NO_MAGICLINKS refuses the very link that this follows.
#ifndef BFILE_PROC_REOPEN_H
#define BFILE_PROC_REOPEN_H

namespace bfile {

// The descriptor of /proc (O_PATH | O_DIRECTORY), or -1 when there is none: no /proc, one
// this process may not open or one that is not procfs (told once for the process), or one
// that cannot be opened or told now (tried again at the next call).
int proc_directory();

// Opens the file that path_fd (an O_PATH descriptor of this process) holds, with flags
// (O_* of open(2)), through proc_fd (from proc_directory). Gives the new descriptor, or
// -1 with errno set: what opening the file itself gave (EACCES, EMFILE, ...).
int reopen_through_proc(int proc_fd, int path_fd, int flags);

#ifdef BFILE_FAULT_INJECTION
// Closes /proc and forgets it, so that the next reopen opens and checks it again: a test
// then fails those calls too.
void forget_proc_directory();
#endif

} // namespace bfile

#endif // BFILE_PROC_REOPEN_H
