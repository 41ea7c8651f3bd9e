#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (the "fuzz" preset, with ASan and
# UBSan) and runs each for a bounded time, starting from its seed corpus in fuzz/corpus/.
# New inputs go to BUILD_DIR/fuzz-corpus/, crashes to BUILD_DIR/fuzz-artifacts/; a crash
# fails the run. Prints each target's count of executions.
# Usage: tools/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]   (defaults 60 and build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
targets="column_bfile list_page sql_functions"

cmake --preset fuzz -B "$build"
cmake --build "$build" -j "$(nproc)" $(for t in $targets; do echo "--target fuzz_$t"; done)
# Absolute paths from here on: the targets change their current directory.
build=$(cd "$build" && pwd)
seeds=$PWD/fuzz/corpus

export ASAN_OPTIONS=detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
failed=0
for target in $targets; do
    corpus="$build/fuzz-corpus/$target"
    artifacts="$build/fuzz-artifacts/$target/"
    log="$build/fuzz-$target.log"
    mkdir -p "$corpus" "$artifacts"
    status=0
    "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$corpus" "$seeds/$target" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "$status" -eq 0 ]; then
        echo "fuzz_$target: ${runs:-?} executions in ${seconds} s, no crash"
    else
        echo "fuzz_$target: failed with status $status; log $log, inputs in $artifacts"
        tail -n 60 "$log"
        failed=1
    fi
done
exit "$failed"
