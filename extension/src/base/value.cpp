// value.cpp - encodes and decodes the stored form of a BFILE value.
#include "base/value.h"

#include "base/names.h"

namespace bfile {

namespace {
// The length 6 is given because a view made from the literal alone would end at the NUL and hold 5
// bytes; a blob starting "BFILEX" would then match.
constexpr std::string_view kPrefix{"BFILE\0", 6};
} // namespace

std::string encode_bfile(const BfileRef &ref) {
    std::string out;
    // For alias IMG and name Kavo.jpg this is 6 + 3 + 1 + 8 = 18 bytes.
    out.reserve(kPrefix.size() + ref.alias.size() + 1 + ref.name.size());
    out.append(kPrefix);
    out.append(ref.alias);
    out.push_back('\0');
    out.append(ref.name);
    return out;
}

Decoded decode_bfile(sqlite3_value *value, BfileRef *ref, const char **problem) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return Decoded::Null;
    case SQLITE_BLOB:
        break;
    default:
        return Decoded::NotBfile;
    }
    const void *bytes = sqlite3_value_blob(value);
    int size = sqlite3_value_bytes(value);
    if (bytes == nullptr || size < 0) {
        return Decoded::NotBfile;
    }
    std::string_view blob(static_cast<const char *>(bytes), static_cast<std::size_t>(size));
    // substr stops at the end of a short blob, so one of under 6 bytes compares unequal here
    // instead of throwing.
    if (blob.substr(0, kPrefix.size()) != kPrefix) {
        return Decoded::NotBfile;
    }
    blob.remove_prefix(kPrefix.size());
    // The first NUL after the prefix ends the alias; a later one stays in the name, which
    // file_name_problem then checks.
    std::size_t separator = blob.find('\0');
    if (separator == std::string_view::npos) {
        return Decoded::NotBfile;
    }
    ref->alias = blob.substr(0, separator);
    ref->name = blob.substr(separator + 1);
    const char *why = alias_problem(ref->alias);
    if (why == nullptr) {
        why = file_name_problem(ref->name);
    }
    if (why != nullptr) {
        if (problem != nullptr) {
            *problem = why;
        }
        return Decoded::BadName;
    }
    return Decoded::Bfile;
}

} // namespace bfile
