# bench.smoke: `mrv-bench run --quick`, then `mrv-bench check` on its results. The run's own exit
# status says only whether targets were met, which a tiny run does not show: 2 (something could
# not be measured) fails here, as does a results file without every row.
execute_process(COMMAND ${BENCH} run --quick --json ${RESULTS} RESULT_VARIABLE ran
                OUTPUT_VARIABLE table ERROR_VARIABLE progress)
message("${table}")
if(NOT ran MATCHES "^[013]$")
  message(FATAL_ERROR "mrv-bench run --quick exited with ${ran}:\n${progress}")
endif()
execute_process(COMMAND ${BENCH} check ${RESULTS} RESULT_VARIABLE checked)
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "the results lack rows")
endif()
