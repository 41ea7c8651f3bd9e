#!/usr/bin/env bash
# Builds bfile_bench in Release (in build-bench/ unless BUILD_DIR says otherwise) and runs
# the full benchmark (about eight minutes), on about 1.7 GiB in 202,000 scratch files under
# $TMPDIR (or /tmp) that it removes at the end. See docs/performance.md. Arguments go to
# bfile_bench (e.g. --scratch=DIR, --benchmark_filter=read/).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$repo/build-bench}"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target bfile_bench
exec "$build/bin/bfile_bench" "$@"
