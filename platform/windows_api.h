#pragma once
// <windows.h> for the Windows implementations, without the rarely used parts
// of the API and without the min and max macros that break <algorithm>.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
