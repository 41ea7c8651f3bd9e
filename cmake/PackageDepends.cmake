# PackageDepends.cmake - run by cpack (CPACK_PROJECT_CONFIG_FILE, cmake/Package.cmake):
# sets the Debian package's Depends to what dpkg-shlibdeps finds from the symbols the
# built library uses: libsqlite3-0 (>= 3.37.0), libc6, libstdc++6, libgcc-s1, libssl3,
# libmagic1, libcurl4 and libexpat1.
if(CPACK_GENERATOR STREQUAL "DEB")
  # dpkg-shlibdeps wants a debian/control in the folder it runs in, even an empty one.
  file(MAKE_DIRECTORY ${CPACK_BFILE_SHLIBDEPS_DIR}/debian)
  file(TOUCH ${CPACK_BFILE_SHLIBDEPS_DIR}/debian/control)
  execute_process(COMMAND dpkg-shlibdeps -O -e${CPACK_BFILE_LIBRARY}
                  WORKING_DIRECTORY ${CPACK_BFILE_SHLIBDEPS_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE depends ERROR_VARIABLE complaints)
  if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_BFILE_LIBRARY} failed:\n${complaints}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${CMAKE_MATCH_1})
endif()
