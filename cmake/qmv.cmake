# Helpers shared by every package folder.
#
#   qmv_library(<target> SOURCES a.cc b.cc [HEADERS c.h] DEPS other_target fmt::fmt
#               [LINK_ONLY third_target WHY "reason"])
#     A static library for one package (an INTERFACE library when it has no SOURCES). Headers
#     are included by their path below src/ ("qev/request/request.h"), so every library exports
#     src/ as its include folder.
#
#   qmv_test_support(<target> SOURCES a.cc [HEADERS b.h] DEPS other_target)
#     A library that only tests link (shared test helpers, sample records), built as
#     qmv_library builds one and marked as test code (QMV_TEST_CODE) wherever it stands: no
#     production target may link it, directly or through another target's interface; the
#     configure step stops on such a link (qmv_check_test_code below).
#
#   qmv_test(<target> SOURCES a_test.cc [HEADERS a_test_util.h] DEPS lib_under_test)
#     A GoogleTest executable registered with CTest under its target name, marked as test code.
#
# DEPS is the full list of what the target's files may include (tools/include_check.py,
# CTest qmv_include_check); a DEPS entry none of whose headers the target's files include is a
# finding. LINK_ONLY names the targets that are linked as DEPS are but whose headers the
# target does not include (it calls code declared by another dep's header); WHY, required
# with it, says why they are linked. HEADERS are the target's own headers: they are part of
# its sources, so the build and CMake's file API code model list them, and every header
# belongs to the one target that lists it.
#
# Each target records what it was given as properties that the checks read from the build:
# QMV_PACKAGE (the helper that made it: qmv_library, qmv_test_support or qmv_test), QMV_DEPS (the
# DEPS as written), QMV_LINK_ONLY and QMV_LINK_ONLY_WHY, and QMV_TEST_CODE (TRUE on qmv_test and
# qmv_test_support targets). A package links what its DEPS and LINK_ONLY name and nothing else:
# a target_link_libraries of its own beside the helper is a finding of the include check.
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

