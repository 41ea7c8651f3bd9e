#!/usr/bin/env bash
# The main job: builds the suite in build/, then runs callcheck, querycheck, calltour and
# querytour one after the other in a fresh scratch directory, scratch/demo-<time>, with
# the sample photos of examples/photos in place, and shows what each prints; then
# examples/catalog.py catalogues that directory (catalog.db in it) and shows its report.
# Ends with a non-zero status if a program fails; the scratch directory is kept.
set -euo pipefail
cd "$(dirname "$0")"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

bin="$PWD/build/bin"
library="$PWD/build/lib/libbfile_ext.so"
catalog="$PWD/examples/catalog.py"
mkdir -p scratch
demo="$(mktemp -d "$PWD/scratch/demo-$(date -u +%Y%m%d-%H%M%S)-XXXX")"
cp -R examples/photos/temp examples/photos/photo "$demo/"
printf '\nRunning the programs in %s\n' "$demo"

failed=()
for program in callcheck querycheck calltour querytour; do
    printf '\n========== %s ==========\n' "$program"
    status=0
    (cd "$demo" && "$bin/$program") || status=$?
    if [ "$status" -ne 0 ]; then
        printf '\n========== %s failed: exit status %d ==========\n' "$program" "$status"
        failed+=("$program")
    fi
done

# The catalogue, with Debian's Python (its sqlite3 module loads extensions).
printf '\n========== catalog.py ==========\n'
status=0
(cd "$demo" && /usr/bin/python3 "$catalog" --library "$library" --catalog catalog.db .) ||
    status=$?
if [ "$status" -ne 0 ]; then
    printf '\n========== catalog.py failed: exit status %d ==========\n' "$status"
    failed+=(catalog.py)
fi

printf '\nThe programs ran in %s\n' "$demo"
if [ "${#failed[@]}" -ne 0 ]; then
    printf 'Failed: %s\n' "${failed[*]}"
    exit 1
fi
printf 'All four programs and catalog.py succeeded.\n'
