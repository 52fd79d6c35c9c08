# Stops the configure when the OpenVR header the build uses declares another
# version of an interface than the driver speaks (driver/interface_versions.h),
# for each interface the driver implements or calls through the header's own
# class: the class's virtual slots are those of the header's version, so the
# driver would claim one layout and have another.
# IVRServerDriverHost and IVRSettings are left out: the driver calls them
# through its own declarations. IVRDriverContext has no version string.
# Reads ${MORVANE_OPENVR_INCLUDE_DIR}/openvr_driver.h, which for MinGW is the
# generated copy the build compiles against.
set(MORVANE_HEADER_INTERFACES
  IServerTrackedDeviceProvider ITrackedDeviceServerDriver IVRDisplayComponent
  IVRProperties IVRDriverInput IVRDriverLog IVRDriverManager IVRResources)

set(morvane_versions_file ${PROJECT_SOURCE_DIR}/driver/interface_versions.h)
set(morvane_checked_header ${MORVANE_OPENVR_INCLUDE_DIR}/openvr_driver.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${morvane_versions_file} ${morvane_checked_header})
file(READ ${morvane_versions_file} morvane_spoken_text)
file(READ ${morvane_checked_header} morvane_header_text)

foreach(interface ${MORVANE_HEADER_INTERFACES})
  # The driver's one string for it, e.g. "IVRDriverLog_001".
  string(REGEX MATCHALL "\"${interface}_[0-9]+\"" spoken "${morvane_spoken_text}")
  list(LENGTH spoken count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${interface}: driver/interface_versions.h must name exactly one version of it (found ${count})")
  endif()
  # The header's: static const char *<interface>_Version = "<interface>_NNN";
  string(REGEX MATCHALL "[ \t\n*]${interface}_Version[ \t]*=[ \t]*\"[^\"]*\"" declared "${morvane_header_text}")
  list(LENGTH declared count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${interface}: ${morvane_checked_header} declares ${interface}_Version ${count} times instead of once")
  endif()
  string(REGEX REPLACE "^.*=[ \t]*" "" declared "${declared}")
  if(NOT declared STREQUAL spoken)
    message(FATAL_ERROR "${interface}: the driver speaks ${spoken}, but ${morvane_checked_header} declares ${declared}; "
      "its class has that version's layout. Use a header of the driver's version (OPENVR_SDK_DIR), or bring the driver to "
      "the header's version and update driver/interface_versions.h.")
  endif()
endforeach()
list(LENGTH MORVANE_HEADER_INTERFACES count)
message(STATUS "morvane: the OpenVR header declares the driver's versions of the ${count} interfaces it uses through the header")
