#!/usr/bin/env bash
# Checks the code's habits, and fails when any check finds something:
#   - every C and C++ source and header of the project is formatted as .clang-format says
#     (clang-format --dry-run -Werror);
#   - clang-tidy, with the checks and the naming rules of .clang-tidy, finds nothing in any
#     .cpp under extension/src nor in the extension's headers that they include;
#   - the whole suite builds with -Werror (BFILE_WERROR) under gcc and under clang.
# Every check runs even when an earlier one failed; the last line names those that failed.
# Build directories: build-tidy (configured only, for its compile_commands.json),
# build-werror-gcc and build-werror-clang.
# Usage: tools/lint.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()

# Tracked files and new ones not yet added, less those deleted from the work tree.
sources() {
    git ls-files -z --cached --others --exclude-standard -- \
        extension test examples bench fuzz soak |
        grep -zE '\.(c|cc|cpp|cxx|h|hh|hpp|hxx)$' |
        while IFS= read -r -d '' file; do
            if [ -f "$file" ]; then
                printf '%s\0' "$file"
            fi
        done
}

echo "== clang-format"
if ! sources | xargs -0 clang-format --dry-run -Werror; then
    failed+=(clang-format)
fi

echo "== clang-tidy"
cmake -S . -B build-tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# One clang-tidy per file, in parallel, each writing a report of its own. Each finding is
# then printed once, though one in a header is in the report of every file that includes
# it; the counts of warnings that clang-tidy adds (nearly all in system headers, which the
# header filter leaves out) are dropped.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# shellcheck disable=SC2016
if ! find extension/src -name '*.cpp' -print0 | sort -z |
    xargs -0 -n 1 -P "$jobs" sh -c \
        'clang-tidy -p build-tidy --quiet "$2" >"$1/$(printf %s "$2" | tr / _).log" 2>&1' \
        sh "$reports"; then
    failed+=(clang-tidy)
fi
cat "$reports"/*.log | awk '
    function flush() {
        if (key != "" && !(key in seen)) {
            seen[key] = 1
            printf "%s", block
            count++
        }
        key = ""
        block = ""
    }
    /^[0-9]+ warnings? generated\.$/ { next }
    /^(Error while processing|Found compiler error)/ { print; next }
    /:[0-9]+:[0-9]+: (warning|error): / { flush(); key = $0 }
    { if (key != "") block = block $0 "\n"; else print }
    END { flush(); if (count) printf "clang-tidy: %d findings\n", count }'

for compiler in gcc clang; do
    echo "== -Werror build with $compiler"
    case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    esac
    build=build-werror-$compiler
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBFILE_WERROR=ON \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
    # -k: every target that can be built is, so one run shows every warning.
    if ! cmake --build "$build" -j "$jobs" -- -k; then
        failed+=("werror-$compiler")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "lint: failed: ${failed[*]}" >&2
    exit 1
fi
echo "lint: clang-format, clang-tidy and the -Werror builds with gcc and clang found nothing"
