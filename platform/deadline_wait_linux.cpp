#include <sys/prctl.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/deadline_wait.h"

namespace morvane::platform {
namespace {

// The kernel may let a timed wait run this much past its deadline to merge
// wake-ups. The default of 50 us is half the shortest period of a paced loop
// (100 us at 10,000 per second); 10 us keeps the added lateness well under
// the loop's jitter budget while still leaving the kernel room to merge.
constexpr unsigned long kTimerSlackNanoseconds = 10000;

}  // namespace

// A condition variable waits on a futex with an absolute CLOCK_MONOTONIC
// timeout, as precise as clock_nanosleep under the same timer slack, and a
// notify ends it without a signal.
struct DeadlineWaiter::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
};

DeadlineWaiter::DeadlineWaiter() = default;

DeadlineWaiter::~DeadlineWaiter() { Close(); }

bool DeadlineWaiter::Open(bool /*highResolution*/) {
    if (!state) {
        state.reset(new (std::nothrow) State);
        if (!state) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->woken = false;
    return true;
}

void DeadlineWaiter::Close() { state.reset(); }

const char* DeadlineWaiter::Mechanism() const {
    return state ? "futex wait on CLOCK_MONOTONIC, timer slack 10 us" : "closed";
}

void DeadlineWaiter::PrepareThisThread() {
    // Per thread; failure only costs precision.
    (void)prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds, 0UL, 0UL, 0UL);
}

bool DeadlineWaiter::WaitUntil(Clock::time_point deadline) {
    if (!state) {
        return false;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    return !state->wake.wait_until(lock, deadline, [this] { return state->woken; });
}

void DeadlineWaiter::Wake() {
    if (!state) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->woken = true;
    }
    state->wake.notify_all();
}

}  // namespace morvane::platform
