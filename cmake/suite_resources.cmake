# The suite's resource files and the Java archives of the tests' device.
#
# Java (Debian's JDK, scripts/setup.sh installs default-jdk-headless) builds the qualification
# function the suite deploys and the fake runtime the end-to-end test installs. Without it the
# project does not configure.
find_package(Java 1.8 COMPONENTS Development)
if(NOT Java_JAVAC_EXECUTABLE OR NOT Java_JAR_EXECUTABLE)
  message(FATAL_ERROR
    "javac and jar are missing: install a JDK (bash scripts/setup.sh installs default-jdk-headless)")
endif()

# The busybox binary the suite copies to a Linux device: this machine's (Debian's) busybox.
set(QMV_BUSYBOX /bin/busybox)
if(NOT EXISTS ${QMV_BUSYBOX})
  message(FATAL_ERROR "${QMV_BUSYBOX} is missing: install busybox (bash scripts/setup.sh)")
endif()
# The qualification function's archive (src/resources/xrbQualificationComponent).
set(QMV_COMPONENT_JAR_NAME XrbQualificationComponent-1.0.jar)
set(QMV_COMPONENT_JAR ${PROJECT_BINARY_DIR}/suite-resources/${QMV_COMPONENT_JAR_NAME})
set(QMV_COMPONENT_JAR_TARGET qmv_xrb_qualification_component)

# qmv_jar(<target> OUTPUT <jar> SOURCES <java files> [MAIN_CLASS <class>] [VERSION <text>]
#         [RESOURCES <files>] [RESOURCE_DIR <folder in the archive>])
# builds a Java archive for Java 8 and later; <target> builds it as part of ALL.
function(qmv_jar target)
  cmake_parse_arguments(ARG "" "OUTPUT;MAIN_CLASS;VERSION;RESOURCE_DIR" "SOURCES;RESOURCES" ${ARGN})
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${target}.classes)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(manifest_text "")
  if(ARG_MAIN_CLASS)
    string(APPEND manifest_text "Main-Class: ${ARG_MAIN_CLASS}\n")
  endif()
  if(ARG_VERSION)
    string(APPEND manifest_text "Implementation-Version: ${ARG_VERSION}\n")
  endif()
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}")
  set(copy_resources "")
  if(ARG_RESOURCES)
    set(copy_resources COMMAND ${CMAKE_COMMAND} -E copy ${ARG_RESOURCES} ${classes}/${ARG_RESOURCE_DIR})
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}/${ARG_RESOURCE_DIR}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -Xlint:-options -encoding UTF-8 -d ${classes}
            ${ARG_SOURCES}
    ${copy_resources}
    COMMAND ${Java_JAR_EXECUTABLE} cfm ${ARG_OUTPUT} ${manifest} -C ${classes} .
    DEPENDS ${ARG_SOURCES} ${ARG_RESOURCES} ${manifest}
    COMMENT "Java archive ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()

# qmv_suite_resources(<executable>): the resource files the suite looks for beside its
# executable, placed by the build: suite/resources/busybox/busybox-<arch> (this machine's
# busybox, arch as `uname -m`) and
# suite/resources/xrb_qualification/artifacts/XrbQualificationComponent-1.0.jar. Call it in the
# folder that defines the executable.
function(qmv_suite_resources executable)
  set(resources ${CMAKE_CURRENT_BINARY_DIR}/suite/resources)
  set(busybox ${resources}/busybox/busybox-${CMAKE_HOST_SYSTEM_PROCESSOR})
  set(jar ${resources}/xrb_qualification/artifacts/${QMV_COMPONENT_JAR_NAME})
  add_custom_command(OUTPUT ${busybox} ${jar}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${resources}/busybox
            ${resources}/xrb_qualification/artifacts
    COMMAND ${CMAKE_COMMAND} -E copy ${QMV_BUSYBOX} ${busybox}
    COMMAND ${CMAKE_COMMAND} -E copy ${QMV_COMPONENT_JAR} ${jar}
    DEPENDS ${QMV_BUSYBOX} ${QMV_COMPONENT_JAR} ${QMV_COMPONENT_JAR_TARGET}
    COMMENT "Suite resources beside ${executable}"
    VERBATIM)
  add_custom_target(${executable}_suite_resources DEPENDS ${busybox} ${jar})
  add_dependencies(${executable} ${executable}_suite_resources)
endfunction()
