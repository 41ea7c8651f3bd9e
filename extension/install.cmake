# install.cmake - what `cmake --install` puts in place for programs and projects that use
# the extension, all in the install component "bfile" (what the Debian package holds);
# LIBDIR is CMAKE_INSTALL_LIBDIR, lib/x86_64-linux-gnu for the prefix /usr, else lib:
#   LIBDIR/libbfile_ext.so               the extension
#   include/bfile.h, bfile_version.h     its C interface
#   LIBDIR/cmake/BFile/                  the CMake package: find_package(BFile CONFIG)
#                                        gives the imported target BFile::bfile_ext, which
#                                        brings SQLite::SQLite3 with it
#   LIBDIR/pkgconfig/bfile_ext.pc        the pkg-config file (requires sqlite3)
#   share/doc/libbfile-ext/              README.md (installed_readme.md.in: what is
#                                        installed), reference.md (extension/README.md),
#                                        performance.md, copyright (LICENSE, in Debian's
#                                        machine-readable format) and changelog.gz
# Each of these files finds the others from its own place, never from an absolute prefix,
# so an installed tree still works when moved: a staging prefix, or the package unpacked
# anywhere.
include(CMakePackageConfigHelpers)

set(bfile_libdir ${CMAKE_INSTALL_LIBDIR})
set(bfile_cmakedir ${bfile_libdir}/cmake/BFile)
set(bfile_pkgconfigdir ${bfile_libdir}/pkgconfig)

install(TARGETS bfile_ext EXPORT BFileTargets
        LIBRARY DESTINATION ${bfile_libdir} COMPONENT bfile)
install(FILES include/bfile.h ${bfile_generated_include}/bfile_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT bfile)

install(EXPORT BFileTargets NAMESPACE BFile:: DESTINATION ${bfile_cmakedir} COMPONENT bfile)
configure_package_config_file(BFileConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/BFileConfig.cmake
                              INSTALL_DESTINATION ${bfile_cmakedir})
# Versions of one major number keep the C interface and the stored format.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/BFileConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/BFileConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/BFileConfigVersion.cmake
        DESTINATION ${bfile_cmakedir} COMPONENT bfile)

# The .pc file names its prefix relative to ${pcfiledir}, the folder it is found in.
file(RELATIVE_PATH bfile_pc_prefix /prefix/${bfile_pkgconfigdir} /prefix)
string(REGEX REPLACE "/$" "" bfile_pc_prefix ${bfile_pc_prefix})
configure_file(bfile_ext.pc.in ${CMAKE_CURRENT_BINARY_DIR}/bfile_ext.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bfile_ext.pc
        DESTINATION ${bfile_pkgconfigdir} COMPONENT bfile)

set(bfile_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BFILE_PACKAGE_NAME})
configure_file(installed_readme.md.in ${CMAKE_CURRENT_BINARY_DIR}/doc/README.md @ONLY)

# copyright: LICENSE in the machine-readable format of Debian's copyright files, the
# licence's text a paragraph of lines indented by one space, "." for an empty line.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE bfile_licence)
if(NOT bfile_licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEARS HOLDERS\"")
endif()
set(bfile_copyright ${CMAKE_MATCH_1})
string(FIND "${bfile_licence}" "${CMAKE_MATCH_0}" bfile_terms_start)
string(LENGTH "${CMAKE_MATCH_0}" bfile_copyright_length)
math(EXPR bfile_terms_start "${bfile_terms_start} + ${bfile_copyright_length}")
string(SUBSTRING "${bfile_licence}" ${bfile_terms_start} -1 bfile_licence_terms)
string(STRIP "${bfile_licence_terms}" bfile_licence_terms)
string(REPLACE "\n\n" "\n.\n" bfile_licence_terms "${bfile_licence_terms}")
string(REPLACE "\n" "\n " bfile_licence_terms " ${bfile_licence_terms}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: BFILE for SQLite
Upstream-Contact: @BFILE_PACKAGE_CONTACT@

Files: *
Copyright: @bfile_copyright@
License: Expat

License: Expat
@bfile_licence_terms@
]] @ONLY)

# changelog.gz: the Debian changelog of a native package, one entry for this version,
# compressed as Debian wants it (gzip -9n: no name or time stamp inside). Its date is now,
# or SOURCE_DATE_EPOCH, which string(TIMESTAMP) follows, for a reproducible package.
string(TIMESTAMP bfile_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog CONTENT [[
@BFILE_PACKAGE_NAME@ (@PROJECT_VERSION@) stable; urgency=medium

  * Version @PROJECT_VERSION@ of the BFILE extension for SQLite.

 -- @BFILE_PACKAGE_CONTACT@  @bfile_changelog_date@
]] @ONLY)
execute_process(COMMAND gzip -9n --stdout ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
                OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/README.md ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz ${PROJECT_SOURCE_DIR}/docs/performance.md
        DESTINATION ${bfile_docdir} COMPONENT bfile)
install(FILES README.md RENAME reference.md DESTINATION ${bfile_docdir} COMPONENT bfile)
