// s3_kind.h - S3 buckets as a kind of store (store/store_kind.h): "s3://BUCKET/PREFIX/"
// locations, their roots, and the registrations of the process and of each connection.
#ifndef BFILE_STORE_S3_S3_KIND_H
#define BFILE_STORE_S3_S3_KIND_H

#include "store/s3/s3_store.h"
#include "store/store_kind.h"

namespace bfile {

// The S3 kind. Never destroyed.
const StoreKind &s3_kind();

// The S3 store of scope, a scope that s3_kind() made: what tests reach its settings by.
S3Store &s3_store_of(KindScope &scope);

} // namespace bfile

#endif // BFILE_STORE_S3_S3_KIND_H
