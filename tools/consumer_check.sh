#!/usr/bin/env bash
# Checks that another project can use the extension as installed: builds the consumer of
# examples/consumer with CMake (find_package(BFile)) and with a plain cc line (pkg-config),
# and runs both on a sample table, first against a staging prefix made with
# `cmake --install BUILD_DIR --prefix ...`, then against the Debian package of
# tools/package.sh unpacked with dpkg-deb -x. Each run must list the table exactly, with
# the library that tree holds and one version throughout; the library's SONAME must be
# exactly libbfile_ext.so, and the package must hold its files (the library in the
# multiarch folder, the licence as a machine-readable copyright file, a README of its
# own), declare SQLite, update the loader's cache through the ldconfig trigger and pass
# lintian without an error. Then the Python wheel that tools/package.sh leaves beside it
# is installed with pip, from no index, into a fresh virtual environment of
# /usr/bin/python3, and loaded and queried there (python/check_wheel.sh).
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

# install_libdir BUILD_DIR: where that build installs the library, relative to its prefix.
install_libdir() {
    sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$1/CMakeCache.txt"
}

# check_tree LABEL PREFIX LIBDIR: checks a tree installed with its library in
# PREFIX/LIBDIR and builds and runs the consumer against it both ways.
check_tree() {
    local label=$1 prefix=$2
    local libdir=$prefix/$3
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
staged_libdir=$(install_libdir "$build")
make_sample "$stage/$staged_libdir"
check_tree staged "$stage" "$staged_libdir"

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
package_libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(install_libdir build-package)" = "$package_libdir" ] ||
    failed "$deb: not built for the multiarch folder /usr/$package_libdir"
doc=share/doc/libbfile-ext
for file in "$package_libdir/libbfile_ext.so" include/bfile.h include/bfile_version.h \
    "$package_libdir/cmake/BFile/BFileConfig.cmake" "$package_libdir/pkgconfig/bfile_ext.pc" \
    "$doc/README.md" "$doc/reference.md" "$doc/copyright" "$doc/changelog.gz"; do
    [ -f "$unpacked/usr/$file" ] || failed "$deb: /usr/$file is missing"
done
[ ! -e "$unpacked/usr/bin" ] || failed "$deb: holds the programs"

# The licence: LICENSE's holders and every line of its terms, in the machine-readable
# format with License: Expat.
copyright=$unpacked/usr/$doc/copyright
head -n 1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    failed "$deb: the copyright file is not in the machine-readable format"
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$copyright" ||
    failed "$deb: the copyright file does not name LICENSE's holders"
[ "$(grep -cxF 'License: Expat' "$copyright")" -eq 2 ] ||
    failed "$deb: the copyright file does not give the files License: Expat with its text"
sed '1,/^Copyright (c) /d; /^$/d' LICENSE | while IFS= read -r line; do
    grep -qxF " $line" "$copyright" || failed "$deb: the copyright file lacks \"$line\""
done
# The README is the package's own, about what it installs.
readme=$unpacked/usr/$doc/README.md
if ! grep -qF "\`$package_libdir/libbfile_ext.so\`" "$readme" || grep -qF demo.sh "$readme"; then
    failed "$deb: /usr/$doc/README.md is not about what the package installs"
fi
# The loader's cache is updated by libc's trigger, not by maintainer scripts.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||')
if ! grep -qxF triggers <<<"$control" ||
    [ "$(dpkg-deb -I "$deb" triggers)" != "activate-noawait ldconfig" ]; then
    failed "$deb: does not activate the ldconfig trigger"
fi
! grep -qxE 'preinst|postinst|prerm|postrm' <<<"$control" || failed "$deb: has maintainer scripts"
# lintian: any error fails; the warnings and notes left are explained in README.md.
lintian --fail-on error "$deb" || failed "$deb: lintian reports an error"

check_tree package "$unpacked/usr" "$package_libdir"
echo "consumer check: $deb: ok"

wheels=(build-package/sqlite_bfile-*.whl)
if [ "${#wheels[@]}" -ne 1 ] || [ ! -f "${wheels[0]}" ]; then
    failed "tools/package.sh made no single wheel"
fi
python/check_wheel.sh "${wheels[0]}" "$version" || failed "${wheels[0]}: does not work installed"
echo "consumer check: ${wheels[0]}: ok"
