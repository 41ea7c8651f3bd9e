# extension/tests/web_server.cmake: the tests that run against a real web server, the
# nginx of tools/nginx_server.sh. The fixture "web_server" starts one on 127.0.0.1:7581
# (http) and 127.0.0.1:7582 (https) (BFILE_WEB_HTTP_PORT and BFILE_WEB_HTTPS_PORT at
# configure time move them) in ${CMAKE_BINARY_DIR}/web_server and stops it after
# the last test that requires it; where nginx or openssl is missing, web_server_start
# fails naming the package and those tests do not run.
set(web_server_script ${PROJECT_SOURCE_DIR}/tools/nginx_server.sh)
bfile_server_port(BFILE_WEB_HTTP_PORT 7581)
bfile_server_port(BFILE_WEB_HTTPS_PORT 7582)
# What a test that requires the fixture is given: the env file with the URLs, the CA to
# trust and the tree served. Each test puts its files in a folder of its own there.
bfile_add_server_fixture(web_server SCRIPT ${web_server_script}
  DIR ${CMAKE_BINARY_DIR}/web_server START_TIMEOUT 60 STOP_TIMEOUT 30
  ENV_VARIABLE BFILE_WEB_ENV START_ENVIRONMENT BFILE_WEB_HTTP_PORT=${BFILE_WEB_HTTP_PORT}
                                                BFILE_WEB_HTTPS_PORT=${BFILE_WEB_HTTPS_PORT})

# What the server answers, through curl; and the script's own start and stop, on ports of
# the test's own in a directory of its own.
set(web_server_test ${CMAKE_CURRENT_SOURCE_DIR}/web_server_test.py)
add_test(NAME web_server_answers
  COMMAND ${Python3_EXECUTABLE} ${web_server_test} WebServerAnswers)
set_tests_properties(web_server_answers PROPERTIES ${web_server_test_properties})
add_test(NAME web_server_life
  COMMAND ${Python3_EXECUTABLE} ${web_server_test} WebServerLife)
set_tests_properties(web_server_life PROPERTIES TIMEOUT 120 ENVIRONMENT
  "BFILE_WEB_SCRIPT=${web_server_script};BFILE_WEB_LIFE_DIR=${CMAKE_BINARY_DIR}/web_server-life;BFILE_WEB_HTTP_PORT=7591;BFILE_WEB_HTTPS_PORT=7592")

# The SQL functions over web folders of the server, over http and https.
add_executable(bfile_web_tests web_server_store_test.cpp)
target_include_directories(bfile_web_tests PRIVATE ${PROJECT_SOURCE_DIR}/extension/src)
target_link_libraries(bfile_web_tests PRIVATE bfile_core bfile_test_support GTest::gtest_main)
gtest_discover_tests(bfile_web_tests TEST_FILTER "WebServerTest.*"
  PROPERTIES ${web_server_test_properties})
