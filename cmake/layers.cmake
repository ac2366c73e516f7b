# The layers of the packages, lowest first. A package may use (name in its DEPS) packages of
# its own layer and of the layers below it, never one above; and no two folders may use each
# other, directly or round a loop. CTest qmv_include_check (tools/include_check.py) holds
# every DEPS edge to this table; `python3 tools/deps.py TARGET` prints one package's DEPS with
# their layers.
#
#   qmv_layer(<name> FOLDERS <folder>...)
#     A package (a target of a CMakeLists.txt) is in the layer of the longest folder listed
#     here that holds its CMakeLists.txt. Test code is in the top layer, "testing", wherever it
#     stands: every qmv_test and qmv_test_support target and everything below testing/, bench/
#     and fuzz/. No package of the product may therefore use a test helper or a fake.
#   qmv_layer_exception(FROM <package>... TO <package>... WHY <reason>)
#     DEPS edges from the packages FROM up to the packages TO (target names) that the layout
#     fixes. Each is recorded as the global properties QMV_LAYER_EXCEPTION_<i>_FROM, _TO and
#     _WHY, i from 0 below QMV_LAYER_EXCEPTION_COUNT.

function(qmv_layer name)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QMV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QMV_LAYER_${name}_FOLDERS ${ARG_FOLDERS})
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

# At the end of configuring, every package an exception names must be a target of the build:
# an exception that names no package lets nothing through and would hide a misspelt name.
function(qmv_check_layer_exceptions)
  get_property(count GLOBAL PROPERTY QMV_LAYER_EXCEPTION_COUNT)
  if(NOT count)
    return()
  endif()
  math(EXPR last "${count} - 1")
  set(unknown)
  foreach(index RANGE ${last})
    get_property(from GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${index}_FROM)
    get_property(to GLOBAL PROPERTY QMV_LAYER_EXCEPTION_${index}_TO)
    foreach(package IN LISTS from to)
      if(NOT TARGET ${package})
        list(APPEND unknown ${package})
      endif()
    endforeach()
  endforeach()
  if(unknown)
    list(REMOVE_DUPLICATES unknown)
    message(FATAL_ERROR "qmv_layer_exception names packages that no target is: ${unknown}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qmv_check_layer_exceptions)

qmv_layer(base FOLDERS src/errors src/internal src/log)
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
