// content.cpp - the self-checking bytes of the soak's files (see content.h).
#include "content.h"

namespace soak {

namespace {

constexpr int kVersionByte = 4;
constexpr std::uint64_t kVersionMask = std::uint64_t{0xff} << (8 * kVersionByte);
constexpr std::uint64_t kMark = std::uint64_t{0xb55f} << 48;

// The word at index of file id at version.
std::uint64_t word(unsigned id, unsigned version, std::uint64_t index) {
    return kMark | (std::uint64_t{id & 0xffu} << 40) |
           (std::uint64_t{version & 0xffu} << (8 * kVersionByte)) | (index & 0xffffffffu);
}

// Byte n (0 = least significant) of value.
char byte_of(std::uint64_t value, unsigned n) {
    return static_cast<char>((value >> (8 * n)) & 0xff);
}

std::uint64_t load_little_endian(const char *bytes) {
    std::uint64_t value = 0;
    for (unsigned n = 8; n-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[n]);
    }
    return value;
}

// Notes a version byte that a read gave.
void note_version(ByteCheck *check, unsigned version) {
    check->rewritten_words += version != 0 ? 1 : 0;
    if (check->version < 0) {
        check->version = static_cast<int>(version);
    } else if (check->version != static_cast<int>(version)) {
        check->versions_mixed = true;
    }
}

} // namespace

std::string file_content(unsigned id, unsigned version, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = byte_of(word(id, version, i / 8), static_cast<unsigned>(i % 8));
    }
    return bytes;
}

int expected_byte(unsigned id, std::int64_t offset) {
    const auto position = static_cast<unsigned>(offset % 8);
    if (position == kVersionByte) {
        return -1;
    }
    return static_cast<unsigned char>(
        byte_of(word(id, 0, static_cast<std::uint64_t>(offset / 8)), position));
}

ByteCheck check_bytes(unsigned id, std::int64_t offset, const char *bytes, std::size_t count,
                      bool zeros_allowed) {
    ByteCheck check;
    std::size_t i = 0;
    while (i < count) {
        const std::int64_t at = offset + static_cast<std::int64_t>(i);
        // A whole word at once; a word that does not fit is looked at byte by byte below,
        // which finds its first wrong byte.
        if (at % 8 == 0 && count - i >= 8) {
            const std::uint64_t got = load_little_endian(bytes + i);
            if ((got & ~kVersionMask) == word(id, 0, static_cast<std::uint64_t>(at / 8))) {
                note_version(&check,
                             static_cast<unsigned>((got & kVersionMask) >> (8 * kVersionByte)));
                i += 8;
                continue;
            }
        }
        const std::size_t word_end = i + static_cast<std::size_t>(8 - at % 8);
        for (; i < count && i < word_end; ++i) {
            const std::int64_t byte_at = offset + static_cast<std::int64_t>(i);
            const int want = expected_byte(id, byte_at);
            const auto got = static_cast<unsigned char>(bytes[i]);
            if (want < 0) {
                note_version(&check, got);
            } else if (got == 0 && zeros_allowed) {
                ++check.cut_zeros;
            } else if (got != want) {
                check.wrong_offset = byte_at;
                return check;
            }
        }
    }
    return check;
}

} // namespace soak
