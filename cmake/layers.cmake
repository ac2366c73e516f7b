# The layers of the packages, lowest first. A package may use (name in its DEPS) packages of
# its own layer and of the layers below it, never one above; and no two folders may use each
# other, directly or round a loop. CTest qmv_include_check (tools/include_check.py) holds
# every DEPS edge to this table; `python3 tools/deps.py TARGET` prints one package's DEPS with
# their layers.
#
#   qmv_layer(<name> FOLDERS <folder>... [TARGETS <target>...])
#     A package (a target of a CMakeLists.txt) is in the layer that names it in TARGETS, else in
#     the layer of the longest folder listed here that holds its CMakeLists.txt. TARGETS places
#     the targets whose folder is the source tree itself (those of the root CMakeLists.txt and
#     of the cmake/ files it includes); every other target of any folder that no layer holds
#     is a finding. Test code is in the top layer, "testing", wherever it stands: every qmv_test
#     and qmv_test_support target, every target marked QMV_TEST_CODE and everything below
#     testing/, bench/ and fuzz/. No package of the product may therefore use a test helper or
#     a fake.
#   qmv_layer_exception(FROM <package>... TO <package>... WHY <reason>)
#     DEPS edges from the packages FROM up to the packages TO (target names) that the layout
#     fixes. Each is recorded as the global properties QMV_LAYER_EXCEPTION_<i>_FROM, _TO and
#     _WHY, i from 0 below QMV_LAYER_EXCEPTION_COUNT.

function(qmv_layer name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;TARGETS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QMV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QMV_LAYER_${name}_FOLDERS ${ARG_FOLDERS})
  set_property(GLOBAL PROPERTY QMV_LAYER_${name}_TARGETS ${ARG_TARGETS})
endfunction()
function(qmv_layer_exception)
  cmake_parse_arguments(ARG "" "WHY" "FROM;TO" ${ARGN})
  if(NOT ARG_FROM OR NOT ARG_TO OR NOT ARG_WHY OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qmv_layer_exception(FROM <package>... TO <package>... WHY <reason>): ${ARGN}")
  endif()
  get_property(index GLOBAL PROPERTY QMV_LAYER_EXCEPTION_COUNT)
  if(NOT index)
    set(index 0)
  endif()
  set_property(GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${index}_FROM ${ARG_FROM})
  set_property(GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${index}_TO ${ARG_TO})
  set_property(GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${index}_WHY "${ARG_WHY}")
  math(EXPR index "${index} + 1")
  set_property(GLOBAL PROPERTY QMV_LAYER_EXCEPTION_COUNT ${index})
endfunction()

# Stops the configure step on the names that are no target, saying which of the calls above
# (<what>) names them.
function(qmv_layer_names_are_targets what)
  set(unknown)
  foreach(package IN LISTS ARGN)
    if(NOT TARGET ${package})
      list(APPEND unknown ${package})
    endif()
  endforeach()
  if(unknown)
    list(REMOVE_DUPLICATES unknown)
    message(FATAL_ERROR "${what} names packages that no target is: ${unknown}")
  endif()
endfunction()

# At the end of configuring, every package a layer's TARGETS or an exception names must be a
# target of the build: a misspelt name in TARGETS would leave its target in no layer, and an
# exception that names no package lets nothing through and would hide a misspelt name.
function(qmv_check_layer_names)
  set(members)
  get_property(layers GLOBAL PROPERTY QMV_LAYERS)
  foreach(layer IN LISTS layers)
    get_property(named GLOBAL PROPERTY QMV_LAYER_${layer}_TARGETS)
    list(APPEND members ${named})
  endforeach()
  qmv_layer_names_are_targets("qmv_layer TARGETS" ${members})
  set(named)
  get_property(count GLOBAL PROPERTY QMV_LAYER_EXCEPTION_COUNT)
  if(count)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      get_property(from GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${index}_FROM)
      get_property(to GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${index}_TO)
      list(APPEND named ${from} ${to})
    endforeach()
  endif()
  qmv_layer_names_are_targets("qmv_layer_exception" ${named})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qmv_check_layer_names)

# The root's own targets: the third-party names of cmake/deps.cmake and the library code's
# precompiled header of cmake/qmv.cmake (the test code's is test code).
qmv_layer(base FOLDERS src/errors src/internal src/log
          TARGETS qmv_dep_re2 qmv_dep_zip qmv_dep_httplib qmv_lib_pch)
qmv_layer(sdk-core FOLDERS src/qev)
qmv_layer(protocols FOLDERS src/private)
qmv_layer(session FOLDERS
          src/qev/session src/qev/defaults src/qev/auth src/qev/vq7metadata src/qev/csm
          src/qev/credentials/endpointcreds src/qev/credentials/processcreds
          src/qev/credentials/servicecreds src/qev/credentials/ssocreds
          src/qev/credentials/stscreds src/qev/credentials/vq7rolecreds)
qmv_layer(services FOLDERS src/service)
qmv_layer(suite FOLDERS
          src/buildConfigurations src/wickerhollow src/e2eUtils src/models src/types
          src/xrbclient src/resourceRegistry src/qevutils)
qmv_layer(cloud-helpers FOLDERS src/e2eUtils/qevUtils)
qmv_layer(device FOLDERS src/dut src/models/userData)
qmv_layer(product FOLDERS src/product)
qmv_layer(tests FOLDERS src/tests src/types/testExecutionContext)
qmv_layer(runner FOLDERS src/execution src/main)
qmv_layer(testing FOLDERS testing bench fuzz)

qmv_layer_exception(FROM qev_credentials_stscreds TO service_sts service_sts_records
                    WHY "the assume-role and web-identity providers call the token service through its generated client")
qmv_layer_exception(FROM qev_credentials_ssocreds TO service_sso service_ssooidc service_ssooidc_records
                    WHY "the sign-in provider and the bearer-token provider call the sign-in services through their generated clients")
qmv_layer_exception(FROM qev_credentials_servicecreds TO service_sts service_ssooidc
                    WHY "registering the token-service providers builds their generated clients")
qmv_layer_exception(FROM internal_ini TO qev_qeverr
                    WHY "the ini reader's parse failures are SDK error values, as the session's callers read them")
qmv_layer_exception(FROM internal_z5shared internal_z5shared_z5err TO qev_qeverr
                    WHY "the object-storage parts shared by its client and its customizations report SDK errors")
qmv_layer_exception(FROM internal_z5shared_z5err TO qev_request
                    WHY "the object-storage error reader is a step of the SDK's request")
qmv_layer_exception(FROM internal_z5shared_qrn TO qev_qrn
                    WHY "the object-storage resource names build on the SDK's resource names")
