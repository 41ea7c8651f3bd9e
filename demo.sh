#!/usr/bin/env bash
# The main job: builds the suite in build/, then runs callcheck, querycheck, calltour and
# querytour one after the other in a fresh scratch directory, scratch/demo-<time>, with
# the sample photos of examples/photos in place, and shows what each prints; then
# examples/catalog.py catalogues that directory (catalog.db in it) and shows its report.
# Last, catalog.py imports a copy of examples/pictures, small real images (pictures.db),
# and, after one is removed, one touched and a note put beside them, reports again.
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

# A run of catalog.py in the scratch directory under the heading $1, with the arguments
# that follow, with Debian's Python (its sqlite3 module loads extensions).
catalogue() {
    local heading="$1" status=0
    shift
    printf '\n========== %s ==========\n' "$heading"
    (cd "$demo" && /usr/bin/python3 "$catalog" --library "$library" "$@") || status=$?
    if [ "$status" -ne 0 ]; then
        printf '\n========== %s failed: exit status %d ==========\n' "$heading" "$status"
        failed+=("$heading")
    fi
}

catalogue catalog.py --catalog catalog.db .
printf "\n(The walk-throughs' sample photos are text by design, so catalog.py reports each one\n"
printf 'as not the image its name says; the pictures below are real images.)\n'

# Real pictures: a copy (backup/harbour.png), a PNG named meadow.jpg, and, for the second
# run, a file gone, a file changed and a file that is no photo.
cp -R examples/pictures "$demo/"
catalogue 'catalog.py: pictures/ imported' --catalog pictures.db pictures
rm "$demo/pictures/dunes.jpg"
touch -d '2024-06-01 12:00' "$demo/pictures/lighthouse.jpg"
printf 'Taken on the coast in June.\n' >"$demo/pictures/notes.txt"
printf '\nRemoved pictures/dunes.jpg, touched pictures/lighthouse.jpg (a new time), wrote'
printf ' pictures/notes.txt.\n'
catalogue 'catalog.py: pictures/ again' --catalog pictures.db pictures

printf '\nThe programs ran in %s\n' "$demo"
if [ "${#failed[@]}" -ne 0 ]; then
    printf 'Failed: %s\n' "${failed[*]}"
    exit 1
fi
printf 'All four programs and catalog.py succeeded.\n'
