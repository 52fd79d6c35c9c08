#pragma once
// The paced tracking loop's arithmetic: which rate a setting asks for, and
// the absolute deadlines of its poses. No clock is read here; times are
// durations since the schedule's start.
#include <chrono>
#include <cstdint>

namespace morvane {

// Poses per second at most; larger settings count as this.
inline constexpr int32_t kMaxTrackingRate = 10000;

// The tracking thread's rate for the setting the host answered: 0 (unpaced)
// when the read failed or the value is not positive, else the value capped at
// kMaxTrackingRate.
int32_t TrackingRateFromSetting(int32_t value, bool readSucceeded);

// When pose `tick` is due, `tick` periods of 1/rate s after the start, to the
// nanosecond rounded down. Each deadline is computed from the start, never
// from the one before, so rounding does not add up: tick `rate` is exactly
// one second. `rate` is positive, `tick` not negative.
std::chrono::nanoseconds DeadlineOfTick(int64_t tick, int32_t rate);

// The tick to wait for after pushing the pose of tick `done`, `elapsed` after
// the start: the next one, or, when the thread is late past later deadlines,
// the first still ahead. Missed ticks are skipped rather than made up in a
// burst of poses.
int64_t NextTick(int64_t done, std::chrono::nanoseconds elapsed, int32_t rate);

}  // namespace morvane
