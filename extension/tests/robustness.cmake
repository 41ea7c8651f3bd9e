# robustness.cmake - the fault and load tests of the extension: files and aliases that
# change while open, descriptors and memory under load, the limit of open handles, threads,
# path confinement, and the process-wide locks. Included from this folder's CMakeLists.txt,
# after bfile_test_support is defined.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

add_executable(bfile_robustness_tests
  ${CMAKE_CURRENT_LIST_DIR}/robustness_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mapped_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alias_change_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/confinement_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory_change_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory_lookup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_change_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locked_roots_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_ahead_sharing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subdirectory_cache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writable_roots_test.cpp)
# The extension's own headers, for its documented limits (kMaxOpenFiles, ...).
target_include_directories(bfile_robustness_tests PRIVATE ${PROJECT_SOURCE_DIR}/extension/src)
target_link_libraries(bfile_robustness_tests
  PRIVATE bfile_ext bfile_test_support GTest::gtest_main Threads::Threads)
gtest_discover_tests(bfile_robustness_tests)

# The process-wide locks and writable roots, taken in the test's own process (they cannot
# be undone, so each binary holds its test alone).
add_executable(bfile_process_lock_tests ${CMAKE_CURRENT_LIST_DIR}/process_lock_test.cpp)
target_link_libraries(bfile_process_lock_tests
  PRIVATE bfile_ext bfile_test_support GTest::gtest_main)
gtest_discover_tests(bfile_process_lock_tests)
add_executable(bfile_process_writable_tests ${CMAKE_CURRENT_LIST_DIR}/process_writable_test.cpp)
target_link_libraries(bfile_process_writable_tests
  PRIVATE bfile_ext bfile_test_support GTest::gtest_main)
gtest_discover_tests(bfile_process_writable_tests)

# Load and unload by path, in a program that does not link the extension.
add_executable(bfile_unload_tests ${CMAKE_CURRENT_LIST_DIR}/unload_test.cpp)
target_compile_definitions(bfile_unload_tests PRIVATE BFILE_EXT_PATH="$<TARGET_FILE:bfile_ext>")
target_link_libraries(bfile_unload_tests PRIVATE SQLite::SQLite3 GTest::gtest_main)
add_dependencies(bfile_unload_tests bfile_ext)
gtest_discover_tests(bfile_unload_tests)

# The same confinement where openat2 is missing (ENOSYS) or forbidden (EPERM): the
# extension walks each name one component at a time, and every confinement case must still
# be refused and every file inside still read.
add_executable(without_openat2 ${CMAKE_CURRENT_LIST_DIR}/without_openat2.cpp)
foreach(openat2_error ENOSYS EPERM)
  add_test(NAME bfile_walk_${openat2_error}_robustness
    COMMAND without_openat2 ${openat2_error} $<TARGET_FILE:bfile_robustness_tests>
            "--gtest_filter=Confinement*:BothInterfaces/ConfinedFiles*:LockedRoots*:PseudoFileSystems*:SpecialFiles*:DirectoryTable*:SubdirectoriesKept*")
  add_test(NAME bfile_walk_${openat2_error}_interfaces
    COMMAND without_openat2 ${openat2_error} $<TARGET_FILE:bfile_ext_tests>
            # Objects are never opened beneath a directory; that recipe needs the gateway.
            "--gtest_filter=-Recipes.MovingAFolderToABucket")
endforeach()
