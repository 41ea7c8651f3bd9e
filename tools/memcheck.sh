#!/usr/bin/env bash
# Runs each of the four programs through one complete run under valgrind's memcheck and
# fails on any memory error, any definitely lost block, or a run that does not end with
# status 0. The conformance tests run in an empty directory; the walk-throughs in one that
# holds the sample photos of examples/photos.
# Usage: tools/memcheck.sh [BUILD_DIR]   (default build; configured and built as needed)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build}

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target callcheck querycheck calltour querytour
bin=$(cd "$build/bin" && pwd)
scratch=$(cd "$build" && pwd)/memcheck
rm -rf "$scratch"
mkdir -p "$scratch"

failed=0
for program in callcheck querycheck calltour querytour; do
    dir="$scratch/$program"
    mkdir -p "$dir"
    case $program in
    calltour | querytour) cp -R "$repo/examples/photos/." "$dir/" ;;
    esac
    log="$scratch/$program.valgrind"
    status=0
    (cd "$dir" && valgrind --quiet --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        --log-file="$log" "$bin/$program" >"$scratch/$program.out" 2>"$scratch/$program.err") ||
        status=$?
    # Errors and leaks are the "==PID==" lines; "--PID--" lines are valgrind's own notes,
    # such as its warning that it does not know openat2 (the extension then uses openat).
    if [ "$status" -eq 0 ] && ! grep -q '^==[0-9]*==' "$log"; then
        echo "memcheck $program: clean"
    else
        echo "memcheck $program: status $status"
        cat "$log" "$scratch/$program.err"
        failed=1
    fi
done
exit "$failed"