# Parses the arguments that qmv_library, qmv_test_support and qmv_test share into ARG_SOURCES,
# ARG_HEADERS, ARG_WRITTEN_DEPS (the DEPS as written), ARG_LINK_ONLY, ARG_WHY and ARG_DEPS
# (DEPS and LINK_ONLY together: what is linked); qmv_record_package stores them on the target.
macro(qmv_parse_package_args kind target)
  cmake_parse_arguments(ARG "" "WHY" "SOURCES;HEADERS;DEPS;LINK_ONLY" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${kind}(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_LINK_ONLY AND NOT ARG_WHY)
    message(FATAL_ERROR "${kind}(${target}): LINK_ONLY ${ARG_LINK_ONLY} needs WHY \"reason\"")
  endif()
  if(ARG_WHY AND NOT ARG_LINK_ONLY)
    message(FATAL_ERROR "${kind}(${target}): WHY without LINK_ONLY")
  endif()
  set(ARG_WRITTEN_DEPS ${ARG_DEPS})
  list(APPEND ARG_DEPS ${ARG_LINK_ONLY})
endmacro()

function(qmv_record_package kind target test_code)
  # The reason is one line, however the call wraps it.
  string(REGEX REPLACE "[ \t\r\n]+" " " ARG_WHY "${ARG_WHY}")
  set_target_properties(${target} PROPERTIES
    QMV_PACKAGE ${kind}
    QMV_TEST_CODE ${test_code}
    QMV_DEPS "${ARG_WRITTEN_DEPS}"
    QMV_LINK_ONLY "${ARG_LINK_ONLY}"
    QMV_LINK_ONLY_WHY "${ARG_WHY}")
endfunction()

macro(qmv_add_package_library kind target test_code)
  qmv_parse_package_args(${kind} ${target} ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES} ${ARG_HEADERS})
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM qmv_lib_pch)
    target_include_directories(${target} PUBLIC ${QMV_SRC_ROOT} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # The headers are the library's own sources, not its consumers' (an INTERFACE library may
    # hold sources of its own): nothing is compiled for them.
    add_library(${target} INTERFACE ${ARG_HEADERS})
    target_include_directories(${target} INTERFACE ${QMV_SRC_ROOT} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  qmv_record_package(${kind} ${target} ${test_code})
endmacro()

function(qmv_library target)
  qmv_add_package_library(qmv_library ${target} FALSE ${ARGN})
endfunction()

function(qmv_test_support target)
  qmv_add_package_library(qmv_test_support ${target} TRUE ${ARGN})
endfunction()

# Every test executable reuses one precompiled header of the test framework and the standard
# headers that nearly every test includes, so that each test file skips parsing them. The
# header holds nothing of ours and no third-party header whose macros differ between targets.
# It is test code (QMV_TEST_CODE), in the top layer of cmake/layers.cmake.
add_library(qmv_test_pch OBJECT ${PROJECT_SOURCE_DIR}/testing/pch/pch.cc)
set_target_properties(qmv_test_pch PROPERTIES QMV_TEST_CODE TRUE)
target_link_libraries(qmv_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
target_compile_options(qmv_test_pch PRIVATE ${QMV_TEST_FLAGS})
target_precompile_headers(qmv_test_pch PRIVATE
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
  <memory> <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>)

function(qmv_test target)
  qmv_parse_package_args(qmv_test ${target} ${ARGN})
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
  add_executable(${target} ${ARG_SOURCES} ${ARG_HEADERS})
  qmv_record_package(qmv_test ${target} TRUE)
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

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# The configure step ends with qmv_check_test_code: a production target (neither marked
# QMV_TEST_CODE nor below testing/, bench/ or fuzz/) that links test code, directly or through
# the interface of a target it links, stops it with both names and the path between them.

# The targets that one entry of a link list names (qmv_link_entry_name of cmake/targets.cmake),
# an alias as the target it stands for; entries that are not targets name none.
function(qmv_link_entry_targets entry out)
  set(names)
  qmv_link_entry_name("${entry}" entry)
  if(entry AND TARGET "${entry}")
    get_target_property(aliased "${entry}" ALIASED_TARGET)
    if(aliased)
      set(entry ${aliased})
    endif()
    list(APPEND names ${entry})
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(qmv_is_test_code target out)
  get_target_property(marked ${target} QMV_TEST_CODE)
  get_target_property(imported ${target} IMPORTED)
  set(result FALSE)
  if(marked)
    set(result TRUE)
  elseif(NOT imported)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(folder testing bench fuzz)
      set(root ${PROJECT_SOURCE_DIR}/${folder})
      cmake_path(IS_PREFIX root "${dir}" NORMALIZE below)
      if(below)
        set(result TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The first test-code target that <target> reaches through its links (directly, or through
# the INTERFACE_LINK_LIBRARIES of what it links), with the path to it. With <through_product>
# FALSE, the walk does not go on through another production target of the build (that target
# is then a finding of its own).
# Queues the targets that the link entries <entries> name and that the walk has not met yet,
# each with its path: the path <from_path>, then the target.
macro(qmv_queue_links from_path entries)
  foreach(entry IN LISTS ${entries})
    qmv_link_entry_targets("${entry}" names)
    foreach(name IN LISTS names)
      if(NOT DEFINED path_${name})
        list(APPEND queue ${name})
        set(path_${name} "${from_path} -> ${name}")
      endif()
    endforeach()
  endforeach()
endmacro()

function(qmv_find_test_code target through_product out_found out_path)
  set(links)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
  list(APPEND links ${interface_links})
  set(queue)
  qmv_queue_links("${target}" links)
  set(seen ${target})
  while(queue)
    list(POP_FRONT queue dep)
    if(dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    qmv_is_test_code(${dep} dep_test_code)
    if(dep_test_code)
      set(${out_found} ${dep} PARENT_SCOPE)
      set(${out_path} "${path_${dep}}" PARENT_SCOPE)
      return()
    endif()
    get_target_property(imported ${dep} IMPORTED)
    if(NOT through_product AND NOT imported)
      continue()
    endif()
    get_target_property(dep_links ${dep} INTERFACE_LINK_LIBRARIES)
    qmv_queue_links("${path_${dep}}" dep_links)
  endwhile()
  set(${out_found} "" PARENT_SCOPE)
  set(${out_path} "" PARENT_SCOPE)
endfunction()

function(qmv_check_test_code)
  qmv_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(product)
  foreach(target IN LISTS targets)
    qmv_is_test_code(${target} test_code)
    if(NOT test_code)
      list(APPEND product ${target})
    endif()
  endforeach()
  # First the production targets that link test code themselves (or through imported targets),
  # then those that reach it only through one of them.
  set(findings)
  set(found_in)
  foreach(target IN LISTS product)
    qmv_find_test_code(${target} FALSE found path)
    if(found)
      list(APPEND findings "production target ${target} links test code ${found} (${path})")
      list(APPEND found_in ${target})
    endif()
  endforeach()
  if(NOT findings)
    return()
  endif()
  set(through)
  foreach(target IN LISTS product)
    if(NOT target IN_LIST found_in)
      qmv_find_test_code(${target} TRUE found path)
      if(found)
        list(APPEND through "${target}")
      endif()
    endif()
  endforeach()
  list(JOIN findings "\n  " text)
  if(through)
    list(LENGTH through count)
    list(JOIN through " " through)
    string(APPEND text "\n  and through them, ${count} more production targets: ${through}")
  endif()
  message(FATAL_ERROR "Test code linked into the product (qmv_test and qmv_test_support targets "
                      "and what stands below testing/, bench/ and fuzz/ are for tests only):\n  ${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qmv_check_test_code)
