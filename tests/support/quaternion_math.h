#pragma once
// Quaternion arithmetic for the tests that make rotating devices: the
// product and the exponential of a rotation vector, written apart from the
// driver's own so that a fault there cannot hide itself.
#include <openvr_driver.h>

#include <cmath>

namespace morvane::testing_support {

inline vr::HmdQuaternion_t Mul(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The rotation by the vector (x, y, z): axis × angle, radians.
inline vr::HmdQuaternion_t Exp(double x, double y, double z) {
    const double angle = std::sqrt(x * x + y * y + z * z);
    if (angle < 1e-15) {
        return {1.0, 0.5 * x, 0.5 * y, 0.5 * z};
    }
    const double s = std::sin(0.5 * angle) / angle;
    return {std::cos(0.5 * angle), x * s, y * s, z * s};
}

}  // namespace morvane::testing_support
