# What the checks of the built library (CheckExports.cmake,
# CheckImports.cmake) share; CHECK is the script's name in its messages.

# Stops unless each variable named is given and LIBRARY exists.
function(check_arguments)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "${CHECK}: ${var} not given")
    endif()
  endforeach()
  if(NOT EXISTS "${LIBRARY}")
    message(FATAL_ERROR "${CHECK}: ${LIBRARY} does not exist")
  endif()
endfunction()

# Runs TOOL with the arguments; its output goes to `out`.
function(run_tool out)
  execute_process(COMMAND "${TOOL}" ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CHECK}: ${TOOL} failed (${rc})")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Stops unless the names LIBRARY `does` (a verb: "exports") are exactly the
# expected ones; both lists in any order.
function(expect_only does found expected)
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " shown "${found}")
    message(FATAL_ERROR "${CHECK}: ${LIBRARY} ${does}\n  ${shown}\nexpected only: ${expected}")
  endif()
  message(STATUS "${CHECK}: ${LIBRARY} ${does} only ${found}")
endfunction()
