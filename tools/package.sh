#!/usr/bin/env bash
# Builds the Debian package of the extension with CPack (cmake/Package.cmake):
# build-package/libbfile-ext_<version>_<arch>.deb, which installs the library, its
# headers, the CMake and pkg-config files and the documents under /usr.
# Usage: tools/package.sh   (builds a Release tree in build-package/)
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-package"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
