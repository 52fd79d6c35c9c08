#pragma once
// The motion of one tracking record, between the threads that read the
// block and the device that pushes the record's poses. Whichever thread
// reads the block first sees a new sample and stamps it, so a controller's
// samples are stamped by the HMD's tracking thread within microseconds of
// the companion's write, not at the next frame.
#include <openvr_driver.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "hmd/motion_estimate.h"
#include "hmd/spin_lock.h"
#include "provider/provider_data.h"

namespace morvane {

// The steady clock in nanoseconds: the stamps' clock and the pushes'.
inline int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long before `lookNs` a write that a reader found then, and not at
// `previousLookNs`, was most likely made: half the time between the two, for
// a reader paced at 1 kHz half a millisecond, by which its samples' poses are
// older than their stamps. 0 for looks further apart than kLookGapNs (a
// reader held up, or none before: no telling) and for kNoLook.
inline constexpr int64_t kNoLook = INT64_MIN;
inline constexpr int64_t kLookGapNs = 2'000'000;
inline int64_t WriteLead(int64_t previousLookNs, int64_t lookNs) {
    if (previousLookNs == kNoLook || previousLookNs > lookNs || lookNs - previousLookNs > kLookGapNs) {
        return 0;
    }
    return (lookNs - previousLookNs) / 2;
}

class RecordMotion {
public:
    // The device's Activate, after its record was cleared and read back:
    // on or off, with every earlier sample forgotten; `current` (the record
    // as it stands) is no sample, the next change is the first.
    void Enable(bool on, const HmdTrackingData& current);
    bool Enabled() const { return enabled.load(std::memory_order_relaxed); }

    // Any thread that read the block, with the record it read, the time the
    // read began and WriteLead's lead. Nothing while off.
    void Observe(const HmdTrackingData& record, int64_t stampNs, int64_t leadNs = 0);
    // A device's pose, about to be pushed or returned: the velocities and
    // time offset of the estimate at this moment, the offset that of the
    // sample the pose was built from (by its position: another thread may
    // be between storing a newer read and adding its sample). Leaves the
    // pose untouched while off, without reading the clock, and a pose that
    // is not valid.
    void Apply(vr::DriverPose_t& pose) const;
    // What Apply writes for a pose at `shownPosition` pushed at `nowNs`.
    MotionEstimate At(int64_t nowNs, const double (&shownPosition)[3]) const;

private:
    std::atomic<bool> enabled{false};
    // A few dozen nanoseconds per push, a few microseconds per new sample.
    mutable SpinLock lock;
    MotionSampler sampler;
};

}  // namespace morvane
