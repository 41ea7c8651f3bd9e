// value.h - the stored form of a BFILE value.
//
// A BFILE value is a blob: the 6-byte prefix "BFILE" NUL, the alias, one NUL byte, and the
// file name, e.g. "BFILE\0IMG\0Kavo.jpg". The prefix makes the value self-describing, so
// ordinary text or blobs in a BFILE column are never taken for one; the NUL separator is
// unambiguous because neither an alias nor a file name may hold a NUL byte. A blob keeps
// its bytes under any column affinity.
#ifndef BFILE_VALUE_H
#define BFILE_VALUE_H

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace bfile {

// An alias and a file name, as a BFILE value names them.
struct BfileRef {
    std::string_view alias;
    std::string_view name;
};

// Gives the stored form of ref. The caller has checked both parts (names.h).
std::string encode_bfile(const BfileRef &ref);

// What decode_bfile found in a value.
enum class Decoded {
    Null,     // SQL NULL: no file
    Bfile,    // a well-formed BFILE value; *ref names its parts
    NotBfile, // anything else: text, numbers, other blobs
    BadName,  // a BFILE value whose alias or file name breaks the rules of names.h
};

// Decodes value. For Bfile, *ref points into the value's own bytes, valid while the
// value is unchanged. For BadName, *problem (if not null) receives the reason.
Decoded decode_bfile(sqlite3_value *value, BfileRef *ref, const char **problem = nullptr);

} // namespace bfile

#endif // BFILE_VALUE_H
