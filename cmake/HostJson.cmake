include_guard(GLOBAL)
# nlohmann/json for a cross build. It is header-only, so the host's copy
# (Debian's nlohmann-json3-dev) serves any target; but its package config
# points at /usr/include, which would put the host's C library headers ahead
# of the target's. Only its own folder is exposed, through the build tree.
find_path(MORVANE_HOST_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MORVANE_HOST_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: run tools/setup.sh --windows")
endif()
set(MORVANE_HOST_INCLUDE_DIR ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${MORVANE_HOST_INCLUDE_DIR})
file(CREATE_LINK ${MORVANE_HOST_JSON_DIR}/nlohmann ${MORVANE_HOST_INCLUDE_DIR}/nlohmann SYMBOLIC)
add_library(morvane_host_json INTERFACE)
target_include_directories(morvane_host_json SYSTEM INTERFACE ${MORVANE_HOST_INCLUDE_DIR})
add_library(nlohmann_json::nlohmann_json ALIAS morvane_host_json)
