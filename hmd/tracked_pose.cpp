#include "hmd/tracked_pose.h"

namespace morvane {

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

void CopyPosition(const HmdTrackingData& record, vr::DriverPose_t& pose) {
    pose.vecPosition[0] = record.position[0];
    pose.vecPosition[1] = record.position[1];
    pose.vecPosition[2] = record.position[2];
}

}  // namespace morvane
