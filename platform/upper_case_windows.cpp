#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/upper_case.h"

namespace morvane::platform {

void UpperCaseName(char* name) { CharUpperA(name); }

}  // namespace morvane::platform
