#!/usr/bin/env bash
# Builds the whole suite with ThreadSanitizer (the "tsan" preset, gcc), runs every CTest
# test under it (the thread tests, the fault and load tests, load and unload by path,
# the loads into the sqlite3 shell and Python, which get the runtime preloaded, and the
# soak's smoke run among them), then the soak for a while longer. Any report, a data race
# or a lock-order inversion, ends the reporting process with status 66 and fails the run;
# the program tests pass these options on to the programs they start.
#
# SQLite is the system's uninstrumented library: ThreadSanitizer sees its mutexes (their
# calls are intercepted) but not its memory accesses. That has given no false report, so
# nothing is suppressed.
# Usage: tools/tsan.sh [SOAK_SECONDS] [BUILD_DIR]   (defaults 30 and build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
soak_seconds=${1:-30}
build=${2:-build-tsan}

cmake --preset tsan -B "$build"
cmake --build "$build" -j "$(nproc)"

export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:report_signal_unsafe=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
"$build/bin/soak" --scratch="$build/scratch/soak" "$soak_seconds"
