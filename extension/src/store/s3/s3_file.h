// s3_file.h - one version of an object, open for reading at any offset.
//
// The file keeps the ETag and the size that the object had when it was opened, and every
// read asks for that version alone (If-Match), so it never gives bytes of two versions:
// once the object is overwritten, reads fail with Changed. A request costs milliseconds,
// so reads go through a read-ahead window of kObjectReadAhead bytes: small reads of any
// size cost one request per window, an object no larger than the window is fetched whole
// at its first read, and a read that reaches the end of the object or is as large as the
// window goes straight into the caller's buffer. The file shows its window without a copy
// (store/held_window.h), a small read that runs past the window's end with its first bytes
// kept in front of the next window. An object that a caller reads whole and that is small
// enough is fetched whole at its open, and read with no request after.
#ifndef BFILE_STORE_S3_S3_FILE_H
#define BFILE_STORE_S3_S3_FILE_H

#include "store/s3/s3_client.h"
#include "store/store.h"

#include <cstddef>
#include <memory>
#include <string>

namespace bfile {

// The bytes of the read-ahead window.
constexpr std::size_t kObjectReadAhead = 1 << 20;
// The most bytes of an object that a caller who reads it whole gets with one plain GET.
constexpr std::size_t kObjectWholeFetch = std::size_t{8} << 20;

// Opens the version of key in bucket that info describes (found by a HEAD), read through
// client. Throws std::bad_alloc.
std::unique_ptr<RandomAccessFile> s3_file(std::shared_ptr<S3Client> client, std::string bucket,
                                          std::string key, FileVersion info);

// Opens key in bucket through client for a caller that reads from the start at once, with
// one request that brings its first bytes too: a ranged GET of the first window
// (S3Client::get_first), or with whole, for a caller that reads it all, a plain GET of
// an object of at most kObjectWholeFetch bytes (S3Client::get_small; a larger one is
// then asked by range). Found with *file, and *info as the object was then. Throws
// std::bad_alloc.
Answer open_object_reading(std::shared_ptr<S3Client> client, std::string bucket, std::string key,
                           bool whole, std::unique_ptr<RandomAccessFile> *file, FileVersion *info);

} // namespace bfile

#endif // BFILE_STORE_S3_S3_FILE_H
