# extension/tests/server_fixture.cmake: a CTest fixture of a server that a project script
# (tools/ceph_gateway.sh, tools/nginx_server.sh) starts on 127.0.0.1 and stops.
#
# bfile_add_server_fixture(NAME SCRIPT script DIR dir START_TIMEOUT s STOP_TIMEOUT s
#                          START_ENVIRONMENT var=value... ENV_VARIABLE var)
# adds the tests NAME_start (FIXTURES_SETUP NAME: `script start dir` with
# START_ENVIRONMENT, the ports) and NAME_stop (FIXTURES_CLEANUP NAME: `script stop dir`),
# and sets NAME_test_properties in the caller's scope: what a test that requires the
# fixture is given, FIXTURES_REQUIRED NAME and ENV_VARIABLE naming the env file the script
# writes, dir/env.
# bfile_server_port(VAR variable DEFAULT port) sets variable in the caller's scope to the
# port that the environment variable of the same name gave at configure time (./test.sh
# configures at each run), else to port: so a run can move a server off a port in use.
function(bfile_server_port variable default)
  if(DEFINED ENV{${variable}} AND NOT "$ENV{${variable}}" STREQUAL "")
    set(${variable} "$ENV{${variable}}" PARENT_SCOPE)
  else()
    set(${variable} "${default}" PARENT_SCOPE)
  endif()
endfunction()

function(bfile_add_server_fixture name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SCRIPT;DIR;START_TIMEOUT;STOP_TIMEOUT;ENV_VARIABLE"
                        "START_ENVIRONMENT")
  add_test(NAME ${name}_start COMMAND ${arg_SCRIPT} start ${arg_DIR})
  add_test(NAME ${name}_stop COMMAND ${arg_SCRIPT} stop ${arg_DIR})
  set_tests_properties(${name}_start PROPERTIES FIXTURES_SETUP ${name}
    TIMEOUT ${arg_START_TIMEOUT} ENVIRONMENT "${arg_START_ENVIRONMENT}")
  set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP ${name}
    TIMEOUT ${arg_STOP_TIMEOUT})
  set(${name}_test_properties FIXTURES_REQUIRED ${name}
    ENVIRONMENT "${arg_ENV_VARIABLE}=${arg_DIR}/env" PARENT_SCOPE)
endfunction()
