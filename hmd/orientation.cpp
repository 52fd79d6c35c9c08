#include "hmd/orientation.h"

#include <cmath>

namespace morvane {

namespace {

// π as the companion's single-precision arithmetic has it; the record's angles
// are meant for that value, not for the double one.
constexpr double kPi = static_cast<double>(3.14159265358979323846f);

bool IsFinite(const vr::HmdQuaternion_t& q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

}  // namespace

double DegreesToRadians(double degrees) { return degrees * kPi / 180.0; }

void EulerToQuaternion(double yaw, double roll, double pitch, vr::HmdQuaternion_t& out) {
    const double cy = std::cos(yaw * 0.5);
    const double sy = std::sin(yaw * 0.5);
    const double cr = std::cos(roll * 0.5);
    const double sr = std::sin(roll * 0.5);
    const double cp = std::cos(pitch * 0.5);
    const double sp = std::sin(pitch * 0.5);

    const double p1 = cy * cp;
    const double p2 = sy * sp;
    const double p3 = cy * sp;
    const double p4 = sy * cp;

    out.w = p1 * cr + p2 * sr;
    out.x = p3 * cr + p4 * sr;
    out.y = p4 * cr - p3 * sr;
    out.z = p1 * sr - p2 * cr;
}

vr::HmdQuaternion_t EulerRecordToQuaternion(const EulerAngles& angles) {
    vr::HmdQuaternion_t q{};
    EulerToQuaternion(DegreesToRadians(-angles.yaw), DegreesToRadians(angles.roll), DegreesToRadians(angles.pitch), q);
    return q;
}

vr::HmdQuaternion_t Slerp(const vr::HmdQuaternion_t& from, const vr::HmdQuaternion_t& to, double t) {
    float d = static_cast<float>(from.w * to.w + from.x * to.x + from.y * to.y + from.z * to.z);
    if (-1.0f > d) {
        d = -1.0f;
    } else if (d > 1.0f) {
        d = 1.0f;
    }
    double theta = static_cast<double>(std::acos(d));
    if (std::fabs(theta) < 1e-10) {
        theta = 1e-10;
    }
    const double s = std::sin(theta);
    const double wFrom = std::sin((1.0 - t) * theta) / s;
    const double wTo = std::sin(t * theta) / s;

    vr::HmdQuaternion_t out{};
    out.w = from.w * wFrom + to.w * wTo;
    out.x = from.x * wFrom + to.x * wTo;
    out.y = from.y * wFrom + to.y * wTo;
    out.z = from.z * wFrom + to.z * wTo;
    return out;
}

RotationSmoother::RotationSmoother(float initialFactor) : factor(initialFactor) {}

void RotationSmoother::SetFactor(float newFactor) { factor = newFactor; }

vr::HmdQuaternion_t RotationSmoother::Smooth(const vr::HmdQuaternion_t& sample) {
    if (first) {
        if (IsFinite(sample)) {
            last = sample;
            first = false;
        }
        return sample;
    }
    const vr::HmdQuaternion_t newRot = Slerp(last, sample, static_cast<double>(factor));
    if (IsFinite(newRot)) {
        last = newRot;
    }
    return newRot;
}

}  // namespace morvane
