/*
 * Puts one record's motion sampler behind a spin lock, so that a thread adding a sample and one
 * working out a pose's motion take turns.
 */
#include "provider/record_motion.h"

#include <mutex>

namespace morvane {

void RecordMotion::Enable(bool on, const HmdTrackingData& current) {
    std::lock_guard<SpinLock> hold(lock);
    sampler.Reset();
    sampler.Prime(current);
    // Set while the lock is held: an Observe that sees it on still waits until the sampler is
    // primed.
    enabled.store(on, std::memory_order_relaxed);
}

void RecordMotion::Observe(const HmdTrackingData& record, int64_t stampNs, int64_t leadNs) {
    if (!Enabled()) {
        return;
    }
    std::lock_guard<SpinLock> hold(lock);
    sampler.Observe(record, stampNs, leadNs);
}

void RecordMotion::Apply(vr::DriverPose_t& pose) const {
    // A pose of lost tracking (a record that is not finite) moves nowhere.
    if (!Enabled() || !pose.poseIsValid) {
        return;
    }
    ApplyMotion(At(SteadyNanoseconds(), pose.vecPosition), pose);
}

MotionEstimate RecordMotion::At(int64_t nowNs, const double (&shownPosition)[3]) const {
    std::lock_guard<SpinLock> hold(lock);
    return sampler.At(nowNs, shownPosition);
}

}  // namespace morvane
