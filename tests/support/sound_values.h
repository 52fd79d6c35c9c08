#pragma once
// What the driver may hand to the runtime, whatever the block holds: the
// checks of the fuzz targets, the soak and the tests of the companion's
// faults.
#include <openvr_driver.h>

#include <cmath>
#include <initializer_list>

namespace morvane::testing_support {

inline bool AllFinite(std::initializer_list<double> values) {
    for (double value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

inline bool IsFinite(const vr::HmdQuaternion_t& q) { return AllFinite({q.w, q.x, q.y, q.z}); }
inline bool IsFinite(const double (&v)[3]) { return AllFinite({v[0], v[1], v[2]}); }

// Null for a pose the runtime can use, else what is wrong with it: every
// number finite, the fixed transforms, connected, and either valid and
// running or not valid and telling that tracking is lost.
inline const char* PoseFault(const vr::DriverPose_t& pose) {
    if (!AllFinite({pose.poseTimeOffset}) || !IsFinite(pose.qWorldFromDriverRotation) ||
        !IsFinite(pose.vecWorldFromDriverTranslation) || !IsFinite(pose.qDriverFromHeadRotation) ||
        !IsFinite(pose.vecDriverFromHeadTranslation) || !IsFinite(pose.vecPosition) || !IsFinite(pose.vecVelocity) ||
        !IsFinite(pose.vecAcceleration) || !IsFinite(pose.qRotation) || !IsFinite(pose.vecAngularVelocity) ||
        !IsFinite(pose.vecAngularAcceleration)) {
        return "a number that is not finite";
    }
    if (pose.qWorldFromDriverRotation.w != 1.0 || pose.qDriverFromHeadRotation.w != 1.0 || !pose.deviceIsConnected) {
        return "lost its fixed fields";
    }
    const bool running = pose.poseIsValid && pose.result == vr::TrackingResult_Running_OK;
    const bool lost = !pose.poseIsValid && pose.result == vr::TrackingResult_Running_OutOfRange;
    if (!running && !lost) {
        return "neither valid and running nor lost";
    }
    return nullptr;
}

}  // namespace morvane::testing_support
