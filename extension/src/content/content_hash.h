// content_hash.h - the SHA-256 of a file's content, read in chunks of a fixed size, so
// that the memory it takes is the same whatever the size of the file. The hash itself is
// OpenSSL's libcrypto (its EVP interface).
#ifndef BFILE_CONTENT_CONTENT_HASH_H
#define BFILE_CONTENT_CONTENT_HASH_H

#include "store/read_ahead_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace bfile {

// The bytes read at a time.
constexpr std::size_t kHashChunkBytes = std::size_t{256} * 1024;

// What hashing a file gave.
enum class HashOutcome {
    Done,         // *hex holds the hash
    ReadFailed,   // a read of the file failed; file.failure() tells why
    DigestFailed, // libcrypto could not compute the hash
    Stopped,      // stop said so
};

// Reads the first size bytes of file (the size it had when it was opened), kHashChunkBytes
// at a time, and gives in *hex the SHA-256 of what it read as 64 lower-case hex digits. A
// file that grows meanwhile is hashed as it was when opened, so that one that keeps growing
// is hashed to an end; one that shrinks up to where it ends now; bytes that change give
// the hash of what the reads saw. Before each chunk, stop(done), done the bytes hashed so
// far, tells whether to give up. Throws std::bad_alloc.
HashOutcome sha256_hex(ReadAheadFile &file, std::int64_t size,
                       const std::function<bool(std::int64_t done)> &stop, std::string *hex);

} // namespace bfile

#endif // BFILE_CONTENT_CONTENT_HASH_H
