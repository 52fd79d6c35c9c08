#pragma once
// Pose fields shared by every device the driver presents.
#include <openvr_driver.h>

#include "provider/provider_data.h"

namespace morvane {

// Valid, running and connected, identity world and head transforms, zero
// orientation and position: the caller fills qRotation and vecPosition.
vr::DriverPose_t BaseDriverPose();

// The record's position, taken as it stands.
void CopyPosition(const HmdTrackingData& record, vr::DriverPose_t& pose);

}  // namespace morvane
