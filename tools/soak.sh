#!/usr/bin/env bash
# Builds the suite in BUILD_DIR (RelWithDebInfo, as ./test.sh does) and runs the soak for
# SECONDS: reader threads open, read and close files through both interfaces while a
# writer rewrites, truncates and removes them and re-maps their alias, and every byte read
# is checked (see soak/). Prints the soak's summary line; fails on any failure it found,
# and when it has not ended two minutes past its time.
# With --object-store the files are objects in a bucket of a Ceph object gateway that
# tools/ceph_gateway.sh starts for the run on 127.0.0.1:7530 (monitor 17530) in
# BUILD_DIR/soak-gateway, stopped when the script exits, also on a failure; the writer
# overwrites and removes objects, and each handle must read one version or fail cleanly.
# Usage: tools/soak.sh SECONDS [BUILD_DIR] [--object-store]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
    echo "usage: tools/soak.sh SECONDS [BUILD_DIR] [--object-store]" >&2
    exit 2
}
if [ $# -lt 1 ] || [ $# -gt 3 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    usage
fi
seconds=$1
build=build
object_store=0
for arg in "${@:2}"; do
    case $arg in
        --object-store) object_store=1 ;;
        -*) usage ;;
        *) build=$arg ;;
    esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target soak

store_args=()
if [ "$object_store" = 1 ]; then
    gateway=$build/soak-gateway
    trap 'tools/ceph_gateway.sh stop "$gateway"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    BFILE_GATEWAY_PORT=7530 BFILE_GATEWAY_MON_PORT=17530 tools/ceph_gateway.sh start "$gateway"
    store_args=(--object-store="$gateway/env")
fi
timeout --kill-after=10 $((seconds + 120)) "$build/bin/soak" --scratch="$build/scratch/soak" \
    "${store_args[@]}" "$seconds"
