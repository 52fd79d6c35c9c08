#include <time.h>

#include "platform/coarse_clock.h"

namespace morvane::platform {

int64_t CoarseMilliseconds() {
    // The kernel's last tick, read from the vDSO without the time counter.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace morvane::platform
