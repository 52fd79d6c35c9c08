# The OpenVR driver header: OPENVR_SDK_DIR when given, else pkg-config's openvr,
# else the usual include folders.
add_library(openvr_headers INTERFACE)
find_path(OPENVR_INCLUDE_DIR openvr_driver.h
  HINTS ${OPENVR_SDK_DIR} ${OPENVR_SDK_DIR}/headers ${OPENVR_SDK_DIR}/include
  PATH_SUFFIXES openvr
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT OPENVR_INCLUDE_DIR)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(OPENVR_PC QUIET openvr)
    find_path(OPENVR_INCLUDE_DIR openvr_driver.h HINTS ${OPENVR_PC_INCLUDE_DIRS} NO_CMAKE_FIND_ROOT_PATH)
  endif()
endif()
if(NOT OPENVR_INCLUDE_DIR AND CMAKE_CROSSCOMPILING)
  find_path(OPENVR_INCLUDE_DIR openvr_driver.h PATHS /usr/include/openvr NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NOT OPENVR_INCLUDE_DIR)
  message(FATAL_ERROR "openvr_driver.h not found: install libopenvr-dev (tools/setup.sh) or set OPENVR_SDK_DIR")
endif()
message(STATUS "morvane: OpenVR header in ${OPENVR_INCLUDE_DIR}")
set(MORVANE_OPENVR_INCLUDE_DIR ${OPENVR_INCLUDE_DIR})
# Off only to show that tests/msvc_host fails without the forwarders
# (tools/msvc-host-without-forwarders.sh); such a DLL crashes the runtime.
option(MORVANE_MSVC_FORWARDERS "MinGW: MSVC-shaped forwarders in the class-returning slots" ON)
if(WIN32 AND NOT MSVC AND MORVANE_MSVC_FORWARDERS)
  include(${CMAKE_CURRENT_LIST_DIR}/OpenVRMsvcAbi.cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/OpenVRInterfaceVersions.cmake)
# A system include folder keeps the header's own warnings out of -Werror.
target_include_directories(openvr_headers SYSTEM INTERFACE ${MORVANE_OPENVR_INCLUDE_DIR})
