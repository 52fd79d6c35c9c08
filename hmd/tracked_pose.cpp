#include "hmd/tracked_pose.h"

#include <cmath>

namespace morvane {
namespace {

vr::DriverPose_t BaseDriverPose() {
    vr::DriverPose_t pose{};
    pose.poseTimeOffset = 0.0;
    pose.qWorldFromDriverRotation = {1.0, 0.0, 0.0, 0.0};
    pose.qDriverFromHeadRotation = {1.0, 0.0, 0.0, 0.0};
    pose.result = vr::TrackingResult_Running_OK;
    pose.poseIsValid = true;
    pose.willDriftInYaw = false;
    pose.shouldApplyHeadModel = false;
    pose.deviceIsConnected = true;
    return pose;
}

bool IsFinite(const vr::HmdQuaternion_t& q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

bool IsFinite(const double (&v)[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

vr::DriverPose_t LostTrackingPose() {
    vr::DriverPose_t pose = BaseDriverPose();
    pose.qRotation = {1.0, 0.0, 0.0, 0.0};
    pose.result = vr::TrackingResult_Running_OutOfRange;
    pose.poseIsValid = false;
    return pose;
}

bool IsLostTracking(const vr::DriverPose_t& pose) {
    return !pose.poseIsValid && pose.result == vr::TrackingResult_Running_OutOfRange;
}

vr::DriverPose_t PoseFromRecord(const HmdTrackingData* record, RotationSmoother* smoother) {
    vr::DriverPose_t pose = BaseDriverPose();
    if (record == nullptr) {
        pose.poseIsValid = false;
        return pose;
    }
    const uint32_t mode = record->mode;
    const bool quaternion = (mode & kModeQuaternionBit) != 0;
    if (mode == kModeEuler) {
        pose.qRotation = EulerRecordToQuaternion(record->euler);
    } else if (quaternion) {
        pose.qRotation = ToHmdQuaternion(record->rotation);
    }
    pose.vecPosition[0] = record->position[0];
    pose.vecPosition[1] = record->position[1];
    pose.vecPosition[2] = record->position[2];
    // The runtime takes a NaN or an infinity as it comes: a view that blanks
    // or tears, a hand far away. Better that it knows tracking is lost.
    // Assigned, not returned: one variable on every path lets the compiler
    // build the pose in the caller's (a pose is some 300 bytes to copy).
    if (!IsFinite(pose.qRotation) || !IsFinite(pose.vecPosition)) {
        pose = LostTrackingPose();
        return pose;
    }
    if (quaternion && smoother != nullptr) {
        pose.qRotation = smoother->Smooth(pose.qRotation);
    }
    return pose;
}

}  // namespace morvane
