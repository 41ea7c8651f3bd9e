# install.cmake - what `cmake --install` puts in place for programs and projects that use
# the extension, all in the install component "bfile" (what the Debian package holds):
#   lib/libbfile_ext.so                  the extension
#   include/bfile.h, bfile_version.h     its C interface
#   lib/cmake/BFile/                     the CMake package: find_package(BFile CONFIG)
#                                        gives the imported target BFile::bfile_ext, which
#                                        brings SQLite::SQLite3 with it
#   lib/pkgconfig/bfile_ext.pc           the pkg-config file (requires sqlite3)
#   share/doc/libbfile-ext/              README.md, reference.md (extension/README.md) and
#                                        performance.md
# Each of these files finds the others from its own place, never from an absolute prefix,
# so an installed tree still works when moved: a staging prefix, or the package unpacked
# anywhere.
include(CMakePackageConfigHelpers)

# lib, not the multiarch directory that GNUInstallDirs picks for /usr: the installed
# programs find the library through their RUNPATH $ORIGIN/../lib.
set(bfile_libdir lib)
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

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/performance.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BFILE_PACKAGE_NAME} COMPONENT bfile)
install(FILES README.md RENAME reference.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BFILE_PACKAGE_NAME} COMPONENT bfile)
