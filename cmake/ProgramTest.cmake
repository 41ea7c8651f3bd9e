# ProgramTest.cmake - registers a program test: a Python unittest script that runs built
# programs in scratch directories, on our extension or on the stand-in of test/standin.

# add_program_test(NAME SCRIPT [VAR=VALUE ...])
# Runs ${SCRIPT} of the calling folder as the CTest test ${NAME}. The script sees its
# scratch folder, the stand-in's folder and test/progrun.py, plus the VAR=VALUE pairs
# given (for example the paths of the programs it runs).
function(add_program_test name script)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "BFILE_SCRATCH=${CMAKE_BINARY_DIR}/scratch/${name};BFILE_STANDIN_DIR=$<TARGET_FILE_DIR:bfile_standin>;PYTHONPATH=${PROJECT_SOURCE_DIR}/test;${ARGN}")
endfunction()
