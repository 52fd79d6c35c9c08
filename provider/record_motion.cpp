#include "provider/record_motion.h"

#include <mutex>

namespace morvane {

void RecordMotion::Enable(bool on, const HmdTrackingData& current) {
    std::lock_guard<SpinLock> hold(lock);
    sampler.Reset();
    sampler.Prime(current);
    enabled.store(on, std::memory_order_relaxed);
}

void RecordMotion::Observe(const HmdTrackingData& record, int64_t stampNs) {
    if (!Enabled()) {
        return;
    }
    std::lock_guard<SpinLock> hold(lock);
    sampler.Observe(record, stampNs);
}

void RecordMotion::Apply(vr::DriverPose_t& pose) const {
    // A pose of lost tracking (a record that is not finite) moves nowhere.
    if (!Enabled() || !pose.poseIsValid) {
        return;
    }
    const int64_t now = SteadyNanoseconds();
    MotionEstimate motion;
    {
        std::lock_guard<SpinLock> hold(lock);
        motion = sampler.At(now, pose.vecPosition);
    }
    ApplyMotion(motion, pose);
}

}  // namespace morvane
