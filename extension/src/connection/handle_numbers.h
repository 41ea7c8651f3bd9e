// handle_numbers.h - the bHdl that an open gives: its connection's serial and its sequence
// on that connection, enciphered under a key drawn at random once per process.
//
// So a bHdl names one open of one connection, as the pair does, and no two opens of the
// process get the same one (the cipher is a permutation), yet none can be told from the
// others: a CHECK constraint of an untrusted database that opens files itself learns
// nothing of the bHdls the host holds, and cannot close one by guessing it. The cipher is
// a Feistel network of eight rounds over the 62 bits of the pair, each round's function
// SipHash-2-4; the key comes from sqlite3_randomness, SQLite's CSPRNG.
#ifndef BFILE_CONNECTION_HANDLE_NUMBERS_H
#define BFILE_CONNECTION_HANDLE_NUMBERS_H

#include <sqlite3.h>

#include <cstdint>

namespace bfile {

// A key of 128 bits: SipHash's k0 and k1 (the key's bytes 0-7 and 8-15, little-endian).
struct HandleKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

// SipHash-2-4 under key of the 8 bytes of word, little-endian.
std::uint64_t sip_hash(const HandleKey &key, std::uint64_t word);

// The largest serial and the largest sequence: each takes 31 bits.
constexpr std::uint32_t kLastHandlePart = 0x7fffffffU;

// The bHdl of the sequenceth open of the connection of serial (both 1 to kLastHandlePart)
// under key: 1 to 2^62, a different one for every pair.
sqlite3_int64 encipher_handle(const HandleKey &key, std::uint32_t serial, std::uint32_t sequence);

// The key of this process, drawn at its first use.
const HandleKey &process_handle_key();

} // namespace bfile

#endif // BFILE_CONNECTION_HANDLE_NUMBERS_H
