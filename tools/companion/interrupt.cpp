#include "tools/companion/interrupt.h"

#include <algorithm>
#include <csignal>
#include <thread>

namespace morvane::companion {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupt() {
    std::signal(SIGINT, OnInterrupt);
    // kill's and timeout's default signal ends a recording as Ctrl-C does,
    // with the file complete rather than a temporary left behind.
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return interrupted != 0; }

void ResetInterrupt() { interrupted = 0; }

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
