#!/usr/bin/env bash
# Builds the suite in BUILD_DIR (RelWithDebInfo, as ./test.sh does) and runs the soak for
# SECONDS: reader threads open, read and close files through both interfaces while a
# writer rewrites, truncates and removes them and re-maps their alias, and every byte read
# is checked (see soak/). Prints the soak's summary line; fails on any failure it found,
# and when it has not ended two minutes past its time.
# Usage: tools/soak.sh SECONDS [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: tools/soak.sh SECONDS [BUILD_DIR]" >&2
    exit 2
fi
seconds=$1
build=${2:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target soak
timeout --kill-after=10 $((seconds + 120)) "$build/bin/soak" --scratch="$build/scratch/soak" "$seconds"
