#pragma once
// The evaluation's own rotation arithmetic: unit quaternions (w, x, y, z,
// Hamilton product, mapping the device's frame into the world's) and
// rotation vectors. Independent of the driver's orientation code on purpose:
// the yardstick must not share the design it measures.
#include <cmath>

namespace morvane::motion {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kRadiansPerDegree = kPi / 180.0;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }
inline Vec3 Normalised(Vec3 a) {
    const double n = Norm(a);
    return n > 0 ? a * (1.0 / n) : Vec3{};
}

struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

inline Quat operator*(Quat a, Quat b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
inline Quat Conjugate(Quat q) { return {q.w, -q.x, -q.y, -q.z}; }
inline Quat Negated(Quat q) { return {-q.w, -q.x, -q.y, -q.z}; }
inline double Dot(Quat a, Quat b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
inline Quat Normalised(Quat q) {
    const double n = std::sqrt(Dot(q, q));
    return n > 0 ? Quat{q.w / n, q.x / n, q.y / n, q.z / n} : Quat{};
}

// The rotation by |v| radians about v.
inline Quat FromRotationVector(Vec3 v) {
    const double angle = Norm(v);
    if (angle < 1e-300) {
        return {};
    }
    const double s = std::sin(0.5 * angle) / angle;
    return {std::cos(0.5 * angle), v.x * s, v.y * s, v.z * s};
}
inline Quat AxisAngle(Vec3 axis, double radians) { return FromRotationVector(Normalised(axis) * radians); }

// The rotation vector of q, angle in [0, π] (q and -q alike).
inline Vec3 RotationVector(Quat q) {
    if (q.w < 0) {
        q = Negated(q);
    }
    const Vec3 v{q.x, q.y, q.z};
    const double s = Norm(v);
    if (s < 1e-300) {
        return {};
    }
    return v * (2.0 * std::atan2(s, q.w) / s);
}

// The angle of the rotation from a to b, radians in [0, π].
inline double AngleBetween(Quat a, Quat b) { return Norm(RotationVector(Conjugate(a) * b)); }

inline Vec3 Rotate(Quat q, Vec3 v) {
    const Quat r = q * Quat{0, v.x, v.y, v.z} * Conjugate(q);
    return {r.x, r.y, r.z};
}

// Heading about the world's vertical (+y), radians: the angle that turns the
// view direction -z toward +x is positive (a turn to the right).
inline double Yaw(Quat q) {
    const Vec3 forward = Rotate(q, {0, 0, -1});
    return std::atan2(forward.x, -forward.z);
}

}  // namespace morvane::motion
