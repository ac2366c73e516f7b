# Runs the endpoint-table generator into OUTPUT and fails unless it equals EXPECTED byte for byte.
execute_process(COMMAND ${PYTHON} ${SCRIPT} --output ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} is not what tools/gen_endpoints.py writes; regenerate it")
endif()
