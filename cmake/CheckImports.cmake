# Fails unless the Windows DLL imports exactly the libraries in EXPECTED (a
# comma-separated list, compared without regard to case).
#   cmake -DLIBRARY=<file> -DTOOL=<objdump> -DEXPECTED=KERNEL32.dll,msvcrt.dll,USER32.dll -P CheckImports.cmake
# Every import is a DLL the runtime's process must find and load before the
# driver runs; libraries needed only on some systems are loaded at run time.
set(CHECK CheckImports)
include(${CMAKE_CURRENT_LIST_DIR}/CheckBinary.cmake)
check_arguments(LIBRARY TOOL EXPECTED)
run_tool(output -p "${LIBRARY}")
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${output}")
set(imported)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: *" "" name "${entry}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  list(APPEND imported "${name}")
endforeach()
list(REMOVE_DUPLICATES imported)
string(TOLOWER "${EXPECTED}" expected)
string(REPLACE "," ";" expected "${expected}")
expect_only(imports "${imported}" "${expected}")
