#include "hmd/tracked_pose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/support/sound_values.h"

namespace morvane {
namespace {

using Quat = vr::HmdQuaternion_t;

constexpr double kHalf = 0.70710678118654752;
constexpr double kTolerance = 1e-7;

void ExpectQuatNear(const Quat& actual, const Quat& expected) {
    EXPECT_NEAR(actual.w, expected.w, kTolerance);
    EXPECT_NEAR(actual.x, expected.x, kTolerance);
    EXPECT_NEAR(actual.y, expected.y, kTolerance);
    EXPECT_NEAR(actual.z, expected.z, kTolerance);
}

void ExpectQuatEq(const Quat& actual, const Quat& expected) {
    EXPECT_EQ(actual.w, expected.w);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

void ExpectZero(const double (&v)[3]) {
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[2], 0.0);
}

// Everything but the orientation and the position is the same in every pose.
void ExpectFixedFields(const vr::DriverPose_t& pose, bool valid) {
    EXPECT_EQ(pose.poseIsValid, valid);
    EXPECT_EQ(pose.result, vr::TrackingResult_Running_OK);
    EXPECT_TRUE(pose.deviceIsConnected);
    EXPECT_FALSE(pose.willDriftInYaw);
    EXPECT_FALSE(pose.shouldApplyHeadModel);
    EXPECT_EQ(pose.poseTimeOffset, 0.0);
    ExpectQuatEq(pose.qWorldFromDriverRotation, {1.0, 0.0, 0.0, 0.0});
    ExpectQuatEq(pose.qDriverFromHeadRotation, {1.0, 0.0, 0.0, 0.0});
    ExpectZero(pose.vecWorldFromDriverTranslation);
    ExpectZero(pose.vecDriverFromHeadTranslation);
    ExpectZero(pose.vecVelocity);
    ExpectZero(pose.vecAcceleration);
    ExpectZero(pose.vecAngularVelocity);
    ExpectZero(pose.vecAngularAcceleration);
}

// A smoother that has already seen the identity, at factor 0.5: a quaternion
// sample comes out half-way, so a smoothed pose and a passed-through one differ.
RotationSmoother PrimedSmoother() {
    RotationSmoother smoother(0.5f);
    smoother.Smooth({1.0, 0.0, 0.0, 0.0});
    return smoother;
}

// The HMD hands its smoother to the builder, a controller hands none; the
// table gives each mode's orientation for both.
TEST(PoseFromRecord, OrientationByModeWithAndWithoutSmoother) {
    const Quat sample{0.0, 1.0, 0.0, 0.0};  // half a turn about X
    const Quat halfway{kHalf, kHalf, 0.0, 0.0};
    const Quat zero{0.0, 0.0, 0.0, 0.0};
    const struct {
        uint32_t mode;
        Quat smoothed;  // with the HMD's smoother
        Quat plain;     // without a smoother, as a controller
        bool steps;     // whether the smoother took the sample
    } cases[] = {
        {0, {kHalf, 0.0, -kHalf, 0.0}, {kHalf, 0.0, -kHalf, 0.0}, false},  // Euler: yaw +90 turns right
        {1, halfway, sample, true},
        {2, zero, zero, false},      // even and not 0: no orientation
        {3, halfway, sample, true},  // any odd value is quaternion mode
        {4, zero, zero, false},
        {0xFFFFFFFEu, zero, zero, false},
        {0xFFFFFFFFu, halfway, sample, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        HmdTrackingData record;
        std::memset(static_cast<void*>(&record), 0, sizeof record);
        record.mode = c.mode;
        if (c.mode == kModeEuler) {
            record.euler = {0.0, 90.0, 0.0, 0.0};
        } else {
            record.rotation = ToBlockQuaternion(sample);
        }
        record.position[0] = 1.5;
        record.position[1] = -2.25;
        record.position[2] = 1e300;

        RotationSmoother smoother = PrimedSmoother();
        const vr::DriverPose_t smoothedPose = PoseFromRecord(&record, &smoother);
        const vr::DriverPose_t plainPose = PoseFromRecord(&record);
        for (const vr::DriverPose_t* pose : {&smoothedPose, &plainPose}) {
            ExpectFixedFields(*pose, true);
            EXPECT_EQ(pose->vecPosition[0], 1.5);
            EXPECT_EQ(pose->vecPosition[1], -2.25);
            EXPECT_EQ(pose->vecPosition[2], 1e300);
        }
        ExpectQuatNear(smoothedPose.qRotation, c.smoothed);
        if (c.mode == kModeEuler) {
            ExpectQuatNear(plainPose.qRotation, c.plain);
        } else {
            ExpectQuatEq(plainPose.qRotation, c.plain);  // passed through bit for bit
        }

        // The next step shows where the smoother stood: from the identity, or
        // from the half-way point the builder left.
        const Quat next = smoother.Smooth(sample);
        ExpectQuatNear(next, c.steps ? Quat{0.38268343, 0.92387953, 0.0, 0.0} : halfway);
    }
}

TEST(PoseFromRecord, NoRecordGivesAnInvalidEmptyPoseAndLeavesTheSmoother) {
    RotationSmoother smoother = PrimedSmoother();
    for (const vr::DriverPose_t& pose : {PoseFromRecord(nullptr, &smoother), PoseFromRecord(nullptr)}) {
        ExpectFixedFields(pose, false);
        ExpectQuatEq(pose.qRotation, {0.0, 0.0, 0.0, 0.0});
        ExpectZero(pose.vecPosition);
    }
    ExpectQuatNear(smoother.Smooth({0.0, 1.0, 0.0, 0.0}), {kHalf, kHalf, 0.0, 0.0});
}

// A number that is not finite anywhere the pose reads, or angles too large
// to convert: tracking lost, every number finite, the smoother not stepped.
// What the mode does not read is no fault.
TEST(PoseFromRecord, ANonFiniteRecordGivesTheLostTrackingPose) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        testing_support::RecordFault fault;
        bool lost;
    } cases[] = {
        {{"position x NaN", 1, 0, nan}, true},
        {{"position y +inf", 0, 1, inf}, true},
        {{"position z -inf", 2, 2, -inf}, true},
        {{"quaternion w NaN", 1, 3, nan}, true},
        {{"quaternion z -inf", 3, 6, -inf}, true},
        {{"yaw NaN", 0, 4, nan}, true},
        {{"roll +inf", 0, 6, inf}, true},
        {{"pitch too large to convert", 0, 5, 1.7e308}, true},
        {{"Euler mode does not read w", 0, 3, nan}, false},
        {{"no orientation reads none", 2, 4, inf}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.name);
        HmdTrackingData record;
        std::memset(static_cast<void*>(&record), 0, sizeof record);
        record.mode = c.fault.mode;
        record.rotation = {0.5, 0.5, -0.5, 0.5};
        record.position[0] = 1.5;
        testing_support::RecordNumber(record, c.fault.field) = c.fault.value;
        for (bool smoothed : {true, false}) {
            RotationSmoother smoother = PrimedSmoother();
            const vr::DriverPose_t pose = PoseFromRecord(&record, smoothed ? &smoother : nullptr);
            EXPECT_EQ(IsLostTracking(pose), c.lost);
            if (!c.lost) {
                continue;
            }
            EXPECT_FALSE(pose.poseIsValid);
            EXPECT_EQ(pose.result, vr::TrackingResult_Running_OutOfRange);
            EXPECT_TRUE(pose.deviceIsConnected);
            ExpectQuatEq(pose.qRotation, {1.0, 0.0, 0.0, 0.0});
            ExpectZero(pose.vecPosition);
            // Still at the identity: half the arc to the half turn, a quarter turn.
            ExpectQuatNear(smoother.Smooth({0.0, 1.0, 0.0, 0.0}), {kHalf, kHalf, 0.0, 0.0});
        }
    }
}

}  // namespace
}  // namespace morvane
