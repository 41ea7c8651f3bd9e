#!/usr/bin/env bash
# Builds the wheel sqlite-bfile (sqlite_bfile-VERSION-py3-none-PLATFORM.whl) around LIBRARY,
# a built libbfile_ext.so, stripped on the way in, with Debian's python3-build,
# python3-setuptools and python3-wheel and nothing downloaded. The package is staged in a
# temporary folder, so the source tree stays clean. An older sqlite_bfile wheel in OUTDIR
# is removed; the path of the new one is the last line on standard output.
# Usage: python/build_wheel.sh LIBRARY VERSION OUTDIR
set -euo pipefail
if [ "$#" -ne 3 ]; then
    echo "usage: $0 LIBRARY VERSION OUTDIR" >&2
    exit 2
fi
library=$1 version=$2 outdir=$3
source_dir=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cp -R "$source_dir/pyproject.toml" "$source_dir/setup.py" "$source_dir/README.md" \
    "$source_dir/sqlite_bfile" "$source_dir/../LICENSE" "$stage/"
rm -rf "$stage/sqlite_bfile/__pycache__"
strip --strip-unneeded -o "$stage/sqlite_bfile/libbfile_ext.so" "$library"

mkdir -p "$outdir"
rm -f "$outdir"/sqlite_bfile-*.whl
# The builder's account of its steps is shown only when it fails.
if ! log=$(BFILE_VERSION=$version /usr/bin/python3 -m build --no-isolation --wheel \
    --outdir "$stage/dist" "$stage" 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
fi
wheels=("$stage"/dist/sqlite_bfile-*.whl)
mv "${wheels[0]}" "$outdir/"
echo "$outdir/$(basename "${wheels[0]}")"
