// beneath.h - opens a relative path beneath an open directory so that nothing it names,
// whatever the kernel, lies outside that directory.
//
// Two mechanisms, chosen once per process:
//  - openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: the kernel refuses every ".."
//    and every symbolic link that would leave the directory (EXDEV) and follows the links
//    that stay inside it;
//  - where openat2 is missing (ENOSYS) or a sandbox forbids it (EPERM), a walk of one
//    component at a time with openat and O_NOFOLLOW: a ".." component is refused (EXDEV)
//    and so is every symbolic link, even one that stays inside (ELOOP).
// Both resolve a name that goes on past its last component ("c.txt/", "c.txt/.") as the
// kernel does: it names a directory, so a file there gives ENOTDIR.
// There is no third way: a path is never opened unconfined.
#ifndef BFILE_BENEATH_H
#define BFILE_BENEATH_H

#include <string_view>

namespace bfile {

// The mechanism that open_beneath uses.
enum class Confinement { Openat2, Walk };

// Gives the mechanism in use, asking the kernel once if no open has told yet.
Confinement confinement_in_use();

// The name of a mechanism as BFILE_POLICY() shows it: "openat2" or "walk".
const char *confinement_name(Confinement mechanism);

// Opens relative (a path of '/'-separated components; empty or "." for dirfd itself)
// beneath the open directory dirfd with flags (O_* flags of open(2), O_CLOEXEC included by
// the caller). Gives the new descriptor, or -1 with errno set: EXDEV when the path would
// leave the directory, ELOOP for a symbolic link the walk will not follow, or what the
// kernel answered. Interrupted and racing lookups are retried.
int open_beneath(int dirfd, std::string_view relative, int flags);

#ifdef BFILE_FAULT_INJECTION
// Forgets the mechanism, so that the next open asks the kernel again: a test that made
// openat2 fail once goes on with openat2 afterwards.
void forget_confinement();
#endif

} // namespace bfile

#endif // BFILE_BENEATH_H
