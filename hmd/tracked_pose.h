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
vr::DriverPose_t PoseFromRecord(const HmdTrackingData* record, RotationSmoother* smoother = nullptr);

}  // namespace morvane
