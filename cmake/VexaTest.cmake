include(GoogleTest)

# The test programs share one precompiled header: GoogleTest, the standard library, Boost.JSON and
# the Asio parts the fixtures use, which most test files read in full before a line of their own
# (parsing them was about half of a test file's compile time). It is built once, by the object
# library vexa_test_pch, with the flags and definitions of the test programs. A program whose
# definitions differ (GCC refuses the header then) still compiles: GCC reads the headers instead.
option(VEXA_TEST_PCH "Build the test programs with a shared precompiled header" ON)
set(VEXA_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <boost/json/array.hpp> <boost/json/object.hpp> <boost/json/string.hpp> <boost/json/value.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/use_future.hpp>
  <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <expected> <filesystem> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
  <thread> <utility> <vector>)

# Test code is compiled for debugging (-Og -g, after the build's own levels, so they win): a failing
# test steps through in a debugger as written, and the test files, half of the build, compile in
# about 40% less time than at -O2. The libraries they test keep the build's levels.
set(VEXA_TEST_COMPILE_OPTIONS -Og -g)

# vexa_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK ...] [PROPERTIES ...])
# Builds one GoogleTest executable and registers each of its tests with CTest.
function(vexa_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${VEXA_TEST_COMPILE_OPTIONS})
  if(VEXA_TEST_PCH)
    if(NOT TARGET vexa_test_pch)
      add_library(vexa_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
      target_link_libraries(vexa_test_pch PRIVATE GTest::gtest Boost::json)
      target_compile_options(vexa_test_pch PRIVATE ${VEXA_TEST_COMPILE_OPTIONS})
      target_precompile_headers(vexa_test_pch PRIVATE ${VEXA_TEST_PCH_HEADERS})
    endif()
    target_precompile_headers(${name} REUSE_FROM vexa_test_pch)
  endif()
  set(props ENVIRONMENT "VEXA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  list(APPEND props ${ARG_PROPERTIES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

