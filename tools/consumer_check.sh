#!/usr/bin/env bash
# Checks that another project can use the extension as installed: builds the consumer of
# examples/consumer with CMake (find_package(BFile)) and with a plain cc line (pkg-config),
# and runs both on a sample table, first against a staging prefix made with
# `cmake --install BUILD_DIR --prefix ...`, then against the Debian package of
# tools/package.sh unpacked with dpkg-deb -x. Each run must list the table exactly, with
# the library that tree holds and one version throughout; the library's SONAME must be
# exactly libbfile_ext.so, and the package must hold its files and declare SQLite.
# Usage: tools/consumer_check.sh [BUILD_DIR]   (default build; configured and built as
# needed). Works in build-consumer/, made afresh; the package is built in build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build}
work=$repo/build-consumer
rm -rf "$work"
mkdir -p "$work"

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"
version=$(sed -n 's/^#define BFILE_VERSION "\(.*\)"$/\1/p' "$build/extension/include/bfile_version.h")
IFS=. read -r major minor patch <<<"$version"

failed() {
    echo "consumer check: $*" >&2
    exit 1
}

# The sample: one photo, a file that is not there, an SQL NULL and an unmapped alias.
data=$work/data
make_sample() {
    local libdir=$1
    mkdir -p "$data/photos"
    cp examples/photos/temp/Kavo.jpg "$data/photos/"
    sqlite3 "$data/photos.db" <<SQL
.bail on
.load $libdir/libbfile_ext.so
SELECT BFILE_CREATE_DIRECTORY('IMG', '$data/photos');
CREATE TABLE photos(id INTEGER PRIMARY KEY, photo BFILE);
INSERT INTO photos(photo) VALUES (BFILE_NAME('IMG', 'Kavo.jpg')), (BFILE_NAME('IMG', 'gone.jpg')),
                                 (NULL), (BFILE_NAME('NOWHERE', 'Kavo.jpg'));
SQL
}

expected() {
    cat <<EOF2
library version $version
BFILE_VERSION() $version
header version $version ($((10#$major * 1000000 + 10#$minor * 1000 + 10#$patch)))
$data/photos/Kavo.jpg: $(stat -c %s "$data/photos/Kavo.jpg") bytes
$data/photos/gone.jpg: missing
NULL
(alias not mapped): missing
EOF2
}

# run LABEL PROGRAM LIBDIR: runs the consumer on the sample with LIBDIR first on the
# loader's path and checks what it prints and which library it ran with.
run() {
    local label=$1 program=$2 libdir=$3 out status=0
    out=$(LD_LIBRARY_PATH=$libdir "$program" "$data/photos.db" photos photo) || status=$?
    [ "$status" -eq 0 ] || failed "$label: status $status"
    diff -u <(expected) <(printf '%s\n' "$out") || failed "$label: unexpected output"
    LD_LIBRARY_PATH=$libdir ldd "$program" | grep -qF "libbfile_ext.so => $libdir/libbfile_ext.so " ||
        failed "$label: does not run with $libdir/libbfile_ext.so"
    echo "consumer check: $label: ok"
}

# check_tree LABEL PREFIX: checks an installed tree and builds and runs the consumer
# against it both ways.
check_tree() {
    local label=$1 prefix=$2
    local libdir=$prefix/lib
    readelf -d "$libdir/libbfile_ext.so" | grep -q 'Library soname: \[libbfile_ext.so\]$' ||
        failed "$label: the SONAME is not libbfile_ext.so"

    local cmake_build=$work/$label-cmake
    cmake -S examples/consumer -B "$cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS=-Werror >/dev/null
    grep -qxF "BFile_DIR:PATH=$libdir/cmake/BFile" "$cmake_build/CMakeCache.txt" ||
        failed "$label: find_package(BFile) did not find $libdir/cmake/BFile"
    cmake --build "$cmake_build"
    run "$label, CMake" "$cmake_build/bfile_consumer" "$libdir"

    export PKG_CONFIG_PATH=$libdir/pkgconfig
    [ "$(pkg-config --modversion bfile_ext)" = "$version" ] ||
        failed "$label: pkg-config gives another version"
    [ "$(cd "$(pkg-config --variable=prefix bfile_ext)" && pwd -P)" = "$(cd "$prefix" && pwd -P)" ] ||
        failed "$label: the pkg-config prefix is not $prefix"
    # shellcheck disable=SC2046 # the flags are words
    cc -Wall -Wextra -Werror -o "$work/$label-pkgconfig" examples/consumer/consumer.c \
        $(pkg-config --cflags --libs bfile_ext)
    unset PKG_CONFIG_PATH
    run "$label, pkg-config" "$work/$label-pkgconfig" "$libdir"
}

stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null
make_sample "$stage/lib"
check_tree staged "$stage"

tools/package.sh >/dev/null
debs=(build-package/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    failed "tools/package.sh made no single .deb"
fi
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || failed "$deb: not version $version"
# SQLite 3.37 or later, as the extension needs.
sqlite_dependency=$(dpkg-deb -f "$deb" Depends | grep -o 'libsqlite3-0 (>= [^)]*)') ||
    failed "$deb: SQLite is not among its dependencies"
sqlite_minimum=${sqlite_dependency#*>= }
dpkg --compare-versions "${sqlite_minimum%)}" ge 3.37 ||
    failed "$deb: depends on $sqlite_dependency, not on 3.37 or later"
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
for file in lib/libbfile_ext.so include/bfile.h include/bfile_version.h \
    lib/cmake/BFile/BFileConfig.cmake lib/pkgconfig/bfile_ext.pc \
    share/doc/libbfile-ext/reference.md; do
    [ -f "$unpacked/usr/$file" ] || failed "$deb: /usr/$file is missing"
done
[ ! -e "$unpacked/usr/bin" ] || failed "$deb: holds the programs"
check_tree package "$unpacked/usr"
echo "consumer check: $deb: ok"
