#pragma once
// A monotonic clock that reads in a few nanoseconds and ticks every few
// milliseconds: for checks made at every frame that need no finer time.
#include <cstdint>

namespace morvane::platform {

// Milliseconds since an arbitrary moment; never goes back.
int64_t CoarseMilliseconds();

}  // namespace morvane::platform
