#pragma once
// A lock for critical sections of a few dozen nanoseconds that never block:
// one atomic exchange to take it and a plain store to release it, where a
// std::mutex costs two atomic read-modify-writes and two calls. A waiter
// spins on a read, so the line stays shared until the holder releases it, and
// yields now and then in case the holder was preempted.
#include <atomic>
#include <thread>

#include "platform/thread_safety.h"

namespace morvane {

class CAPABILITY("spin lock") SpinLock {
public:
    void lock() ACQUIRE() {
        unsigned spins = 0;
        while (locked.exchange(true, std::memory_order_acquire)) {
            while (locked.load(std::memory_order_relaxed)) {
                if (++spins % 64 == 0) {
                    std::this_thread::yield();
                } else {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
            }
        }
    }
    // Takes it only when it is free, without waiting.
    bool try_lock() TRY_ACQUIRE(true) {
        return !locked.load(std::memory_order_relaxed) && !locked.exchange(true, std::memory_order_acquire);
    }
    void unlock() RELEASE() { locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked{false};
};

}  // namespace morvane
