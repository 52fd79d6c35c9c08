#pragma once
// The pose of every device the driver presents, built from its tracking
// record. The HMD and the controllers differ only in quaternion mode: the HMD
// filters the sample through its smoother, a controller passes it through.
#include <openvr_driver.h>

#include "hmd/orientation.h"
#include "provider/provider_data.h"

namespace morvane {

// Valid, running and connected, identity world and head transforms, the
// record's position, and the orientation by the record's mode:
//   0           the Euler angles, never smoothed;
//   odd         the quaternion, stepped through `smoother` when one is given
//               (its factor as the caller set it), as it stands otherwise;
//   even, not 0 no orientation (all zero), still valid.
// Without a record the pose is marked invalid and carries nothing else.
// A record with a number that is not finite where its pose reads (the
// position, the orientation its mode uses, or angles too large to convert)
// gives the lost-tracking pose instead, and the smoother is not stepped.
vr::DriverPose_t PoseFromRecord(const HmdTrackingData* record, RotationSmoother* smoother = nullptr);

// Not valid, TrackingResult_Running_OutOfRange, identity at the origin: the
// runtime learns that tracking is lost, and every number is finite. Pushed
// like any valid pose.
vr::DriverPose_t LostTrackingPose();
bool IsLostTracking(const vr::DriverPose_t& pose);

}  // namespace morvane
