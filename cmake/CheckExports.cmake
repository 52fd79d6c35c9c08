# Fails unless the library exports exactly the names in EXPECTED (a list).
#   cmake -DLIBRARY=<file> -DTOOL=<nm or objdump> -DFORMAT=<elf|pe> -DEXPECTED=HmdDriverFactory -P CheckExports.cmake
# The runtime looks for one symbol; anything else exported is a leak of
# internals that another driver in the same process could bind to.
set(CHECK CheckExports)
include(${CMAKE_CURRENT_LIST_DIR}/CheckBinary.cmake)
check_arguments(LIBRARY TOOL FORMAT EXPECTED)

# Whole-output regular expressions rather than a list of lines: a line with
# an unbalanced bracket would merge list elements.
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

expect_only(exports "${exported}" "${EXPECTED}")
