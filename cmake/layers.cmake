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
#   qmv_layer_exception(FROM <folder> TO <folder>... WHY <reason>)
#     DEPS edges from the packages below FROM up to the packages below TO that the layout fixes.

function(qmv_layer name)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QMV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QMV_LAYER_${name}_FOLDERS ${ARG_FOLDERS})
endfunction()
function(qmv_layer_exception)
  cmake_parse_arguments(ARG "" "FROM;WHY" "TO" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QMV_LAYER_EXCEPTIONS "${ARG_FROM} -> ${ARG_TO}: ${ARG_WHY}")
endfunction()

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

qmv_layer_exception(FROM src/qev/credentials TO src/service/sts src/service/sso src/service/ssooidc
                    WHY "the assume-role, web-identity and sign-in providers call the token services through their generated clients")
qmv_layer_exception(FROM src/internal/ini TO src/qev/qeverr
                    WHY "the ini reader's parse failures are SDK error values, as the session's callers read them")
qmv_layer_exception(FROM src/internal/z5shared TO src/qev/qeverr src/qev/qrn src/qev/request
                    WHY "the object-storage parts shared by its client and its customizations build on the SDK's errors, resource names and request")
