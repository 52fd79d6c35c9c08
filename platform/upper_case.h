#pragma once
// Upper-casing of monitor device names, as the system does it; the monitor
// hash is taken over the upper-cased name.

namespace morvane::platform {

// Upper-cases a zero-terminated name in place by the system's rules
// (the ANSI code page on Windows, ASCII elsewhere).
void UpperCaseName(char* name);

}  // namespace morvane::platform
