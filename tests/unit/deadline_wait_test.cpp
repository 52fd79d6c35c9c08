// The platform's deadline waits: never early, ended at once by Wake. Both
// timer kinds where the system has two (Windows: high resolution, and the
// plain timer under a 1 ms period).
#include "platform/deadline_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace morvane::platform {
namespace {

using Clock = DeadlineWaiter::Clock;
using std::chrono::milliseconds;

class DeadlineWaitTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(waiter.Open(GetParam()));
        std::printf("waits with: %s\n", waiter.Mechanism());
    }

    DeadlineWaiter waiter;
};

TEST_P(DeadlineWaitTest, WaitsReturnAtTheirDeadlinesNeverBefore) {
    DeadlineWaiter::PrepareThisThread();
    EXPECT_TRUE(waiter.WaitUntil(Clock::now() - milliseconds(5)));  // passed: at once

    // A run of absolute deadlines 4 ms apart, as the paced loop waits.
    const Clock::time_point start = Clock::now();
    const auto period = std::chrono::microseconds(4000);
    std::vector<double> lateness;
    for (int i = 1; i <= 50; ++i) {
        const Clock::time_point deadline = start + i * period;
        ASSERT_TRUE(waiter.WaitUntil(deadline));
        const Clock::time_point woke = Clock::now();
        ASSERT_GE(woke, deadline) << "wait " << i << " returned early";
        lateness.push_back(std::chrono::duration<double, std::micro>(woke - deadline).count());
    }
    std::sort(lateness.begin(), lateness.end());
    // For the reader only; figures come from the benchmarks.
    std::printf("lateness over %zu waits: median %.0f us, max %.0f us\n", lateness.size(),
                lateness[lateness.size() / 2], lateness.back());
}

TEST_P(DeadlineWaitTest, WakeEndsAWaitAtOnceAndEveryLaterOneUntilOpen) {
    const Clock::time_point far = Clock::now() + std::chrono::seconds(30);
    std::thread waker([this] {
        std::this_thread::sleep_for(milliseconds(50));
        waiter.Wake();
    });
    const Clock::time_point begin = Clock::now();
    EXPECT_FALSE(waiter.WaitUntil(far));
    waker.join();
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5)) << "the wait ran on instead of waking";

    EXPECT_FALSE(waiter.WaitUntil(far));  // still woken: no wait at all
    EXPECT_FALSE(waiter.WaitUntil(Clock::now() - milliseconds(1)));

    ASSERT_TRUE(waiter.Open(GetParam()));  // ready again
    EXPECT_TRUE(waiter.WaitUntil(Clock::now() + milliseconds(2)));
}

TEST_P(DeadlineWaitTest, AClosedWaiterDoesNotWait) {
    waiter.Close();
    EXPECT_EQ(std::string(waiter.Mechanism()), "closed");
    EXPECT_FALSE(waiter.WaitUntil(Clock::now() + std::chrono::seconds(30)));
    waiter.Wake();  // harmless
    waiter.Close();
}

INSTANTIATE_TEST_SUITE_P(TimerKinds, DeadlineWaitTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "HighResolution" : "SystemTimerPeriod";
                         });

}  // namespace
}  // namespace morvane::platform
