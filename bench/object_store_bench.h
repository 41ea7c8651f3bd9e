// object_store_bench.h - the benchmarks of files in an object store, against plain libcurl
// loops on one kept-alive connection (one easy handle, SigV4) to the same S3 gateway:
//   object/content/...  100 objects of 256 KiB, each whole: BFILE_CONTENT over a table of
//                       them, against a GET of each;
//   object/read/...     a 64 MiB object through BFILE_READ in 80 B and 64 KiB chunks,
//                       against ranged GETs of 1 MiB;
//   object/status/...   BFILE_STATUS of 1,000 objects, against a HEAD of each;
//   object/list/...     BFILE_LIST(alias, 1) of 10,000 keys beneath a flat prefix, against
//                       ListObjectsV2 pages of 1,000 keys without a delimiter.
// The gateway is the one the environment names, as tools/ceph_gateway.sh writes it in
// DIR/env: BFILE_GATEWAY_ENDPOINT, AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (bench/run.sh
// --object-store starts one and exports them). The objects are put once, by the first run
// against a gateway.
#ifndef BENCH_OBJECT_STORE_BENCH_H
#define BENCH_OBJECT_STORE_BENCH_H

#include "scratch_files.h"
#include "summary.h"

#include <vector>

namespace bench {

// Puts the objects unless the gateway has them, and registers the benchmarks; their
// database goes in the scratch directory. Throws Failure when the gateway cannot be used.
void register_object_store_benchmarks(const ScratchFiles &files, bool smoke);

// Their lines of the comparison table.
std::vector<Comparison> object_store_comparisons();

} // namespace bench

#endif // BENCH_OBJECT_STORE_BENCH_H
