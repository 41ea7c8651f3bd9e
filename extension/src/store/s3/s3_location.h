// s3_location.h - the rules for an object-store location ("s3://BUCKET/PREFIX/"), how a
// file name maps to an object key beneath it and back, and the percent-encoding that the
// keys travel in.
//
// A location names a bucket and a prefix. The bucket follows S3's rules for names (3 to 63
// characters of lower-case letters, digits, '.' and '-'); the prefix is empty or a run of
// components each followed by '/', none of them empty, "." or "..", and none holding a
// percent-encoded dot ("%2e", any case), so no server that decodes keys can read one as
// a way out. A missing final '/' is understood. A name maps to the key prefix + name with
// its "." and empty components dropped: the file that the local store would open for the
// name. A key maps back to a name only when that name maps to the very same key.
#ifndef BFILE_STORE_S3_S3_LOCATION_H
#define BFILE_STORE_S3_S3_LOCATION_H

#include <cstddef>
#include <string>
#include <string_view>

namespace bfile {

// What every object-store location starts with.
constexpr std::string_view kS3Scheme = "s3://";

// The longest object key accepted, in bytes.
constexpr std::size_t kMaxObjectKeyBytes = 1024;

struct S3Location {
    std::string bucket;
    std::string prefix; // empty, or components each followed by '/'

    // "s3://BUCKET/PREFIX/", the canonical text of the location.
    std::string text() const;
};

// Tells whether dir names an object-store location (starts with kS3Scheme), valid or
// not.
bool is_s3_location(std::string_view dir);

// Parses dir ("s3://BUCKET/" or "s3://BUCKET/PREFIX/", the final '/' optional) into
// *location. Gives nullptr, or the rule that dir breaks (a static text naming it, such as
// "the bucket name must be 3 to 63 characters long" or "the prefix must not hold '.',
// '..' or empty components"); *location is then unspecified. Throws std::bad_alloc.
const char *parse_s3_location(std::string_view dir, S3Location *location);

// Tells whether location lies beneath root: the same bucket, and location's prefix starts
// with root's on a '/' boundary (a location is beneath itself).
bool s3_location_beneath(const S3Location &location, const S3Location &root);

// Gives in *key the key that name (an acceptable file name, base/names.h) maps to beneath
// location. Gives false when the key would be empty (a name of "." components alone) or
// longer than kMaxObjectKeyBytes, or when name holds a ".." component (which an acceptable
// name never does). Throws std::bad_alloc.
bool object_key(const S3Location &location, std::string_view name, std::string *key);

// Gives in *name the name beneath location that maps to key (a key that starts with the
// location's prefix), or false when no acceptable name does: the rest holds an empty, "."
// or ".." component, or breaks a rule of file names. Throws std::bad_alloc.
bool object_name(const S3Location &location, std::string_view key, std::string *name);

} // namespace bfile

#endif // BFILE_STORE_S3_S3_LOCATION_H
