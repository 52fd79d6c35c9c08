// The paced loop's rate and deadlines, on a simulated clock.
#include "hmd/tracking_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace morvane {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(TrackingPace, RateFromSetting) {
    struct Case {
        int32_t value;
        bool read;
        int32_t rate;
    };
    const Case cases[] = {
        {0, true, 0},
        {-1, true, 0},
        {std::numeric_limits<int32_t>::min(), true, 0},
        {1, true, 1},
        {250, true, 250},
        {kMaxTrackingRate, true, kMaxTrackingRate},
        {kMaxTrackingRate + 1, true, kMaxTrackingRate},
        {std::numeric_limits<int32_t>::max(), true, kMaxTrackingRate},
        // A failed read says nothing, whatever value came with it.
        {250, false, 0},
        {0, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrackingRateFromSetting(c.value, c.read), c.rate) << c.value << (c.read ? "" : " (read failed)");
    }
}

TEST(TrackingPace, DeadlinesCountFromTheStartWithoutDrift) {
    for (const int32_t rate : {1, 3, 7, 90, 250, 1000, 9999, kMaxTrackingRate}) {
        SCOPED_TRACE(rate);
        // Adding a period rounded to the nanosecond would be off after a
        // second at rates that do not divide 1e9 (3: 999999999 ns).
        for (const int64_t secondsIn : {int64_t{1}, int64_t{3600}, int64_t{86400} * 365}) {
            EXPECT_EQ(DeadlineOfTick(secondsIn * rate, rate), seconds(secondsIn));
        }
        // Within a second the deadlines rise by a period rounded either way.
        const int64_t floorPeriod = 1000000000 / rate;
        for (int64_t tick = 0; tick < rate && tick < 2000; ++tick) {
            const nanoseconds step = DeadlineOfTick(tick + 1, rate) - DeadlineOfTick(tick, rate);
            ASSERT_GE(step.count(), floorPeriod) << tick;
            ASSERT_LE(step.count(), floorPeriod + 1) << tick;
        }
    }
}

TEST(TrackingPace, NextTickSkipsWhatAnOverrunMissed) {
    constexpr int32_t rate = 250;  // 4 ms
    struct Case {
        int64_t done;
        nanoseconds elapsed;
        int64_t next;
    };
    const Case cases[] = {
        {0, nanoseconds(0), 1},                 // the first pose, at the start
        {0, nanoseconds(50000), 1},             // on time
        {4, std::chrono::milliseconds(16), 5},  // exactly at tick 4's deadline: the next is still ahead
        {4, std::chrono::milliseconds(15), 5},  // ahead of its own deadline (never sooner than the next)
        {0, nanoseconds(13999999), 4},          // late by three and a half periods: ticks 1 to 3 skipped
        {0, std::chrono::milliseconds(20), 6},  // at a deadline that has just passed: the one after
        {7, nanoseconds(-1), 8},                // a clock read before the start
        {0, seconds(int64_t{86400} * 31), int64_t{86400} * 31 * 250 + 1},  // a month on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextTick(c.done, c.elapsed, rate), c.next) << c.done << " " << c.elapsed.count();
    }
    // A month at the highest rate: elapsed nanoseconds times the rate would
    // not fit in 64 bits.
    EXPECT_EQ(NextTick(0, seconds(int64_t{86400} * 31), kMaxTrackingRate), int64_t{86400} * 31 * kMaxTrackingRate + 1);
}

// The loop as the tracking thread runs it, on a clock the test moves: each
// pose takes `work`, each wait ends `late` after its deadline, and one pose
// stalls for ten periods.
TEST(TrackingPace, ALateLoopKeepsItsScheduleAndDoesNotBurst) {
    constexpr int32_t rate = 1000;
    const nanoseconds period = DeadlineOfTick(1, rate);
    const nanoseconds work(200000);
    const nanoseconds late(30000);
    const nanoseconds stall = 10 * period + nanoseconds(500000);
    constexpr int kStallAt = 100;

    std::vector<nanoseconds> poses;
    nanoseconds now(0);
    int64_t tick = 0;
    while (now < seconds(1)) {
        poses.push_back(now);
        now += poses.size() == kStallAt ? stall : work;
        tick = NextTick(tick, now, rate);
        const nanoseconds deadline = DeadlineOfTick(tick, rate);
        ASSERT_GT(deadline, now);  // never a deadline already behind
        now = std::max(now, deadline) + late;
    }

    // Never two poses closer than a period: the stall is not made up.
    for (std::size_t i = 1; i < poses.size(); ++i) {
        ASSERT_GE(poses[i] - poses[i - 1], period) << i;
    }
    // The schedule is the one it started with: every pose but the first is
    // `late` past a whole millisecond, before and after the stall.
    for (std::size_t i = 1; i < poses.size(); ++i) {
        ASSERT_EQ((poses[i] - late).count() % period.count(), 0) << i;
    }
    // Exactly the ten periods of the stall are missing from the second.
    EXPECT_EQ(poses.size(), static_cast<std::size_t>(rate - 10));
}

}  // namespace
}  // namespace morvane
