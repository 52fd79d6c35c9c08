/*
 * Leaves name upper-casing to the Win32 API.
 */
#include "platform/windows_api.h"

#include "platform/upper_case.h"

namespace morvane::platform {

// Result ignored: CharUpperA converts the caller's buffer itself.
void UpperCaseName(char* name) { CharUpperA(name); }

}  // namespace morvane::platform
