#pragma once
// Orientation arithmetic shared by the HMD and controller poses. Double
// precision, with the single-precision steps exactly where they are marked.
#include <openvr_driver.h>

#include "provider/provider_data.h"

namespace morvane {

// degrees × π (rounded to single precision, widened) / 180, multiply first.
double DegreesToRadians(double degrees);

// Hamilton product qY(yaw)·qX(pitch)·qZ(roll) of angles in radians, taken as
// they are (`unused` is ignored); not normalised.
vr::HmdQuaternion_t EulerToQuaternion(const EulerAngles& radians);

// A record's Euler angles (degrees, yaw negated) as the pose quaternion.
vr::HmdQuaternion_t EulerRecordToQuaternion(const EulerAngles& angles);

// Spherical interpolation along the shorter arc: a negative dot product
// interpolates towards -to, the same rotation. The dot product (rounded after
// the sign is taken), clamp and arccos are single precision.
vr::HmdQuaternion_t Slerp(const vr::HmdQuaternion_t& from, const vr::HmdQuaternion_t& to, double t);

// Exponential moving average on the sphere of rotations: each Smooth covers
// `factor` of the arc from the last output to the sample. Not thread-safe.
class RotationSmoother {
public:
    explicit RotationSmoother(float factor);

    void SetFactor(float newFactor);
    // Forgets every sample: the next one is taken as it comes.
    void Reset();
    // One filter step; returns the new output. A sample off unit length is
    // scaled to it first. A sample that is no rotation at all (non-finite,
    // zero), or a step that is not finite (a non-finite factor), leaves the
    // output where it was (the identity before the first sample), so nothing
    // keeps the smoother from following the sane samples after it.
    vr::HmdQuaternion_t Smooth(const vr::HmdQuaternion_t& sample);
    // The output as it stands, changing nothing: the last step's, or before
    // any sample was taken what taking `sample` would give.
    vr::HmdQuaternion_t Current(const vr::HmdQuaternion_t& sample) const;

private:
    bool first = true;
    vr::HmdQuaternion_t last{1.0, 0.0, 0.0, 0.0};
    float factor;
};

}  // namespace morvane
