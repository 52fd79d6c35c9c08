#include "platform/windows_api.h"

#include "platform/coarse_clock.h"

namespace morvane::platform {

int64_t CoarseMilliseconds() {
    // The system tick count: 10 to 16 ms steps, a plain read.
    return static_cast<int64_t>(GetTickCount64());
}

}  // namespace morvane::platform
