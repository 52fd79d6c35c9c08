#include "hmd/tracking_pace.h"

#include <algorithm>

namespace morvane {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

}  // namespace

int32_t TrackingRateFromSetting(int32_t value, bool readSucceeded) {
    if (!readSucceeded || value <= 0) {
        return 0;
    }
    return std::min(value, kMaxTrackingRate);
}

std::chrono::nanoseconds DeadlineOfTick(int64_t tick, int32_t rate) {
    // Whole seconds and the remainder apart: tick * 1e9 alone would overflow
    // after some ten days at the highest rate.
    const int64_t seconds = tick / rate;
    const int64_t rest = tick % rate;
    return std::chrono::nanoseconds(seconds * kNanosPerSecond + rest * kNanosPerSecond / rate);
}

int64_t NextTick(int64_t done, std::chrono::nanoseconds elapsed, int32_t rate) {
    if (elapsed.count() < 0) {
        return done + 1;
    }
    // The last tick whose deadline has passed: floor(elapsed * rate / 1e9),
    // split like DeadlineOfTick so that it cannot overflow.
    const int64_t seconds = elapsed.count() / kNanosPerSecond;
    const int64_t rest = elapsed.count() % kNanosPerSecond;
    int64_t passed = seconds * rate + rest * rate / kNanosPerSecond;
    // DeadlineOfTick rounds down, so a tick may be due a nanosecond before
    // this estimate says; never pick a deadline at or before `elapsed`.
    while (DeadlineOfTick(passed + 1, rate) <= elapsed) {
        ++passed;
    }
    return std::max(done + 1, passed + 1);
}

}  // namespace morvane
