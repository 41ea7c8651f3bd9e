#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (the
# "sanitize" preset) and runs every CTest test under them. Any sanitizer report, a leak
# included, ends the reporting process with status 86 and fails its test; the program
# tests pass these options on to the programs they start.
# Usage: tools/sanitize.sh [BUILD_DIR]   (default build-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}

cmake --preset sanitize -B "$build"
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
export LSAN_OPTIONS=exitcode=86
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
