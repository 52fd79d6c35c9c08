#include "hmd/orientation.h"

#include <cmath>

namespace morvane {

namespace {

// π as the companion's single-precision arithmetic has it; the record's angles
// are meant for that value, not for the double one.
constexpr double kPi = static_cast<double>(3.14159265358979323846f);

constexpr vr::HmdQuaternion_t kIdentity{1.0, 0.0, 0.0, 0.0};

bool IsFinite(const vr::HmdQuaternion_t& q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

// How far from unit length a quaternion may be and still count as one: the
// single-precision arccos alone moves a step by about 1e-7.
constexpr double kUnitTolerance = 1e-6;

// The rotation `q` stands for: q itself when it is unit to within the
// tolerance, q scaled to unit length otherwise. False when q is no rotation
// at all (a non-finite or zero component set). The length is taken after
// scaling by the largest component, so no square overflows or underflows.
bool AsRotation(const vr::HmdQuaternion_t& q, vr::HmdQuaternion_t& out) {
    if (!IsFinite(q)) {
        return false;
    }
    const double scale =
        std::fmax(std::fmax(std::fabs(q.w), std::fabs(q.x)), std::fmax(std::fabs(q.y), std::fabs(q.z)));
    if (scale == 0.0) {
        return false;
    }
    const vr::HmdQuaternion_t s{q.w / scale, q.x / scale, q.y / scale, q.z / scale};
    const double scaledLength = std::sqrt(s.w * s.w + s.x * s.x + s.y * s.y + s.z * s.z);
    if (!std::isfinite(scaledLength) || scaledLength == 0.0) {
        return false;
    }
    if (std::fabs(scale * scaledLength - 1.0) <= kUnitTolerance) {
        out = q;
        return true;
    }
    out = {s.w / scaledLength, s.x / scaledLength, s.y / scaledLength, s.z / scaledLength};
    return true;
}

}  // namespace

double DegreesToRadians(double degrees) { return degrees * kPi / 180.0; }

vr::HmdQuaternion_t EulerToQuaternion(const EulerAngles& radians) {
    const double cy = std::cos(radians.yaw * 0.5);
    const double sy = std::sin(radians.yaw * 0.5);
    const double cr = std::cos(radians.roll * 0.5);
    const double sr = std::sin(radians.roll * 0.5);
    const double cp = std::cos(radians.pitch * 0.5);
    const double sp = std::sin(radians.pitch * 0.5);

    const double p1 = cy * cp;
    const double p2 = sy * sp;
    const double p3 = cy * sp;
    const double p4 = sy * cp;

    return {p1 * cr + p2 * sr, p3 * cr + p4 * sr, p4 * cr - p3 * sr, p1 * sr - p2 * cr};
}

vr::HmdQuaternion_t EulerRecordToQuaternion(const EulerAngles& angles) {
    EulerAngles radians{};
    radians.yaw = DegreesToRadians(-angles.yaw);
    radians.pitch = DegreesToRadians(angles.pitch);
    radians.roll = DegreesToRadians(angles.roll);
    return EulerToQuaternion(radians);
}

vr::HmdQuaternion_t Slerp(const vr::HmdQuaternion_t& from, const vr::HmdQuaternion_t& to, double t) {
    double dot = from.w * to.w + from.x * to.x + from.y * to.y + from.z * to.z;
    // q and -q are one rotation: towards the sample's sign that lies on the
    // shorter arc, or a companion that flips its sign (one that keeps w >= 0
    // does so whenever the angle passes 180 degrees) swings the output
    // through the longer one.
    const double toSign = dot < 0.0 ? -1.0 : 1.0;
    dot *= toSign;
    float d = static_cast<float>(dot);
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
    const double wTo = toSign * std::sin(t * theta) / s;

    vr::HmdQuaternion_t out{};
    out.w = from.w * wFrom + to.w * wTo;
    out.x = from.x * wFrom + to.x * wTo;
    out.y = from.y * wFrom + to.y * wTo;
    out.z = from.z * wFrom + to.z * wTo;
    return out;
}

RotationSmoother::RotationSmoother(float initialFactor) : factor(initialFactor) {}

void RotationSmoother::SetFactor(float newFactor) { factor = newFactor; }

void RotationSmoother::Reset() {
    first = true;
    last = kIdentity;
}

vr::HmdQuaternion_t RotationSmoother::Smooth(const vr::HmdQuaternion_t& sample) {
    vr::HmdQuaternion_t rotation{};
    if (!AsRotation(sample, rotation)) {
        return last;
    }
    if (first) {
        last = rotation;
        first = false;
        return last;
    }
    vr::HmdQuaternion_t step{};
    if (AsRotation(Slerp(last, rotation, static_cast<double>(factor)), step)) {
        last = step;
    }
    return last;
}

vr::HmdQuaternion_t RotationSmoother::Current(const vr::HmdQuaternion_t& sample) const {
    vr::HmdQuaternion_t rotation{};
    if (first && AsRotation(sample, rotation)) {
        return rotation;
    }
    return last;
}

}  // namespace morvane
