# lp_test_suite(NAME LABEL SOURCES ... LIBS ...)
# One test executable per subsystem keeps links few; each GoogleTest case is its own CTest test.
function(lp_test_suite name label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  # The shared entry runs a child body instead of the tests when a test asks for one.
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The ENVIRONMENT test property keeps only its first entry when passed through test discovery,
  # so the folders reach every test through an env launcher instead.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;LP_SOURCE_DIR=${PROJECT_SOURCE_DIR};LP_BINARY_DIR=${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()
