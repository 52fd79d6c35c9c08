# CI builds with MORVANE_WERROR=ON in its environment (.ci/run), so each of
# its builds, the Windows one included, fails on a warning; elsewhere a newer
# compiler's new warning does not stop the build.
if(DEFINED ENV{MORVANE_WERROR})
  set(morvane_werror_default $ENV{MORVANE_WERROR})
else()
  set(morvane_werror_default OFF)
endif()
option(MORVANE_WERROR "Treat compiler warnings as errors" ${morvane_werror_default})

add_library(morvane_warnings INTERFACE)
target_compile_options(morvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Woverloaded-virtual -Wformat=2)
if(MORVANE_WERROR)
  target_compile_options(morvane_warnings INTERFACE -Werror)
endif()
# The thread contracts (platform/thread_safety.h) are checked wherever the
# compiler can, and a broken one is an error whatever MORVANE_WERROR says.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(morvane_warnings INTERFACE -Wthread-safety -Werror=thread-safety)
endif()

if(MORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORVANE_FUZZ needs Clang and its libFuzzer (tools/fuzz.sh sets them up)")
  endif()
  set(MORVANE_SANITIZE address)
  # Coverage for libFuzzer in everything; the targets link its runtime.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(MORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(MORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()
