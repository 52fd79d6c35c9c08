// The two symbols MSVC-ABI code expects from MSVC's runtime library, which
// this half does without.
#include "tests/msvc_host/seam.h"

// Referenced by every object that uses floating point.
extern "C" int _fltused = 0;

// The entry of every pure virtual slot in this half's vtables.
extern "C" int _purecall() { HostPureCall(); }
