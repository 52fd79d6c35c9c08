/*
 * Checks the Euler-to-quaternion conversions, the spherical interpolation and the stateful
 * rotation smoother against values worked out separately in plain double arithmetic. Small
 * quaternion helpers supply the products, rotations and comparisons, and a second, differently
 * built interpolation serves as the reference for Slerp. The tolerances carry meaning: exact
 * equality or 1e-15 pins how a value is rounded, while about 1e-7 leaves room for the
 * single-precision arccos. In the smoother tests the first valid sample after construction or
 * Reset becomes the output, and later calls step from there, so the order of the Smooth calls is
 * part of each test.
 */
#include "hmd/orientation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace morvane {
namespace {

using Quat = vr::HmdQuaternion_t;

constexpr double kPi = 3.14159265358979323846;

// Hamilton product a·b. It does not commute: as a rotation b acts first, then a, so swapping the
// operands tests a different convention.
Quat Mul(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

struct Vec {
    double x, y, z;
};

// Computes q·v·conj(q) with v as a quaternion of zero w. The conjugate is the inverse only for a
// unit q; otherwise the result is scaled by q's squared length.
Vec Rotate(const Quat& q, const Vec& v) {
    const Quat r = Mul(Mul(q, Quat{0.0, v.x, v.y, v.z}), Quat{q.w, -q.x, -q.y, -q.z});
    return {r.x, r.y, r.z};
}

// Compares component by component, so q and -q count as different. Tests that use it also pin the
// sign of the result.
void ExpectQuatNear(const Quat& actual, const Quat& expected, double tolerance) {
    EXPECT_NEAR(actual.w, expected.w, tolerance);
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// q and -q are one rotation.
void ExpectSameRotationNear(const Quat& actual, const Quat& expected, double tolerance) {
    // A negative dot product means the two lie in opposite hemispheres, so the expected value is
    // negated before comparing components.
    const double dot = actual.w * expected.w + actual.x * expected.x + actual.y * expected.y + actual.z * expected.z;
    ExpectQuatNear(actual, dot < 0.0 ? Quat{-expected.w, -expected.x, -expected.y, -expected.z} : expected, tolerance);
}

// Exact comparison, for results that must come through without any rounding. A NaN component
// fails, since NaN equals nothing.
void ExpectQuatEq(const Quat& actual, const Quat& expected) {
    EXPECT_EQ(actual.w, expected.w);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

bool AllFinite(const Quat& q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

TEST(DegreesToRadians, UsesSinglePrecisionPiAndMultipliesFirst) {
    uint64_t bits = 0;
    const double halfTurn = DegreesToRadians(180.0);
    std::memcpy(&bits, &halfTurn, sizeof bits);
    // The low 29 bits are zero, as in a float widened to double. The double nearest to π would be
    // 0x400921FB54442D18.
    EXPECT_EQ(bits, 0x400921FB60000000u);
    // At 5° the products (5·π)/180 and 5·(π/180) round apart.
    EXPECT_EQ(DegreesToRadians(5.0), 0x1.6571855555555p-4);
    EXPECT_EQ(DegreesToRadians(-5.0), -0x1.6571855555555p-4);
}

struct EulerCase {
    const char* name;
    EulerAngles angles;
    Quat expected;
};

TEST(EulerRecordToQuaternion, SingleAxisQuarterTurns) {
    // The rounded constant is about 2e-8 above the true root of 1/2, and the single-precision π
    // moves each component by about 1.5e-8. The tolerance of 5e-8 covers both.
    constexpr double h = 0.7071068;
    // Angles are in degrees, listed as unused slot, yaw, pitch, roll. Yaw alone changes sign: +90
    // gives y = -h, whereas EulerToQuaternion takes radians and gives +sin(yaw/2).
    const EulerCase cases[] = {
        {"zero", {0.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0}},
        {"yaw +90", {0.0, 90.0, 0.0, 0.0}, {h, 0.0, -h, 0.0}},
        {"pitch +90", {0.0, 0.0, 90.0, 0.0}, {h, h, 0.0, 0.0}},
        {"roll +90", {0.0, 0.0, 0.0, 90.0}, {h, 0.0, 0.0, h}},
        {"unused slot is ignored", {123.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0}},
    };
    for (const EulerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectQuatNear(EulerRecordToQuaternion(c.angles), c.expected, 5e-8);
    }
}

// Checks the signs by turning real vectors, with x right, y up and -z forward. A sign or axis
// mix-up shows here as a wrong direction, without reading quaternion components.
TEST(EulerRecordToQuaternion, PositiveAnglesTurnTheDocumentedWay) {
    struct DirectionCase {
        const char* name;
        EulerAngles angles;
        Vec from;
        Vec to;
    };
    const DirectionCase cases[] = {
        {"yaw turns forward to the right", {0.0, 90.0, 0.0, 0.0}, {0, 0, -1}, {1, 0, 0}},
        {"pitch turns forward up", {0.0, 0.0, 90.0, 0.0}, {0, 0, -1}, {0, 1, 0}},
        {"roll raises the right side", {0.0, 0.0, 0.0, 90.0}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const DirectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec v = Rotate(EulerRecordToQuaternion(c.angles), c.from);
        EXPECT_NEAR(v.x, c.to.x, 1e-6);
        EXPECT_NEAR(v.y, c.to.y, 1e-6);
        EXPECT_NEAR(v.z, c.to.z, 1e-6);
    }
}

// A fresh seed on every run, or MORVANE_TEST_SEED's to replay a failing run.
// Anything but a whole number from 0 to 4294967295 there fails the test.
bool TestSeed(uint32_t& seed) {
    const char* text = std::getenv("MORVANE_TEST_SEED");
    // A variable that is set but empty counts as unset and gives a random seed.
    if (text == nullptr || *text == '\0') {
        seed = std::random_device{}();
        return true;
    }
    // strtoull sets errno on overflow but does not clear it on success, so a leftover value would
    // reject a good seed.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the result: -18446744073709551615 would come out as
    // 1, hence the check on the first character. Trailing text such as in 12a leaves end at the a,
    // and 4294967296 parses but is stopped by the range test.
    if (errno != 0 || *end != '\0' || *text == '-' || value > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    seed = static_cast<uint32_t>(value);
    return true;
}

TEST(EulerToQuaternion, IsUnitYawPitchRollProductForRandomAngles) {
    uint32_t seed = 0;
    // The message is built only on failure, and TestSeed fails only when the variable is set, so
    // getenv has text to return here.
    ASSERT_TRUE(TestSeed(seed)) << "MORVANE_TEST_SEED is not a 32-bit unsigned number: "
                                << std::getenv("MORVANE_TEST_SEED");
    // Printed on passing runs too, so the seed is in the log even if the process dies before a
    // failure is reported.
    std::printf("EulerToQuaternion seed: %u (replay with MORVANE_TEST_SEED=%u)\n", seed, seed);
    SCOPED_TRACE("MORVANE_TEST_SEED=" + std::to_string(seed));
    // The standard fixes the output of mt19937 but not the algorithm of uniform_real_distribution,
    // so a seed is sure to replay the same angles only with the same standard library.
    std::mt19937 rng(seed);
    // In radians, about 1.6 turns either way, so angles beyond a full turn are covered too.
    std::uniform_real_distribution<double> angle(-10.0, 10.0);
    for (int i = 0; i < 1000; ++i) {
        // The order of the three draws decides which angle a seed gives to which axis; changing it
        // makes old seeds replay other cases.
        const double yaw = angle(rng);
        const double roll = angle(rng);
        const double pitch = angle(rng);
        EulerAngles radians{};
        radians.yaw = yaw;
        radians.pitch = pitch;
        radians.roll = roll;
        const Quat q = EulerToQuaternion(radians);

        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-14);
        const Quat qy{std::cos(yaw / 2), 0.0, std::sin(yaw / 2), 0.0};
        const Quat qx{std::cos(pitch / 2), std::sin(pitch / 2), 0.0, 0.0};
        const Quat qz{std::cos(roll / 2), 0.0, 0.0, std::sin(roll / 2)};
        // Roll acts first, then pitch, then yaw. The comparison includes the sign, so returning -q
        // would fail although it is the same rotation.
        ExpectQuatNear(q, Mul(Mul(qy, qx), qz), 1e-14);
        // Stops at the first failing draw, so one fault does not print up to a thousand reports.
        if (HasFailure()) {
            break;
        }
    }
}

const Quat kIdentity{1.0, 0.0, 0.0, 0.0};

TEST(Slerp, ArcCosineIsSinglePrecision) {
    // acosf(0) is π/2 rounded up by 4.4e-8; a double arccos would move w by 6e-9.
    const Quat out = Slerp(kIdentity, {0.0, 1.0, 0.0, 0.0}, static_cast<double>(0.1f));
    // With θ = acosf(0), the expected values are sin((1 - t)·θ) and sin(t·θ). The first angle is
    // near 81 degrees, where a θ that is 4.4e-8 too large raises the sine by about 6e-9. At this
    // tolerance the widened 0.1f also differs measurably from 0.1.
    ExpectQuatNear(out, {0.9876883463831478, 0.15643447166940552, 0.0, 0.0}, 1e-15);
}

TEST(Slerp, DotJustOutsideUnitRangeIsClamped) {
    const Quat longer{1.0 + 1e-7, 0.0, 0.0, 0.0};
    // The arccos of 1.0000001 is NaN, which would spread to all components. The expected value is
    // the linear blend, 0.75·1 + 0.25·1.0000001.
    ExpectQuatNear(Slerp(kIdentity, longer, 0.25), {0.75 + 0.25 * longer.w, 0.0, 0.0, 0.0}, 1e-15);

    const Quat opposite{-1.0 - 1e-7, 0.0, 0.0, 0.0};
    const Quat out = Slerp(kIdentity, opposite, 0.25);
    // Below -1 only finiteness is required, not a particular value.
    EXPECT_TRUE(AllFinite(out)) << out.w;
}

// The shorter-arc interpolation worked out on rotations rather than on
// quaternions: the relative rotation conj(from)·to with w >= 0, its angle
// scaled by t.
Quat ShorterArcOracle(const Quat& from, const Quat& to, double t) {
    Quat r = Mul({from.w, -from.x, -from.y, -from.z}, to);
    // Negating keeps the rotation but limits its angle to 180 degrees. For 190 degrees w is
    // cos(95°), about -0.087; negated, it is 170 degrees about the opposite axis.
    if (r.w < 0.0) {
        r = {-r.w, -r.x, -r.y, -r.z};
    }
    const double v = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // No rotation between the two means no axis, and the division by v below would be 0/0.
    if (v == 0.0) {
        return from;
    }
    // atan2 stays accurate for tiny angles, where an arccos of a value near 1 loses most of its
    // digits. The result is half the rotation angle, scaled by t.
    const double half = t * std::atan2(v, r.w);
    const double k = std::sin(half) / v;
    // The half-angle is at most 90 degrees for t up to 1, so the result stays in from's
    // hemisphere. Tests can therefore compare it component by component.
    return Mul(from, {std::cos(half), r.x * k, r.y * k, r.z * k});
}

// The axis may have any length except zero, since s divides by it. The factor π/360 converts
// degrees to radians and halves the angle in one go.
Quat AxisAngle(double x, double y, double z, double degrees) {
    const double n = std::sqrt(x * x + y * y + z * z);
    const double half = degrees * kPi / 360.0;
    const double s = std::sin(half) / n;
    return {std::cos(half), x * s, y * s, z * s};
}

Quat Negated(const Quat& q) { return {-q.w, -q.x, -q.y, -q.z}; }

struct SlerpCase {
    const char* name;
    Quat from;
    Quat to;
    double t;
};

// A sample and its negation are one rotation: both give the step along the
// shorter arc, whichever sign the sample comes in.
TEST(Slerp, EitherSignOfTheTargetTakesTheShorterArc) {
    const Quat tilted = AxisAngle(0.36, 0.48, 0.8, 40.0);
    // No pair is exactly 180 degrees apart, where both arcs are equally long and rounding would
    // decide between them.
    const SlerpCase cases[] = {
        {"ten degrees about y from the identity", kIdentity, AxisAngle(0, 1, 0, 20.0), 0.1},
        {"between two tilted rotations", tilted, AxisAngle(-0.6, 0.0, 0.8, 130.0), 0.3},
        {"170 degrees apart", tilted, Mul(tilted, AxisAngle(0.2, -0.9, 0.4, 170.0)), 0.5},
        {"190 degrees apart, which is 170 the other way", tilted, Mul(tilted, AxisAngle(0.2, -0.9, 0.4, 190.0)), 0.5},
        {"from the negative hemisphere", Negated(tilted), AxisAngle(0.7, 0.1, -0.7, 75.0), 0.25},
        {"all the way", tilted, AxisAngle(0.7, 0.1, -0.7, 75.0), 1.0},
        {"not at all", tilted, AxisAngle(0.7, 0.1, -0.7, 75.0), 0.0},
    };
    for (const SlerpCase& c : cases) {
        for (bool negate : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (negate ? ", target negated" : ""));
            const Quat to = negate ? Negated(c.to) : c.to;
            // The reference gets the target as listed in both passes, so one expected value serves
            // both signs. With t = 1 and a negated target, Slerp must thus return the listed
            // target, not the negated one it was given.
            ExpectQuatNear(Slerp(c.from, to, c.t), ShorterArcOracle(c.from, c.to, c.t), 2e-7);
        }
    }
}

// Targets close to -from (dot product near -1, the arccos near pi before
// the sign is taken): the step is as small as the rotation between them, the
// result finite and of unit length, however close they come.
TEST(Slerp, NearlyOppositeTargetsStepALittle) {
    const Quat from = AxisAngle(0.36, 0.48, 0.8, 40.0);
    // Up to 1e-4 rad the dot product rounds to exactly 1 or -1 in single precision; at 3e-3 it is
    // about 1.1e-6 away and a real angle is left. Both sides of that change are covered.
    for (double epsilon : {0.0, 1e-12, 1e-7, 1e-4, 3e-3, 0.05}) {
        for (double t : {0.1, 0.5}) {
            SCOPED_TRACE(testing::Message() << "epsilon " << epsilon << " rad, t " << t);
            const Quat near = Mul(from, AxisAngle(0.6, -0.8, 0.0, epsilon * 180.0 / kPi));
            for (const Quat& to : {Negated(near), near}) {
                const Quat out = Slerp(from, to, t);
                ASSERT_TRUE(AllFinite(out));
                EXPECT_NEAR(out.w * out.w + out.x * out.x + out.y * out.y + out.z * out.z, 1.0, 1e-6);
                // Both signs are held to the step toward near, so a path the long way round fails
                // even if it is finite and of unit length.
                ExpectQuatNear(out, ShorterArcOracle(from, near, t), 1e-7);
            }
        }
    }
}

TEST(RotationSmoother, FirstSampleIsReturnedUnchangedOrScaledToUnit) {
    // The factor must have no influence on a first sample, not even NaN. A new smoother is built
    // for each call, so both samples below are first ones.
    for (float factor : {0.0f, 0.3f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(factor);
        const Quat unit{0.6, 0.0, 0.0, -0.8};
        ExpectQuatEq(RotationSmoother(factor).Smooth(unit), unit);
        const Quat longer{0.5, -0.25, 2.0, 0.125};  // length 2.0806...
        const double length = std::sqrt(0.25 + 0.0625 + 4.0 + 0.015625);
        ExpectQuatNear(RotationSmoother(factor).Smooth(longer),
                       {0.5 / length, -0.25 / length, 2.0 / length, 0.125 / length}, 1e-15);
    }
}

// Without the reset, a tenth of the way to this half turn would give about {0.988, 0, 0.156, 0}
// instead of the sample itself.
TEST(RotationSmoother, ResetTakesTheNextSampleAsItComes) {
    const Quat sample{0.0, 0.0, 1.0, 0.0};
    RotationSmoother smoother(0.1f);
    smoother.Smooth(kIdentity);
    smoother.Reset();
    ExpectQuatEq(smoother.Smooth(sample), sample);
}

TEST(RotationSmoother, CurrentIsTheOutputAndTakesNoStep) {
    const Quat sample{0.0, 0.0, 2.0, 0.0};  // length 2
    const Quat nonRotation{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0};
    RotationSmoother smoother(0.5f);
    // Before any sample: what taking this one would give, or the identity.
    ExpectQuatEq(smoother.Current(sample), {0.0, 0.0, 1.0, 0.0});
    // Neither call may store anything: the Smooth call that follows still counts as the first
    // sample and returns the identity.
    ExpectQuatEq(smoother.Current(nonRotation), kIdentity);
    smoother.Smooth(kIdentity);
    const Quat stepped = smoother.Smooth(sample);
    // Repeated calls would drift toward the sample if Current moved the state.
    for (int i = 0; i < 3; ++i) {
        ExpectQuatEq(smoother.Current(sample), stepped);
    }
    // The next step still starts from there: half the remaining arc.
    const double c = std::cos(3.0 * kPi / 8.0);
    const double s = std::sin(3.0 * kPi / 8.0);
    // The sample is a half turn about y. The first step reached 90 degrees and this one reaches
    // 135, whose half-angle is 3π/8.
    ExpectQuatNear(smoother.Smooth(sample), {c, 0.0, s, 0.0}, 1e-6);
}

TEST(RotationSmoother, FactorZeroHoldsAndFactorOneFollows) {
    const Quat first{std::cos(0.2), std::sin(0.2), 0.0, 0.0};
    // Each sample's dot product with the one before is about 0.2, 0 and 0.32. None is negative, so
    // following them needs no sign flip and components can be compared directly.
    const Quat later[] = {{0.0, 1.0, 0.0, 0.0}, {std::cos(1.0), 0.0, 0.0, std::sin(1.0)}, {0.6, 0.0, 0.8, 0.0}};

    RotationSmoother hold(0.0f);
    hold.Smooth(first);
    for (const Quat& q : later) {
        ExpectQuatNear(hold.Smooth(q), first, 1e-15);
    }

    RotationSmoother follow(1.0f);
    follow.Smooth(first);
    for (const Quat& q : later) {
        ExpectQuatNear(follow.Smooth(q), q, 1e-15);
    }
}

TEST(RotationSmoother, SampleEqualToLastGivesLastBack) {
    const Quat q{std::cos(0.4), 0.0, std::sin(0.4), 0.0};
    RotationSmoother smoother(0.3f);
    smoother.Smooth(q);
    // With no angle between the samples, a plain slerp would divide by sin(0).
    ExpectQuatNear(smoother.Smooth(q), q, 1e-9);
}

struct StepCase {
    const char* name;
    Quat sample;
    Quat expected;
    double tolerance;
};

TEST(RotationSmoother, TenthStepFromIdentity) {
    // These are half-angles. A tenth of the step takes 10 degrees to 1, giving cos 0.9998477 and
    // sin 0.0174524; the sample about x goes from 90 degrees to 9, giving 0.9876883 and 0.1564345.
    const double c10 = std::cos(10.0 * kPi / 180.0);
    const double s10 = std::sin(10.0 * kPi / 180.0);
    const StepCase cases[] = {
        {"quarter turn about x", {0.0, 1.0, 0.0, 0.0}, {0.9876883, 0.1564345, 0.0, 0.0}, 1e-7},
        {"ten degrees about y", {c10, 0.0, s10, 0.0}, {0.99985, 0.0, 0.01745, 0.0}, 1e-5},
        // Same rotation, opposite sign: the same step, along the shorter arc.
        {"negated ten degrees about y", {-c10, 0.0, -s10, 0.0}, {0.9998477, 0.0, 0.0174524, 0.0}, 1e-7},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        RotationSmoother smoother(0.1f);
        smoother.Smooth(kIdentity);
        ExpectQuatNear(smoother.Smooth(c.sample), c.expected, c.tolerance);
    }
}

TEST(RotationSmoother, StepsShrinkTheRemainingArcGeometrically) {
    const double angle = 1.0;
    const Quat target{std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2)};
    RotationSmoother smoother(0.25f);
    smoother.Smooth(kIdentity);
    Quat out{};
    for (int i = 0; i < 5; ++i) {
        out = smoother.Smooth(target);
    }
    // Each step covers a quarter of what is left, so 0.75^5, about 0.237 rad, remains after five
    // and the output has turned about 0.763 rad.
    const double remaining = angle * std::pow(0.75, 5);
    ExpectQuatNear(out, {std::cos((angle - remaining) / 2), 0.0, 0.0, std::sin((angle - remaining) / 2)}, 1e-6);
}

TEST(RotationSmoother, NearlyEqualSamplesBlendLinearly) {
    // 0.01° apart: the single-precision dot product rounds to 1.
    const double a = 0.01 * kPi / 180.0 / 2.0;
    // The half-angle is about 8.7e-5, so w is only 3.8e-9 below 1, less than half the spacing of
    // floats there.
    const Quat sample{std::cos(a), 0.0, std::sin(a), 0.0};
    RotationSmoother smoother(0.1f);
    smoother.Smooth(kIdentity);
    const Quat out = smoother.Smooth(sample);
    // The factor is a float, so the reference uses the widened 0.1f. Plain 0.1 would shift y by
    // about 1e-13, beyond the tolerance.
    const double t = static_cast<double>(0.1f);
    // A true slerp would differ from this blend by about 1e-10 in y.
    ExpectQuatNear(out, {(1.0 - t) + t * sample.w, 0.0, t * sample.y, 0.0}, 1e-15);
}

// Samples no rotation can have, first or later: afterwards sane samples are
// followed as if the bad one had never come.
TEST(RotationSmoother, NoSampleKeepsItFromFollowingSaneOnes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double huge = std::numeric_limits<double>::max();
    // These break a length in different ways: squares of 1e302 overflow to infinity though the
    // values are finite, the square of 1e-320 underflows to zero, and NaN or infinity spreads
    // through the sum.
    const Quat bad[] = {{-1e302, 0.0, 0.0, 0.0}, {1e302, 1e302, -1e302, 1e302}, {huge, huge, huge, huge},
                        {0.0, 0.0, 0.0, 0.0},    {1e-320, 0.0, 0.0, 0.0},       {nan, 0.0, 0.0, 0.0},
                        {0.0, inf, 0.0, 0.0},    {-inf, inf, -inf, inf}};
    const double angle = 1.0;
    const Quat target{std::cos(angle / 2), 0.0, std::sin(angle / 2), 0.0};
    for (const Quat& sample : bad) {
        for (bool asFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << sample.w << " " << sample.x << (asFirst ? " first" : " later"));
            RotationSmoother smoother(0.5f);
            if (!asFirst) {
                smoother.Smooth(kIdentity);
            }
            EXPECT_TRUE(AllFinite(smoother.Smooth(sample)));
            Quat out{};
            // Sixty halvings leave about 1e-18 of the arc, so whatever the bad sample did to the
            // start no longer matters at 1e-9.
            for (int i = 0; i < 60; ++i) {
                out = smoother.Smooth(target);
                ASSERT_TRUE(AllFinite(out)) << "step " << i;
            }
            // -1e302 is the identity's negation, and the output keeps its sign.
            ExpectSameRotationNear(out, target, 1e-9);
        }
    }
}

// Identical samples on both sides of the sphere are the same rotation; a
// step between them must not blow up either.
TEST(RotationSmoother, OppositeSamplesStayFiniteAndUnit) {
    RotationSmoother smoother(0.5f);
    smoother.Smooth(kIdentity);
    for (int i = 0; i < 10; ++i) {
        // Flips the sign on each step, so that the dot product with the previous output can come
        // out near -1.
        const Quat out = smoother.Smooth(i % 2 == 0 ? Quat{-1.0, 0.0, 0.0, 0.0} : kIdentity);
        ASSERT_TRUE(AllFinite(out)) << "step " << i;
        EXPECT_NEAR(out.w * out.w + out.x * out.x + out.y * out.y + out.z * out.z, 1.0, 1e-6) << "step " << i;
    }
}

TEST(RotationSmoother, NonFiniteInputDoesNotPoisonLaterSteps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Quat target{0.0, 1.0, 0.0, 0.0};

    // This undisturbed run is the reference. The smoothers below must match it bit for bit, which
    // shows that bad calls left no trace in their state.
    RotationSmoother clean(0.1f);
    clean.Smooth(kIdentity);
    const Quat expected = clean.Smooth(target);

    // The output holds where it was.
    RotationSmoother badSample(0.1f);
    badSample.Smooth(kIdentity);
    ExpectQuatEq(badSample.Smooth({nan, 0.0, 0.0, 0.0}), kIdentity);
    ExpectQuatEq(badSample.Smooth({0.0, inf, 0.0, 0.0}), kIdentity);
    ExpectQuatEq(badSample.Smooth(target), expected);

    RotationSmoother badFactor(0.1f);
    badFactor.Smooth(kIdentity);
    badFactor.SetFactor(std::numeric_limits<float>::quiet_NaN());
    // The sample is valid here but the factor is not, so the output holds. The sample must not be
    // stored either, or the later step would start elsewhere.
    ExpectQuatEq(badFactor.Smooth(target), kIdentity);
    badFactor.SetFactor(std::numeric_limits<float>::infinity());
    ExpectQuatEq(badFactor.Smooth(target), kIdentity);
    badFactor.SetFactor(0.1f);
    ExpectQuatEq(badFactor.Smooth(target), expected);

    // A bad first sample leaves the smoother at the identity, waiting for its first one.
    RotationSmoother badFirst(0.1f);
    ExpectQuatEq(badFirst.Smooth({nan, nan, nan, nan}), kIdentity);
    // Getting the target back exactly, not a tenth of the way to it, shows that the bad sample did
    // not count as the first.
    ExpectQuatEq(badFirst.Smooth(target), target);
}

}  // namespace
}  // namespace morvane
