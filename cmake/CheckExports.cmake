# Fails unless the library exports exactly the names in EXPECTED (a list).
#   cmake -DLIBRARY=<file> -DTOOL=<nm or objdump> -DFORMAT=<elf|pe> -DEXPECTED=HmdDriverFactory -P CheckExports.cmake
# The runtime looks for one symbol; anything else exported is a leak of
# internals that another driver in the same process could bind to.
foreach(var LIBRARY TOOL FORMAT EXPECTED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "CheckExports: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "CheckExports: ${LIBRARY} does not exist")
endif()

# Whole-output regular expressions rather than a list of lines: a line with
# an unbalanced bracket would merge list elements.
# Runs TOOL with the arguments; its output goes to `out`.
function(run_tool out)
  execute_process(COMMAND "${TOOL}" ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "CheckExports: ${TOOL} failed (${rc})")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

set(exported)
if(FORMAT STREQUAL "elf")
  run_tool(output -D --defined-only --format=posix "${LIBRARY}")
  # posix format: "<name> <type> <value> [<size>]", one symbol a line
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Za-z] " entries "${output}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n?([^ ]+) .*$" "\\1" name "${entry}")
    list(APPEND exported "${name}")
  endforeach()
elseif(FORMAT STREQUAL "pe")
  run_tool(output -p "${LIBRARY}")
  # The names follow "[Ordinal/Name Pointer] Table" up to the next blank line.
  string(FIND "${output}" "[Ordinal/Name Pointer] Table" begin)
  if(begin LESS 0)
    message(FATAL_ERROR "CheckExports: ${LIBRARY} has no export table")
  endif()
  string(SUBSTRING "${output}" ${begin} -1 table)
  string(FIND "${table}" "\n\n" stop)
  if(stop GREATER 0)
    string(SUBSTRING "${table}" 0 ${stop} table)
  endif()
  string(REGEX MATCHALL "\n[ \t]*\\[ *[0-9]+\\] +[^ \t\n]+" entries "${table}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^.*\\] +" "" name "${entry}")
    list(APPEND exported "${name}")
  endforeach()
else()
  message(FATAL_ERROR "CheckExports: FORMAT must be elf or pe")
endif()

list(SORT exported)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT exported STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${exported}")
  message(FATAL_ERROR "CheckExports: ${LIBRARY} exports\n  ${shown}\nexpected only: ${expected}")
endif()
message(STATUS "CheckExports: ${LIBRARY} exports only ${exported}")
