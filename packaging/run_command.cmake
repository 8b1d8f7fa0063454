# SPDX-License-Identifier: MIT
# run(COMMAND...): runs a command; on failure shows what it said and
# stops.  Included by the packaging scripts that run tools.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "${cmd}: ${rc}\n${out}")
  endif()
endfunction()
