#include "platform/windows_api.h"

#include <algorithm>
#include <new>

#include "platform/deadline_wait.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace morvane::platform {
namespace {

using TimerPeriodFunction = UINT(WINAPI*)(UINT);

// The waitable timer's unit.
using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;

DWORD CoarseTimeout(std::chrono::steady_clock::duration left) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(milliseconds, INFINITE - 1));
}

}  // namespace

// Without a high-resolution timer a waitable timer fires on the system's
// timer interrupt, 15.6 ms apart unless someone asks for 1 ms. That request
// comes from winmm, loaded only then: the driver imports no extra library.
struct DeadlineWaiter::State {
    HANDLE wake = nullptr;   // manual-reset event, set by Wake
    HANDLE timer = nullptr;  // one-shot, re-armed for every wait
    bool highResolution = false;
    HMODULE winmm = nullptr;
    TimerPeriodFunction endPeriod = nullptr;  // set while the 1 ms period is in force

    ~State() {
        if (endPeriod != nullptr) {
            endPeriod(1);
        }
        if (winmm != nullptr) {
            FreeLibrary(winmm);
        }
        if (timer != nullptr) {
            CloseHandle(timer);
        }
        if (wake != nullptr) {
            CloseHandle(wake);
        }
    }

    void RaiseTimerPeriod() {
        winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (winmm == nullptr) {
            return;
        }
        // GetProcAddress's generic pointer to the function's real type.
        auto begin = reinterpret_cast<TimerPeriodFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(winmm, "timeBeginPeriod")));
        auto end =
            reinterpret_cast<TimerPeriodFunction>(reinterpret_cast<void (*)()>(GetProcAddress(winmm, "timeEndPeriod")));
        if (begin != nullptr && end != nullptr && begin(1) == 0 /* TIMERR_NOERROR */) {
            endPeriod = end;
        }
    }
};

DeadlineWaiter::DeadlineWaiter() = default;

DeadlineWaiter::~DeadlineWaiter() { Close(); }

bool DeadlineWaiter::Open(bool highResolution) {
    Close();
    state.reset(new (std::nothrow) State);
    if (!state) {
        return false;
    }
    state->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (highResolution) {
        state->timer =
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        state->highResolution = state->timer != nullptr;
    }
    if (state->timer == nullptr) {
        // Systems before the high-resolution timer refuse the flag.
        state->timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        if (state->timer != nullptr) {
            state->RaiseTimerPeriod();
        }
    }
    if (state->wake == nullptr || state->timer == nullptr) {
        Close();
        return false;
    }
    return true;
}

void DeadlineWaiter::Close() { state.reset(); }

const char* DeadlineWaiter::Mechanism() const {
    if (!state) {
        return "closed";
    }
    if (state->highResolution) {
        return "high-resolution waitable timer";
    }
    return state->endPeriod != nullptr ? "waitable timer, 1 ms timer period" : "waitable timer, default timer period";
}

void DeadlineWaiter::PrepareThisThread() {}

bool DeadlineWaiter::WaitUntil(Clock::time_point deadline) {
    if (!state) {
        return false;
    }
    const HANDLE handles[2] = {state->wake, state->timer};
    for (;;) {
        if (WaitForSingleObject(state->wake, 0) == WAIT_OBJECT_0) {
            return false;
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return true;
        }
        // Relative, so that the wall clock's steps do not move it; the timer
        // may fire a little before the monotonic clock's deadline, and the
        // loop then waits out the rest.
        LARGE_INTEGER due;
        due.QuadPart = -std::chrono::ceil<Ticks>(left).count();
        const DWORD result = SetWaitableTimer(state->timer, &due, 0, nullptr, nullptr, FALSE) != FALSE
                                 ? WaitForMultipleObjects(2, handles, FALSE, INFINITE)
                                 : WAIT_FAILED;
        if (result == WAIT_OBJECT_0) {
            return false;
        }
        if (result != WAIT_OBJECT_0 + 1) {
            // No timer to wait with: the event's own timeout, to the millisecond.
            return WaitForSingleObject(state->wake, CoarseTimeout(left)) != WAIT_OBJECT_0;
        }
    }
}

void DeadlineWaiter::Wake() {
    if (state) {
        SetEvent(state->wake);
    }
}

}  // namespace morvane::platform
