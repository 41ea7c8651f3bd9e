# Package.cmake - the Debian package of the extension, made by CPack (tools/package.sh):
# the install component "bfile" (extension/install.cmake: the library, its headers, the
# CMake and pkg-config files and the documents) under /usr. The four programs are left
# out: they test and show the extension and are no part of using it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BFILE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "BFILE developers <bfile-dev@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQLite extension for a column type that refers to external files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "libbfile_ext.so is a loadable SQLite extension. A BFILE value names a directory\n"
  "alias and a file name; the alias is mapped to a directory in the table\n"
  "BFILE_DIRECTORY, and the file is read, read-only and confined to that directory,\n"
  "through SQL functions or the C interface of bfile.h.\n"
  "The package also holds the headers, a CMake package (find_package(BFile)), a\n"
  "pkg-config file (bfile_ext) and the reference.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};bfile;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The dependencies are what dpkg-shlibdeps finds from the symbols the library uses:
# libsqlite3-0 (>= 3.37.0), libc6, libstdc++6 and libgcc-s1.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building against the package needs SQLite's own header, CMake module and .pc file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqlite3-dev, pkgconf")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
