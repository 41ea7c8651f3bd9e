# SystemPython.cmake - finds Debian's /usr/bin/python3 where its sqlite3 module can load
# extensions (pyenv builds often cannot), for the tests that load libbfile_ext.so into
# Python.
#
# Sets BFILE_SYSTEM_PYTHON to that interpreter, or leaves it empty: also in sanitizer
# builds, where an uninstrumented interpreter cannot take the instrumented library without
# the sanitizer runtime preloaded, which then reports the interpreter's own leaks.
set(BFILE_SYSTEM_PYTHON "")
find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(SYSTEM_PYTHON3 AND NOT BFILE_SANITIZE)
  execute_process(COMMAND ${SYSTEM_PYTHON3} -c
                    "import sqlite3; sqlite3.connect(':memory:').enable_load_extension(True)"
                  RESULT_VARIABLE python_cannot_load OUTPUT_QUIET ERROR_QUIET)
  if(python_cannot_load EQUAL 0)
    set(BFILE_SYSTEM_PYTHON ${SYSTEM_PYTHON3})
  endif()
endif()
