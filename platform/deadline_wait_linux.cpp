#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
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

// A futex wait with an absolute CLOCK_MONOTONIC timeout (steady_clock's
// clock): one system call per wait, as a bare clock_nanosleep makes, and as
// precise under the same timer slack; Wake ends it without a signal. A
// condition variable would add its mutex and bookkeeping to every period.
struct DeadlineWaiter::State {
    std::atomic<uint32_t> woken{0};
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

DeadlineWaiter::DeadlineWaiter() = default;

DeadlineWaiter::~DeadlineWaiter() { Close(); }

bool DeadlineWaiter::Open(bool /*highResolution*/) {
    if (!state) {
        state.reset(new (std::nothrow) State);
        if (!state) {
            return false;
        }
    }
    state->woken.store(0, std::memory_order_release);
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
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec at{static_cast<time_t>(sinceEpoch / 1000000000), static_cast<long>(sinceEpoch % 1000000000)};
    while (state->woken.load(std::memory_order_acquire) == 0) {
        // Sleeps only while the word is still 0: a Wake between the load and
        // the call makes it return at once.
        const long waited =
            syscall(SYS_futex, &state->woken, FUTEX_WAIT_BITSET_PRIVATE, 0u, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (waited != 0 && errno == ETIMEDOUT) {
            return state->woken.load(std::memory_order_acquire) == 0;
        }
        // Woken, a changed word or a signal: the loop looks again.
    }
    return false;
}

void DeadlineWaiter::Wake() {
    if (!state) {
        return;
    }
    state->woken.store(1, std::memory_order_release);
    syscall(SYS_futex, &state->woken, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace morvane::platform
