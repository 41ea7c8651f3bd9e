# Package.cmake - the Debian package of the extension, made by CPack (tools/package.sh,
# which configures the prefix /usr): the install component "bfile"
# (extension/install.cmake: the library in the multiarch folder, its headers, the CMake
# and pkg-config files and the documents with copyright and changelog) under /usr. The
# four programs are left out: they test and show the extension and are no part of using it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BFILE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BFILE_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQLite extension for a column type that refers to external files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "libbfile_ext.so is a loadable SQLite extension. A BFILE value names a directory\n"
  "alias and a file name; the alias is mapped to a directory in the table\n"
  "BFILE_DIRECTORY, and the file is read, read-only and confined to that\n"
  "directory, through SQL functions or the C interface of bfile.h.\n"
  "The package also holds the headers, a CMake package (find_package(BFile)), a\n"
  "pkg-config file (bfile_ext) and the reference.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};bfile;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Building against the package needs SQLite's own header, CMake module and .pc file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqlite3-dev, pkgconf")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The loader's cache is updated through libc's ldconfig trigger, not by maintainer
# scripts. CPack writes postinst and postrm scripts that call ldconfig whenever it finds
# a shared library under /usr/lib, which it looks for only to compute the dependencies
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS); so that stays off, and PackageDepends.cmake computes
# them with dpkg-shlibdeps as CPack would.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/triggers CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/triggers)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake)
set(CPACK_BFILE_LIBRARY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libbfile_ext.so)
set(CPACK_BFILE_SHLIBDEPS_DIR ${PROJECT_BINARY_DIR}/package/shlibdeps)

include(CPack)
