// content.h - the bytes of the soak's files, made so that any chunk read from any version
// of a file can be checked on its own.
//
// A file is a run of 8-byte little-endian words. The word at byte offset 8k of the file
// with id `id`, at version `version`, holds
//   bytes 0-3  k, the index of the word (so a file may hold up to 32 GiB)
//   byte  4    the version: 0 for the first one, 1 to 255 for rewrites
//   byte  5    the file's id
//   bytes 6-7  the mark 0x5F 0xB5
// and a file whose size is not a multiple of 8 ends inside a word. Every byte except the
// version byte follows from the file and the offset alone, so a reader checks each byte it
// got, at any offset and of any length, partial words at the edges included, whichever
// versions it saw: a byte of another file, of another offset, or one that no version held
// (such as the zeros of a hole) fails. The version byte may hold any value, since a reader
// may see any version, and a word half rewritten in place may mix two. Zero bytes may be
// allowed too, for a read that raced a truncation (see cuts.h). check_bytes also tells
// which version bytes a read gave, so that a reader of an object, which never mixes two
// versions, can hold every read of one handle to one version.
#ifndef SOAK_CONTENT_H
#define SOAK_CONTENT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace soak {

// The bytes of file id at version, size bytes long.
std::string file_content(unsigned id, unsigned version, std::size_t size);

// What check_bytes found.
struct ByteCheck {
    std::int64_t wrong_offset = -1;    // the file offset of the first wrong byte; -1 if none
    std::uint64_t rewritten_words = 0; // version bytes seen that belong to a rewrite (not 0)
    std::uint64_t cut_zeros = 0;       // zero bytes taken for the file's own (zeros_allowed)
    int version = -1;                  // the version byte first seen; -1 if none was read
    bool versions_mixed = false;       // another version byte came after it
};

// Checks count bytes that a read of file id gave from file offset offset on; with
// zeros_allowed, a zero byte fits anywhere.
ByteCheck check_bytes(unsigned id, std::int64_t offset, const char *bytes, std::size_t count,
                      bool zeros_allowed);

// The byte that every version of file id holds at offset, or -1 at a version byte (any
// value fits there).
int expected_byte(unsigned id, std::int64_t offset);

} // namespace soak

#endif // SOAK_CONTENT_H
