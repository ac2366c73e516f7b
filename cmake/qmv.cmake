# Helpers shared by every package folder.
#
#   qmv_library(<target> SOURCES a.cc b.cc DEPS other_target fmt::fmt)
#     A static library for one package. Headers are included by their path below src/
#     ("qev/request/request.h"), so every library exports src/ as its include folder.
#
#   qmv_test(<target> SOURCES a_test.cc DEPS lib_under_test)
#     A GoogleTest executable registered with CTest under its target name.
set(QMV_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)

function(qmv_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${QMV_SRC_ROOT} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QMV_SRC_ROOT} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(qmv_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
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
  target_include_directories(${target} PRIVATE ${QMV_SRC_ROOT} ${PROJECT_SOURCE_DIR}/testing ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300)
endfunction()
