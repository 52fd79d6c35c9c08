#pragma once
// What the driver may hand to the runtime, whatever the block holds: the
// checks of the fuzz targets, the soak and the tests of the companion's
// faults, and the faulty numbers those tests write into a record.
#include <openvr_driver.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "provider/provider_data.h"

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

// A number no pose may carry, written into one of the record's numbers
// that a pose reads in `mode`.
struct RecordFault {
    const char* name;
    uint32_t mode;
    int field;  // RecordNumber's index
    double value;
};

// The numbers a pose reads from a record: 0-2 position x, y, z, 3-6 rotation
// w, x, y, z (x, y, z are yaw, pitch and roll in Euler mode).
inline double& RecordNumber(HmdTrackingData& record, int field) {
    double* const numbers[] = {&record.position[0], &record.position[1], &record.position[2], &record.rotation.w,
                               &record.rotation.x,  &record.rotation.y,  &record.rotation.z};
    return *numbers[field];
}

}  // namespace morvane::testing_support
