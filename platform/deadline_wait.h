#pragma once
// Waits until absolute times of the monotonic clock, as precisely as the
// system allows, that another thread can end at once.
#include <chrono>
#include <memory>

namespace morvane::platform {

class DeadlineWaiter {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineWaiter();
    // Closes.
    ~DeadlineWaiter();
    DeadlineWaiter(const DeadlineWaiter&) = delete;
    DeadlineWaiter& operator=(const DeadlineWaiter&) = delete;

    // Any thread, while no thread waits. Makes the waiter ready, not woken:
    // false when the system gives none of what it needs, and every wait then
    // returns false at once. Windows: a high-resolution waitable timer, or
    // where the system has none (or `highResolution` is false, for tests) a
    // plain one under a 1 ms system timer period, in force until Close.
    bool Open(bool highResolution = true);
    // Releases what Open took; harmless when not open.
    void Close();
    // How the waits are made, for the log; "closed" when not open.
    const char* Mechanism() const;

    // The waiting thread, once before its waits: lowers its timer slack
    // (Linux). Nothing elsewhere.
    static void PrepareThisThread();

    // The waiting thread: blocks until `deadline`. True at the deadline (at
    // once when it has passed), false once Wake has been called.
    bool WaitUntil(Clock::time_point deadline);
    // Any thread: ends the current wait and makes every later one return
    // false at once, until the next Open.
    void Wake();

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace morvane::platform
