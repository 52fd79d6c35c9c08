#include "hmd/tracked_pose.h"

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

}  // namespace

vr::DriverPose_t PoseFromRecord(const HmdTrackingData* record, RotationSmoother* smoother) {
    vr::DriverPose_t pose = BaseDriverPose();
    if (record == nullptr) {
        pose.poseIsValid = false;
        return pose;
    }
    const uint32_t mode = record->mode;
    if (mode == kModeEuler) {
        pose.qRotation = EulerRecordToQuaternion(record->euler);
    } else if ((mode & kModeQuaternionBit) != 0) {
        const vr::HmdQuaternion_t rotation = ToHmdQuaternion(record->rotation);
        pose.qRotation = smoother != nullptr ? smoother->Smooth(rotation) : rotation;
    }
    pose.vecPosition[0] = record->position[0];
    pose.vecPosition[1] = record->position[1];
    pose.vecPosition[2] = record->position[2];
    return pose;
}

}  // namespace morvane
