# Helpers shared by every package folder.
#
#   qmv_library(<target> SOURCES a.cc b.cc [HEADERS c.h] DEPS other_target fmt::fmt)
#     A static library for one package. Headers are included by their path below src/
#     ("qev/request/request.h"), so every library exports src/ as its include folder.
#
#   qmv_test_support(<target> SOURCES a.cc [HEADERS b.h] DEPS other_target)
#     A library that only tests link (shared test helpers, sample records), built as
#     qmv_library builds one. It is test code wherever it stands: no package of the product may
#     name it in its DEPS (cmake/layers.cmake).
#
#   qmv_test(<target> SOURCES a_test.cc [HEADERS a_test_util.h] DEPS lib_under_test)
#     A GoogleTest executable registered with CTest under its target name.
#
# DEPS is the full list of what the target's files may include (tools/include_check.py,
# CTest qmv_include_check). HEADERS names the headers of the target that the include check
# cannot tell by their folder alone (a header-only part of a folder with several targets, a
# test's helper header); the build does not read it.
set(QMV_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)

# Test executables and generated clients carry line tables only (-g1) in every build type
# with debug information: enough for backtraces and sanitizer reports, at a fraction of the
# compile cost of full debug information.
set(QMV_LIGHT_DEBUG_FLAGS)
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  set(QMV_LIGHT_DEBUG_FLAGS -g1)
endif()
# Test code itself is compiled without optimization (the code under test keeps the build
# type's): most of a test file's compile time is spent optimizing its assertions.
set(QMV_TEST_FLAGS ${QMV_LIGHT_DEBUG_FLAGS} -O0 -pthread)

# Every library (and every generated client) reuses one precompiled header of the standard
# headers that most of them include, so that each file skips parsing them. It holds nothing of
# ours and no third-party header, so that the macros a target defines (FMT_SHARED, ...) do not
# matter to it; every library is compiled with -pthread (which defines _REENTRANT) so that
# all of them match it.
add_library(qmv_lib_pch OBJECT ${QMV_SRC_ROOT}/pch/pch.cc)
target_compile_options(qmv_lib_pch PRIVATE -pthread)
target_precompile_headers(qmv_lib_pch PRIVATE
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <cstddef>
  <cstdint> <cstdlib> <cstring> <functional> <limits> <map> <memory> <mutex> <optional> <span>
  <stdexcept> <string> <string_view> <thread> <utility> <vector>)

function(qmv_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM qmv_lib_pch)
    target_include_directories(${target} PUBLIC ${QMV_SRC_ROOT} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QMV_SRC_ROOT} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(qmv_test_support target)
  qmv_library(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES QMV_TEST_CODE TRUE)
endfunction()

# Every test executable reuses one precompiled header of the test framework and the standard
# headers that nearly every test includes, so that each test file skips parsing them. The
# header holds nothing of ours and no third-party header whose macros differ between targets.
add_library(qmv_test_pch OBJECT ${PROJECT_SOURCE_DIR}/testing/pch/pch.cc)
target_link_libraries(qmv_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
target_compile_options(qmv_test_pch PRIVATE ${QMV_TEST_FLAGS})
target_precompile_headers(qmv_test_pch PRIVATE
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
  <memory> <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>)

function(qmv_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  # A test whose source is not written yet is skipped with a warning while developing, so a
  # half-done package does not stop everyone else's configure; under CI it is an error.
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "test ${target}: missing source ${src}")
      endif()
      message(WARNING "test ${target} skipped: missing source ${src}")
      return()
    endif()
  endforeach()
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES QMV_TEST_CODE TRUE)
  # The flags of the precompiled header (-pthread defines _REENTRANT, -O0 leaves __OPTIMIZE__
  # undefined): a test compiled otherwise would not use it.
  target_compile_options(${target} PRIVATE ${QMV_TEST_FLAGS})
  target_precompile_headers(${target} REUSE_FROM qmv_test_pch)
  target_include_directories(${target} PRIVATE ${QMV_SRC_ROOT} ${PROJECT_SOURCE_DIR}/testing ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300)
endfunction()

#   qmv_interface_check(<service> <count> SLOT=NAME[,NAME...] ...)
#     A CTest entry service_<service>_interface that checks the generated interface of a
#     client with tools/interface_slots.py: its number of methods, their byte order by name and
#     the methods that stand in the given slots.
function(qmv_interface_check service count)
  add_test(NAME service_${service}_interface
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/interface_slots.py
                   ${PROJECT_BINARY_DIR}/generated/service/${service}/${service}iface/interface.h
                   ${count} ${ARGN})
endfunction()
