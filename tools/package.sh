#!/usr/bin/env bash
# Builds the packages of the extension in build-package/ (a Release tree for the prefix
# /usr): the Debian package libbfile-ext_<version>_<arch>.deb made by CPack
# (cmake/Package.cmake), which installs the library in the multiarch folder, its headers,
# the CMake and pkg-config files and the documents under /usr, and beside it the Python
# wheel sqlite_bfile-<version>-py3-none-<platform>.whl (python/), which holds the library.
# Usage: tools/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-package"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
cmake --build "$build" --target python_wheel
