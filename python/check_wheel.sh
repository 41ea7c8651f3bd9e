#!/usr/bin/env bash
# Installs WHEEL with pip, from no index, into a fresh virtual environment of Debian's
# /usr/bin/python3 and runs python/tests/test_sqlite_bfile.py there against the installed
# package, which must report VERSION.
# Usage: python/check_wheel.sh WHEEL VERSION
set -euo pipefail
if [ "$#" -ne 2 ]; then
    echo "usage: $0 WHEEL VERSION" >&2
    exit 2
fi
wheel=$1 version=$2
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check "$wheel"
# From a folder of its own, so that sqlite_bfile can come only from the environment.
cd "$work"
BFILE_VERSION=$version "$work/venv/bin/python" "$source_dir/tests/test_sqlite_bfile.py" -v
