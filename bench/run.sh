#!/usr/bin/env bash
# Builds bfile_bench in Release (in build-bench/ unless BUILD_DIR says otherwise) and runs
# the full benchmark (about eight minutes), on about 1.7 GiB in 202,000 scratch files under
# $TMPDIR (or /tmp) that it removes at the end. See docs/performance.md. Arguments go to
# bfile_bench (e.g. --scratch=DIR, --benchmark_filter=read/, --growth-max=100000). It exits
# 1 when a target is missed or a benchmark fails. The comparison table and the growth
# curves go as JSON to $BUILD_DIR/summary.json too.
#
# bench/run.sh --plots [SUMMARY.json] runs nothing: it draws the charts of
# docs/performance.md (docs/charts/targets.svg and growth.svg, with bench/plots.py and
# gnuplot) from the JSON of a run (by default docs/charts/summary.json, the run the
# document shows), and keeps that JSON as docs/charts/summary.json.
#
# With --object-store (or BFILE_BENCH_GATEWAY=1) it also starts an S3 gateway of its own
# (tools/ceph_gateway.sh, on 127.0.0.1:7520, its monitor on 17520; BFILE_BENCH_GATEWAY_PORT
# and BFILE_BENCH_GATEWAY_MON_PORT choose others) in a scratch directory, runs bfile_bench
# --object-store against it, and stops and removes it at the end. Putting the objects adds
# 20-30 s; --benchmark_filter=object/ runs those benchmarks alone (about five minutes, the
# scratch files still written).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$repo/build-bench}"
charts="$repo/docs/charts"
if [ "${1:-}" = --plots ]; then
    summary="${2:-$charts/summary.json}"
    python3 "$repo/bench/plots.py" "$summary" "$charts"
    if [ "$(realpath "$summary")" != "$(realpath -m "$charts/summary.json")" ]; then
        cp "$summary" "$charts/summary.json"
    fi
    echo "Drew $charts/targets.svg and $charts/growth.svg from $summary"
    exit 0
fi
object_store="${BFILE_BENCH_GATEWAY:-}"
args=(--summary-out="$build/summary.json")
for arg in "$@"; do
    if [ "$arg" = --object-store ]; then object_store=1; else args+=("$arg"); fi
done
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target bfile_bench
if [ "$object_store" != 1 ]; then
    exec "$build/bin/bfile_bench" "${args[@]}"
fi
gateway="$(mktemp -d "${TMPDIR:-/tmp}/bfile-bench-gateway.XXXXXX")"
trap '"$repo/tools/ceph_gateway.sh" stop "$gateway"; rm -rf "$gateway"' EXIT
BFILE_GATEWAY_PORT="${BFILE_BENCH_GATEWAY_PORT:-7520}" \
    BFILE_GATEWAY_MON_PORT="${BFILE_BENCH_GATEWAY_MON_PORT:-17520}" \
    "$repo/tools/ceph_gateway.sh" start "$gateway"
set -a
. "$gateway/env"
set +a
"$build/bin/bfile_bench" --object-store "${args[@]}"
