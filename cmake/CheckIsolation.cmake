# Fails unless this process sees the private /dev/shm that tools/isolated.sh
# mounts: tests that open the block's real name would otherwise read and
# overwrite the block of a companion running on this machine.
#   cmake -P CheckIsolation.cmake
file(STRINGS /proc/self/mountinfo mounts)
set(source "")
foreach(mount IN LISTS mounts)
  # The last mount on /dev/shm is the one this process sees.
  if(mount MATCHES "^[^ ]+ [^ ]+ [^ ]+ [^ ]+ /dev/shm .* - [^ ]+ ([^ ]+)")
    set(source "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT source STREQUAL "morvane-shm")
  message(FATAL_ERROR "/dev/shm is not the private one of tools/isolated.sh (source '${source}'): "
    "run `bash tools/isolated.sh ctest ...` or tools/test.sh, so that a companion's block stays untouched")
endif()
