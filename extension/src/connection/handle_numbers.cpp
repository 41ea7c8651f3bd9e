// handle_numbers.cpp - bHdls enciphered from serial and sequence (see handle_numbers.h).
#include "connection/handle_numbers.h"

namespace bfile {

namespace {

std::uint64_t rotate_left(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

// SipHash's state and its round.
struct SipState {
    std::uint64_t v0;
    std::uint64_t v1;
    std::uint64_t v2;
    std::uint64_t v3;

    void round() {
        v0 += v1;
        v1 = rotate_left(v1, 13);
        v1 ^= v0;
        v0 = rotate_left(v0, 32);
        v2 += v3;
        v3 = rotate_left(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate_left(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate_left(v1, 17);
        v1 ^= v2;
        v2 = rotate_left(v2, 32);
    }

    // Takes in one 8-byte block of the message, with two rounds.
    void compress(std::uint64_t block) {
        v3 ^= block;
        round();
        round();
        v0 ^= block;
    }
};

// Rounds of the Feistel network: past the four that make a pseudo-random permutation of
// a pseudo-random function, for halves as short as 31 bits.
constexpr unsigned kFeistelRounds = 8;

} // namespace

std::uint64_t sip_hash(const HandleKey &key, std::uint64_t word) {
    SipState state{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                   key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    state.compress(word);
    // The last block holds the message's length in its top byte, and no byte more.
    state.compress(std::uint64_t{8} << 56);
    state.v2 ^= 0xffU;
    for (int i = 0; i < 4; ++i) {
        state.round();
    }
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

sqlite3_int64 encipher_handle(const HandleKey &key, std::uint32_t serial, std::uint32_t sequence) {
    std::uint32_t left = serial & kLastHandlePart;
    std::uint32_t right = sequence & kLastHandlePart;
    for (unsigned round = 0; round < kFeistelRounds; ++round) {
        const auto mixed = static_cast<std::uint32_t>(
            sip_hash(key, (std::uint64_t{round} << 32) | right) & kLastHandlePart);
        const std::uint32_t next = left ^ mixed;
        left = right;
        right = next;
    }
    // 0 to 2^62 - 1, one value for each pair; plus one, so that no bHdl is 0.
    const std::uint64_t bhdl = ((std::uint64_t{left} << 31) | right) + 1;
    return static_cast<sqlite3_int64>(bhdl);
}

const HandleKey &process_handle_key() {
    static const HandleKey key = [] {
        HandleKey drawn{};
        sqlite3_randomness(static_cast<int>(sizeof drawn), &drawn);
        return drawn;
    }();
    return key;
}

} // namespace bfile
