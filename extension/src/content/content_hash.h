// content_hash.h - the SHA-256 of a file's content, read in chunks of a fixed size, so
// that the memory it takes is the same whatever the size of the file. The hash itself is
// OpenSSL's libcrypto (its EVP interface).
#ifndef BFILE_CONTENT_CONTENT_HASH_H
#define BFILE_CONTENT_CONTENT_HASH_H

#include "store/read_ahead_file.h"

#include <cstddef>
#include <string>

namespace bfile {

// The bytes read at a time.
constexpr std::size_t kHashChunkBytes = std::size_t{256} * 1024;

// What hashing a file gave.
enum class HashOutcome {
    Done,         // *hex holds the hash
    ReadFailed,   // a read of the file failed; file.failure() tells why
    DigestFailed, // libcrypto could not compute the hash
};

// Reads file from offset 0 to its end, kHashChunkBytes at a time, and gives in *hex the
// SHA-256 of its bytes as 64 lower-case hex digits. A file that changes meanwhile gives
// the hash of what the reads saw. Throws std::bad_alloc.
HashOutcome sha256_hex(ReadAheadFile &file, std::string *hex);

} // namespace bfile

#endif // BFILE_CONTENT_CONTENT_HASH_H
