// content_hash.cpp - SHA-256 of a file's content through libcrypto (see content_hash.h).
#include "content/content_hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <new>

namespace bfile {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Gives whether a libcrypto call succeeded (rc 1). A failure leaves nothing in the
// thread's error queue, which is the application's; one for want of memory throws
// std::bad_alloc, as every allocation of the extension does.
bool digest_step(int rc) {
    if (rc == 1) {
        return true;
    }
    const bool out_of_memory = ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE;
    ERR_clear_error();
    if (out_of_memory) {
        throw std::bad_alloc();
    }
    return false;
}

std::string to_hex(const unsigned char *bytes, unsigned int count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(std::size_t{2} * count);
    for (unsigned int i = 0; i < count; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return hex;
}

} // namespace

HashOutcome sha256_hex(ReadAheadFile &file, std::int64_t size,
                       const std::function<bool(std::int64_t done)> &stop, std::string *hex) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context) {
        throw std::bad_alloc();
    }
    // Setting SHA-256 up allocates its state in libcrypto's provider, and the provider
    // reports a failed allocation only as an "initialization error": for a digest built
    // into libcrypto nothing else makes it fail.
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    auto chunk = std::make_unique<unsigned char[]>(kHashChunkBytes);
    for (std::int64_t offset = 0; offset < size;) {
        if (stop(offset)) {
            return HashOutcome::Stopped;
        }
        const auto left = static_cast<std::uint64_t>(size - offset);
        const std::int64_t got = file.read_direct(
            chunk.get(), left < kHashChunkBytes ? static_cast<std::size_t>(left) : kHashChunkBytes,
            offset);
        if (got < 0) {
            return HashOutcome::ReadFailed;
        }
        if (got == 0) {
            break; // the file shrank
        }
        if (!digest_step(
                EVP_DigestUpdate(context.get(), chunk.get(), static_cast<std::size_t>(got)))) {
            return HashOutcome::DigestFailed;
        }
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!digest_step(EVP_DigestFinal_ex(context.get(), digest, &length))) {
        return HashOutcome::DigestFailed;
    }
    *hex = to_hex(digest, length);
    return HashOutcome::Done;
}

} // namespace bfile
