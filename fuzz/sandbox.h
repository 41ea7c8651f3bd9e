// sandbox.h - the file tree and the connection that the fuzz targets work on.
//
// Each fuzz process reads through the extension inside a scratch tree of its own, made once
// and entered as the current directory (and answers every HTTP request itself, as a server
// that cannot be reached):
//   temp/                  the directory of the alias IMG
//     Kavo.jpg             kPhotoSize bytes of lower-case letters and digits
//     big.jpg              kBigPhotoSize bytes, starting with the same ones (larger than
//                          the read-ahead buffer)
//     empty.jpg            0 bytes
//     sub/inner.jpg        a copy of Kavo.jpg one level down
//     dir/                 a directory
//     fifo                 a FIFO that no one writes to
//     link_in              a symbolic link to Kavo.jpg
//     link_out             a symbolic link to ../outside/secret.jpg (only where the kernel
//                          can refuse to follow it)
//   temp_evil/secret.jpg   a sibling whose name merely starts with "temp"
//   outside/secret.jpg     (both in upper case)
// Every regular file inside temp/ holds a prefix of the same bytes and the files outside
// hold other bytes, so a read that reaches outside temp/ shows.
#ifndef BFILE_FUZZ_SANDBOX_H
#define BFILE_FUZZ_SANDBOX_H

#include <sqlite3.h>

#include <cstddef>

namespace fuzz {

constexpr int kPhotoSize = 300;
constexpr int kBigPhotoSize = 70000;

// Makes the tree and changes into it; later calls do nothing. The tree is removed when the
// process exits. Aborts when the tree cannot be made.
void enter_sandbox();

// Opens a connection on an in-memory database with the extension loaded and IMG mapped
// to "./temp". The caller closes it with sqlite3_close. Aborts on any failure.
sqlite3 *open_connection();

// Tells whether the n bytes at data are the bytes that the files inside temp/ hold from
// offset on (n may be 0; data may be null then).
bool is_photo_data(const void *data, std::size_t n, long long offset);

// Prints what went wrong and aborts, so that the fuzzer records the input.
[[noreturn]] void fail(const char *what);

} // namespace fuzz

#endif // BFILE_FUZZ_SANDBOX_H
