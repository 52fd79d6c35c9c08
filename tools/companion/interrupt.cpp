#include "tools/companion/interrupt.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace morvane::companion {
namespace {

// The signal may arrive on any thread: a lock-free atomic is both safe in a
// handler and seen by the thread that waits.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "usable in a signal handler");

extern "C" void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

void CatchInterrupt() {
    std::signal(SIGINT, OnInterrupt);
    // kill's and timeout's default signal ends a recording as Ctrl-C does,
    // with the file complete rather than a temporary left behind.
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return interrupted.load(); }

void ResetInterrupt() { interrupted.store(false); }

bool SleepUntil(std::chrono::steady_clock::time_point deadline) {
    constexpr auto kSlice = std::chrono::milliseconds(50);
    while (!Interrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return true;
        }
        std::this_thread::sleep_until(std::min(deadline, now + kSlice));
    }
    return false;
}

}  // namespace morvane::companion
