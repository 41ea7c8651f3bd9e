#!/usr/bin/env bash
# Builds the whole suite with clang's source-based coverage (the "coverage" preset), runs
# every CTest test, and prints the line, branch and region coverage of extension/src and
# each line of it that no test reached. It fails when the build or a test fails, and when
# fewer than 99 % of the lines or 95 % of the branches of extension/src were reached.
#
# A line that no test can reach is listed, with the reason, in
# tools/coverage_exemptions.txt, as "FILE:LINE: TEXT" (the form in which this script lists
# the lines not reached); it counts as reached, and so do the branches on it. An entry
# whose TEXT is no longer what FILE holds at LINE fails the run, so that the list follows
# the code.
#
# Every process writes its own counters (%p, the process id; %m, the module, since the
# extension library and the program that loads it each write theirs): the test binaries,
# the programs that the program tests start, and the sqlite3 shell and Python with the
# library loaded. The extension's code is counted in libbfile_ext.so and in every binary
# that links the static core (the core's unit tests, the stand-in, the fuzz replays),
# whichever ran it.
# Usage: tools/coverage.sh [BUILD_DIR]   (default build-coverage)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build-coverage}
sources=$repo/extension/src

cmake --preset coverage -B "$build"
cmake --build "$build" -j "$(nproc)"
build=$(cd "$build" && pwd)

profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

profdata=$build/coverage.profdata
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profdata"

# The objects that hold code of extension/src's own sources (not only of its headers).
# llvm-cov may warn that a function has mismatched data: an inline function of a header
# whose record in one binary differs from the one the profile holds; it is counted from
# the other binaries. grep reads the whole export: with -q it would stop at the first match,
# and the export, cut off, would fail the pipe and leave the object out.
objects=()
for candidate in "$build"/bin/* "$build"/lib/*.so "$build"/standin/*.so; do
    if llvm-cov-14 export -format=lcov -summary-only -instr-profile="$profdata" "$candidate" \
        "$sources" 2>/dev/null | grep "^SF:$sources/.*\.cpp$" >/dev/null; then
        objects+=("$candidate")
    fi
done
object_args=("${objects[0]}")
for object in "${objects[@]:1}"; do
    object_args+=(-object "$object")
done

echo
echo "Coverage of extension/src over the whole suite, counted in:"
printf '  %s\n' "${objects[@]#"$build"/}"
llvm-cov-14 report "${object_args[@]}" -instr-profile="$profdata" "$sources" |
    tee "$build/coverage-report.txt"

# The TOTAL row: regions, missed, cover, functions, missed, executed, lines, missed, cover,
# branches, missed, cover.
read -r regions regions_missed region_cover lines lines_missed line_cover \
    branches branches_missed branch_cover < <(awk '$1 == "TOTAL" {
        print $2, $3, $4, $8, $9, $10, $11, $12, $13 }' "$build/coverage-report.txt")
echo
echo "extension/src: lines $line_cover ($((lines - lines_missed)) of $lines)," \
    "branches $branch_cover ($((branches - branches_missed)) of $branches)," \
    "regions $region_cover ($((regions - regions_missed)) of $regions)"

lcov=$build/coverage.lcov
llvm-cov-14 export -format=lcov "${object_args[@]}" -instr-profile="$profdata" "$sources" \
    >"$lcov"

echo
echo "Lines of extension/src that no test reached:"
awk -F'[:,]' '/^SF:/ { file = substr($0, 4) } /^DA:/ && $3 == 0 { print file ":" $2 }' "$lcov" |
    while IFS=: read -r file line; do
        printf '  %s:%s: %s\n' "${file#"$repo"/}" "$line" "$(sed -n "${line}{s/^ *//;p}" "$file")"
    done

echo
exec python3 "$repo/tools/coverage_gate.py" "$repo" "$build/coverage-report.txt" "$lcov" \
    "$repo/tools/coverage_exemptions.txt" \
    --lines 99 --branches 95
