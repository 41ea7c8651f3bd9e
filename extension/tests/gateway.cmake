# extension/tests/gateway.cmake: the tests that run against a real S3 server, the Ceph
# object gateway of tools/ceph_gateway.sh. The fixture "gateway" starts one on
# 127.0.0.1:7480 (the port the README's recipes name; BFILE_GATEWAY_PORT and
# BFILE_GATEWAY_MON_PORT at configure time move it) in ${CMAKE_BINARY_DIR}/gateway and
# stops it after the last test that requires it; where the Ceph packages are missing,
# gateway_start fails naming them and those tests do not run.
set(gateway_script ${PROJECT_SOURCE_DIR}/tools/ceph_gateway.sh)
bfile_server_port(BFILE_GATEWAY_PORT 7480)
math(EXPR gateway_mon_port "${BFILE_GATEWAY_PORT} + 9309")
bfile_server_port(BFILE_GATEWAY_MON_PORT ${gateway_mon_port})
# What a test that requires the fixture is given: the env file with the endpoint and keys.
bfile_add_server_fixture(gateway SCRIPT ${gateway_script} DIR ${CMAKE_BINARY_DIR}/gateway
  START_TIMEOUT 180 STOP_TIMEOUT 60 ENV_VARIABLE BFILE_GATEWAY_ENV
  START_ENVIRONMENT BFILE_GATEWAY_PORT=${BFILE_GATEWAY_PORT}
                    BFILE_GATEWAY_MON_PORT=${BFILE_GATEWAY_MON_PORT})

# The tests' own S3 client, which puts the objects (libcurl's SigV4).
add_library(bfile_gateway_client STATIC gateway_client.cpp)
target_link_libraries(bfile_gateway_client PUBLIC CURL::libcurl)

# Each test makes buckets of its own process's name, so they run in parallel. The test of
# a gateway stopped mid-run starts its own on other ports, in a directory of its own.
add_executable(bfile_gateway_tests gateway_test.cpp store_tree.cpp)
target_include_directories(bfile_gateway_tests PRIVATE ${PROJECT_SOURCE_DIR}/extension/src)
target_link_libraries(bfile_gateway_tests
  PRIVATE bfile_core bfile_test_support bfile_gateway_client GTest::gtest_main)
gtest_discover_tests(bfile_gateway_tests TEST_FILTER "GatewayTest.*"
  PROPERTIES ${gateway_test_properties})
add_test(NAME bfile_gateway_stopped
  COMMAND bfile_gateway_tests --gtest_filter=GatewayStopped.*)
set_tests_properties(bfile_gateway_stopped PROPERTIES TIMEOUT 180 ENVIRONMENT
  "BFILE_GATEWAY_SCRIPT=${gateway_script};BFILE_GATEWAY_STOPPED_DIR=${CMAKE_BINARY_DIR}/gateway-stopped;BFILE_GATEWAY_PORT=7491;BFILE_GATEWAY_MON_PORT=17491")
