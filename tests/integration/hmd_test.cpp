// The HMD as the runtime sees it through the real driver and a real block.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/device_fixture.h"
#include "tests/support/sound_values.h"

namespace morvane::integration {
namespace {

using standin::PropertyWrite;

// Checks the driver's HMD end to end: a test writes the shared block as a companion would, lets
// the driver run, and compares the recorded poses, properties, settings, events and log lines with
// what the block should produce. Order matters. Startup figures go into the block before Init,
// while the HMD record is filled after activation, because activation clears it. The tracking
// thread picks up record changes by itself, so tests wait for poses; the display figures and the
// status flags are taken up in a frame, so tests run one after changing them.
bool IsIdentityAtOrigin(const vr::DriverPose_t& pose) {
    return pose.qRotation.w == 1.0 && pose.qRotation.x == 0.0 && pose.qRotation.y == 0.0 && pose.qRotation.z == 0.0 &&
           pose.vecPosition[0] == 0.0 && pose.vecPosition[1] == 0.0 && pose.vecPosition[2] == 0.0;
}

class HmdTest : public DeviceTest {};

// Both parts are required: a pose that is merely marked invalid but still reports Running_OK does
// not count as lost.
bool Lost(const vr::DriverPose_t& pose) {
    return !pose.poseIsValid && pose.result == vr::TrackingResult_Running_OutOfRange;
}

// The Hamilton product, in which the order matters: applied to a vector, the result turns by b
// first and then by a. For example, half turns about X and Y, {0,1,0,0} and {0,0,1,0}, give
// {0,0,0,1}; swapped, they give {0,0,0,-1}.
vr::HmdQuaternion_t Product(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

TEST_F(HmdTest, ConstructionLogsSamplesTheBlockAndRegisters) {
    // These fields are set ahead of Init because the startup log is compared with the values
    // sampled there.
    Block().ipd = expectations::kStartupIpd;
    Block().secondsFromVsyncToPhotons = expectations::kStartupSecondsFromVsyncToPhotons;
    Block().monitorHash = expectations::kUnmatchedMonitorHash;
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);

    EXPECT_EQ(expectations::WithoutMonitorLines(LogLines()), expectations::kHmdStartupLog);

    const auto settings = Records().Of<standin::SettingWrite>();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].section, expectations::kRefreshRateSection);
    EXPECT_EQ(settings[0].key, expectations::kRefreshRateKey);
    EXPECT_EQ(std::get<float>(settings[0].value), expectations::kFallbackRefreshRate);
    EXPECT_FALSE(settings[0].errorOut);

    const auto devices = Records().Of<standin::DeviceAdded>();
    ASSERT_EQ(devices.size(), 1u);  // deviceFlags 0: the HMD alone
    EXPECT_EQ(devices[0].serial, expectations::kHmdSerial);
    EXPECT_EQ(devices[0].deviceClass, vr::TrackedDeviceClass_HMD);
}

TEST_F(HmdTest, ActivatePublishesFifteenPropertiesInOrder) {
    Block().ipd = 0.064f;
    Block().secondsFromVsyncToPhotons = 0.02f;
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    // Remembers where the log stood, so that only lines written from activation on are compared.
    const std::size_t beforeActivate = LogLines().size();
    ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);

    // The tracking thread logs its start line on its own schedule, so the line can land anywhere
    // among those of Activate. Once a pose has arrived the line must be there; it is taken out,
    // and the rest is compared in exact order.
    ASSERT_TRUE(Records().WaitForPoses(1, std::chrono::seconds(5), kHmdIndex));
    std::vector<std::string> activateLines = LogLinesAfter(beforeActivate);
    const auto threadStart = std::find(activateLines.begin(), activateLines.end(), expectations::kHmdThreadStartLine);
    ASSERT_NE(threadStart, activateLines.end()) << "the tracking thread has sent a pose";
    activateLines.erase(threadStart);
    EXPECT_EQ(activateLines, expectations::kHmdActivateLines);

    const std::vector<expectations::PropertyExpectation> expected = expectations::HmdProperties(0.064f, 0.02f);
    const std::vector<PropertyWrite> writes = PropertiesOf(kHmdIndex);
    // The sizes must agree before the loop indexes both lists. Comparing by position makes the
    // order of the writes part of the check.
    ASSERT_EQ(writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(writes[i].prop, expected[i].prop);
        EXPECT_EQ(writes[i].tag, expected[i].tag);
        EXPECT_EQ(writes[i].writeType, vr::PropertyWrite_Set);
        EXPECT_EQ(expectations::PropertyText(writes[i]), expected[i].text);
        EXPECT_NE(writes[i].prop, vr::Prop_SerialNumber_String);
    }
}

TEST_F(HmdTest, ActivationClearsOnlyTheHmdRecordAndPosesStartAtTheOrigin) {
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    // Access through unsigned char may alias any object, so the block can be filled and checked by
    // byte offset. The non-zero patterns make a byte that was not cleared, or one cleared by
    // mistake, stand out.
    auto* bytes = reinterpret_cast<unsigned char*>(&Block());
    std::memset(bytes + 88, 0xAB, 80);    // the HMD record
    std::memset(bytes + 168, 0xCD, 320);  // both controller records
    ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);

    // The HMD record takes up bytes 88 to 167 (88 + 80 = 168), and the two controller records
    // follow from 168 to 487 (168 + 320 = 488).
    for (int i = 88; i < 168; ++i) {
        ASSERT_EQ(bytes[i], 0) << "offset " << i;
    }
    for (int i = 168; i < 488; ++i) {
        ASSERT_EQ(bytes[i], 0xCD) << "offset " << i;
    }
    ASSERT_TRUE(Records().WaitForPoses(10, std::chrono::seconds(5), kHmdIndex));
    // The very first pose is the one that matters: had the thread started before the record was
    // cleared, it could have been built from the 0xAB bytes. A cleared record has mode 0, which is
    // Euler, so zero angles give the identity although the quaternion bytes are all zero too.
    const auto first = Records().Of<standin::PoseUpdate>().front();
    EXPECT_EQ(first.index, kHmdIndex);
    EXPECT_EQ(first.size, sizeof(vr::DriverPose_t));
    EXPECT_TRUE(IsIdentityAtOrigin(first.pose));
    EXPECT_TRUE(first.pose.poseIsValid);
    EXPECT_TRUE(first.pose.deviceIsConnected);
    EXPECT_EQ(first.pose.result, vr::TrackingResult_Running_OK);
    EXPECT_EQ(first.pose.qWorldFromDriverRotation.w, 1.0);
    EXPECT_EQ(first.pose.qDriverFromHeadRotation.w, 1.0);
}

TEST_F(HmdTest, PosesFollowTheRecordInEveryMode) {
    InitAndActivate();
    HmdTrackingData& hmd = Block().hmd;

    // Euler mode: a record yaw of +90 degrees turns to the right.
    hmd.position[0] = 0.5;
    hmd.position[1] = 1.7;
    hmd.position[2] = -0.25;
    // The yaw is written last because the wait below watches the rotation; by then the position is
    // already in the record.
    hmd.euler.yaw = expectations::kYawRightDegrees;
    // The thread reads the record while it is being changed, so the test waits for a pose that
    // shows the change. A quarter turn to the right has y = -sin(45°), about -0.7071, which passes
    // the -0.7 threshold.
    auto pose = PoseWhen(kHmdIndex, [](const vr::DriverPose_t& p) { return p.qRotation.y < -0.7; });
    ASSERT_TRUE(pose);
    EXPECT_NEAR(pose->qRotation.w, expectations::kYawRightRotation.w, expectations::kRotationTolerance);
    EXPECT_NEAR(pose->qRotation.x, expectations::kYawRightRotation.x, expectations::kRotationTolerance);
    EXPECT_NEAR(pose->qRotation.y, expectations::kYawRightRotation.y, expectations::kRotationTolerance);
    EXPECT_NEAR(pose->qRotation.z, expectations::kYawRightRotation.z, expectations::kRotationTolerance);
    EXPECT_EQ(pose->vecPosition[0], 0.5);
    EXPECT_EQ(pose->vecPosition[1], 1.7);
    EXPECT_EQ(pose->vecPosition[2], -0.25);

    // Quaternion mode without smoothing: the sample itself.
    Block().rotationSmoothing = 1.0f;
    // Half a turn about X, for which w = cos(90°) = 0. The sample goes in before the mode, so that
    // the switch to quaternion mode finds it there.
    hmd.rotation = {0.0, 1.0, 0.0, 0.0};
    hmd.mode = 3;  // any odd value is quaternion mode
    pose = PoseWhen(kHmdIndex, [](const vr::DriverPose_t& p) { return p.qRotation.x > 0.999; });
    ASSERT_TRUE(pose);
    EXPECT_NEAR(pose->qRotation.w, 0.0, 1e-6);

    // Neither: no orientation, still a valid pose with its position.
    hmd.mode = 2;
    // Mode 2 is neither Euler (0) nor odd. The rotation is then exactly zero in all four
    // components rather than the identity, and validity does not depend on it.
    pose = PoseWhen(kHmdIndex, [](const vr::DriverPose_t& p) {
        return p.qRotation.w == 0.0 && p.qRotation.x == 0.0 && p.qRotation.y == 0.0 && p.qRotation.z == 0.0;
    });
    ASSERT_TRUE(pose);
    EXPECT_TRUE(pose->poseIsValid);
    EXPECT_EQ(pose->vecPosition[1], 1.7);
}

TEST_F(HmdTest, TheBlocksSmoothingFactorDrivesEveryStep) {
    InitAndActivate();
    // Factor 0: the first quaternion sample is kept, whatever comes after.
    Block().rotationSmoothing = 0.0f;
    // Half a turn about X: unlike the Euler mode's identity, it shows that the
    // smoother has taken it.
    Block().hmd.rotation = {0.0, 1.0, 0.0, 0.0};
    // Still in Euler mode, the same bytes read as a yaw of 1 degree: once the
    // pose shows it, the whole sample has reached the driver.
    ASSERT_TRUE(PoseWhen(kHmdIndex, [](const vr::DriverPose_t& p) { return p.qRotation.y < -0.008; }));
    Block().hmd.mode = 1;
    ASSERT_TRUE(PoseWhen(kHmdIndex, [](const vr::DriverPose_t& p) { return p.qRotation.x == 1.0; }));
    // A quarter turn about Y: w and y are both cos(45°) = sin(45°) = sqrt(0.5).
    const double s = std::sqrt(0.5);
    Block().hmd.rotation = {s, 0.0, s, 0.0};
    // Counting from the poses already seen makes the 200 come after the new sample. Even a small
    // step per pose would add up over so many, so an exact 1.0 and 0.0 show that nothing moved.
    const std::size_t seen = Records().PoseCount(kHmdIndex);
    ASSERT_TRUE(Records().WaitForPoses(seen + 200, std::chrono::seconds(5), kHmdIndex));
    const auto held = Records().LastPose(kHmdIndex);
    EXPECT_EQ(held->pose.qRotation.x, 1.0);
    EXPECT_EQ(held->pose.qRotation.y, 0.0);

    // A factor read from the block at every step converges on the sample.
    Block().rotationSmoothing = 0.05f;
    // On the arc from the held half turn to this sample, y and w grow together from 0 to s, so
    // once y is within 1e-3 of s, w is too. At 5% of the remaining arc per pose this takes roughly
    // 66 poses, well after the first.
    const auto converged = PoseWhen(kHmdIndex, [s](const vr::DriverPose_t& p) { return p.qRotation.y > s - 1e-3; });
    ASSERT_TRUE(converged) << "the smoother converges on the sample";
    EXPECT_NEAR(converged->qRotation.w, s, 1e-3);
}

// A companion that flips the sign of a still orientation (any that keeps
// w >= 0 does, at 180 degrees; some fusion filters at random), with a little
// sensor noise: no pose the tracking thread pushes may leave it, in either loop.
TEST_F(HmdTest, ASignFlipMovesNoPushedPose) {
    // Builds a rotation from an axis and an angle. The axis must have length 1, as both used here
    // do: 0.36² + 0.48² + 0.8² = 1 and 0.8² + 0.6² = 1. Dividing by 360 instead of 180 gives the
    // half angle in radians.
    const auto axisAngle = [](double x, double y, double z, double degrees) {
        const double half = degrees * 3.14159265358979323846 / 360.0;
        return vr::HmdQuaternion_t{std::cos(half), x * std::sin(half), y * std::sin(half), z * std::sin(half)};
    };
    const vr::HmdQuaternion_t still = axisAngle(0.36, 0.48, 0.8, 2.0);
    const vr::HmdQuaternion_t n = axisAngle(0.8, -0.6, 0.0, 0.5);  // the noise
    const vr::HmdQuaternion_t noisy = Product(still, n);
    // The first sample is the noisy rotation with all four signs turned. A quaternion and its
    // negative stand for the same rotation, so the two samples are only the 0.5 degrees of noise
    // apart.
    const MorvaneQuaternion samples[] = {ToBlockQuaternion({-noisy.w, -noisy.x, -noisy.y, -noisy.z}),
                                         ToBlockQuaternion(still)};
    // A pose read while the sample is being rewritten may mix the two signs'
    // components: such a mix is at most about 4.5 degrees from `still`. The
    // longer arc swings 36 degrees in one step at this factor.
    constexpr double kBound = 6.0;
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    for (const int32_t rate : {0, 250}) {
        SCOPED_TRACE(rate == 0 ? "unpaced" : "paced at 250 Hz");
        // Activation is where the rate takes effect, so one Init serves both loops: the answer is
        // changed while the HMD is inactive, then it is activated again.
        Host().AnswerInt32("driver_morvane", "trackingRate", rate);
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
        Block().rotationSmoothing = 0.1f;
        Block().hmd.rotation = samples[1];
        Block().hmd.mode = kModeQuaternionBit;
        ASSERT_TRUE(PoseWhen(
            kHmdIndex, [&](const vr::DriverPose_t& p) { return RotationAngleDegrees(p.qRotation, still) < 0.05; }));
        // Drops the poses from before the smoother settled on `still`, which would otherwise count
        // towards the worst angle.
        Records().ClearPoses();
        for (int flip = 0; flip < 40; ++flip) {
            // The smoother has settled on samples[1], so starting with samples[0] makes each pass,
            // the first included, change the sign.
            Block().hmd.rotation = samples[flip % 2];
            // One pose may already have been under way when the sample changed; the second is read
            // after it. Over 40 flips this gives the 80 poses expected below.
            ASSERT_TRUE(Records().WaitForPoses(Records().PoseCount(kHmdIndex) + 2, std::chrono::seconds(5), kHmdIndex));
        }
        const auto poses = Records().Of<standin::PoseUpdate>();
        ASSERT_GE(poses.size(), 80u);
        double worst = 0.0;
        for (const standin::PoseUpdate& update : poses) {
            worst = std::max(worst, RotationAngleDegrees(update.pose.qRotation, still));
        }
        EXPECT_LT(worst, kBound);
        runtime.Deactivate(kHmdIndex);
    }
}

// A number that is not finite in the HMD's record: every pose the tracking
// thread pushes, in either loop, and every one the runtime asks for tells
// that tracking is lost, with every number finite; the first pose after the
// fault is valid and follows the record. One line each way.
TEST_F(HmdTest, ANonFiniteRecordIsPushedAsLostTrackingUntilItIsFiniteAgain) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The number after the mode picks a double in the record: 0 to 2 are the position, and 3 to 6
    // are w, x, y, z, of which Euler mode reads 4 to 6 as yaw, pitch and roll. The last value is
    // itself finite, but multiplying it by pi exceeds the largest double, about 1.8e308.
    const testing_support::RecordFault cases[] = {
        {"position y NaN", kModeQuaternionBit, 1, nan},
        {"position x +inf", kModeEuler, 0, inf},
        {"quaternion z -inf", kModeQuaternionBit, 6, -inf},
        {"quaternion x NaN", kModeQuaternionBit, 4, nan},
        {"roll NaN", kModeEuler, 6, nan},
        {"yaw too large to convert", kModeEuler, 4, -1.7e308},
    };
    const char* const lostLine = "[INF] HMD record holds a number that is not finite: tracking reported lost\n";
    const char* const resumedLine = "[INF] HMD record is finite again: tracking resumed\n";
    // Counts over the whole log, which keeps growing across cases and rates; callers therefore
    // compare with a count taken just before the fault.
    const auto count = [this](const char* line) {
        const auto lines = LogLines();
        return std::count(lines.begin(), lines.end(), std::string(line));
    };
    // Of length 1 as a quaternion (four times 0.25), and equally usable as small Euler angles of
    // half a degree each.
    const MorvaneQuaternion rotation{0.5, -0.5, 0.5, 0.5};
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    vr::ITrackedDeviceServerDriver* device = runtime.Device(kHmdIndex);
    for (const int32_t rate : {0, 250}) {
        SCOPED_TRACE(rate == 0 ? "unpaced" : "paced at 250 Hz");
        Host().AnswerInt32("driver_morvane", "trackingRate", rate);
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
        Block().rotationSmoothing = 0.5f;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            HmdTrackingData& hmd = Block().hmd;
            hmd.mode = c.mode;
            hmd.rotation = rotation;
            hmd.position[0] = 0.25;
            hmd.position[1] = 1.5;
            hmd.position[2] = -0.75;
            // A reference into the live record: assigning to it changes what the driver reads. The
            // value it held is kept so that the fault can be undone.
            double& faulty = testing_support::RecordNumber(hmd, c.field);
            const double saneValue = faulty;
            // Euler mode reads x, y, z as yaw, pitch and roll in degrees: yaw
            // negated, then Y·X·Z.
            const double d = 3.14159265358979323846 / 360.0;
            // With d = pi / 360, an angle in degrees times d is half that angle in radians. The
            // yaw of -0.5 degrees is negated to +0.5, and pitch and roll are +0.5 each.
            const vr::HmdQuaternion_t euler =
                Product(Product({std::cos(-rotation.x * d), 0.0, std::sin(-rotation.x * d), 0.0},
                                {std::cos(rotation.y * d), std::sin(rotation.y * d), 0.0, 0.0}),
                        {std::cos(rotation.z * d), 0.0, 0.0, std::sin(rotation.z * d)});
            const vr::HmdQuaternion_t expected = c.mode == kModeEuler ? euler : ToHmdQuaternion(rotation);
            // The position must match exactly, while the rotation gets a tolerance because a
            // smoother at factor 0.5 halves the gap with each pose and only approaches the sample.
            const auto followsRecord = [&expected](const vr::DriverPose_t& p) {
                return p.poseIsValid && p.vecPosition[0] == 0.25 && p.vecPosition[1] == 1.5 &&
                       p.vecPosition[2] == -0.75 && RotationAngleDegrees(p.qRotation, expected) < 1e-4;
            };
            // The HMD has to be following the record before the fault goes in, so that the lost
            // and resumed lines counted later belong to this case.
            ASSERT_TRUE(PoseWhen(kHmdIndex, followsRecord));
            const auto lostLines = count(lostLine);
            const auto resumedLines = count(resumedLine);

            Records().ClearPoses();
            faulty = c.value;
            ASSERT_TRUE(PoseWhen(kHmdIndex, Lost));
            // GetPose is the runtime's own way to a pose, apart from the ones the tracking thread
            // pushes, so it is checked separately.
            const vr::DriverPose_t asked = device->GetPose();
            EXPECT_TRUE(Lost(asked));
            EXPECT_EQ(testing_support::PoseFault(asked), nullptr);
            ASSERT_TRUE(Records().WaitForPoses(Records().PoseCount(kHmdIndex) + 5, std::chrono::seconds(5), kHmdIndex));
            for (const auto& update : Records().Of<standin::PoseUpdate>()) {
                ASSERT_EQ(testing_support::PoseFault(update.pose), nullptr);
            }

            // Poses recorded from here on may still be lost ones until the repaired value is read,
            // which is why the first valid pose is searched for below.
            Records().ClearPoses();
            faulty = saneValue;
            ASSERT_TRUE(PoseWhen(kHmdIndex, followsRecord));
            const auto poses = Records().Of<standin::PoseUpdate>();
            // poses.size() stands for "none found yet". While it holds, the i > firstValid check
            // cannot fire, and the assertion after the loop catches a run without a valid pose.
            std::size_t firstValid = poses.size();
            for (std::size_t i = 0; i < poses.size(); ++i) {
                ASSERT_EQ(testing_support::PoseFault(poses[i].pose), nullptr) << "pose " << i;
                if (firstValid == poses.size() && poses[i].pose.poseIsValid) {
                    firstValid = i;
                }
                if (i > firstValid) {
                    EXPECT_TRUE(poses[i].pose.poseIsValid) << "pose " << i;
                }
            }
            ASSERT_LT(firstValid, poses.size());
            // The first valid pose must already be within the tolerance, so the fault may leave
            // nothing behind in the smoother that later poses would have to work off.
            EXPECT_TRUE(followsRecord(poses[firstValid].pose)) << "the first pose after the fault";
            EXPECT_TRUE(followsRecord(device->GetPose()));
            // Many lost poses went out and GetPose was asked as well, yet the log gains a single
            // line for the loss and one for the return.
            EXPECT_EQ(count(lostLine), lostLines + 1);
            EXPECT_EQ(count(resumedLine), resumedLines + 1);
        }
        runtime.Deactivate(kHmdIndex);
    }
}

// A projection field that is not finite keeps the last finite one (0 before
// any), so the extents the runtime gets stay finite and the right way round.
TEST_F(HmdTest, ANonFiniteProjectionKeepsTheLastFiniteExtents) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x, y;
        // Expected extents are -(1 + x), 1 + x, -(1 + y) and 1 + y. The steps build on one
        // another: in the third, x stays at 0.5 from the second while y becomes 0.25, giving 1.5
        // and 1.25. Adding 1 to 3.4e38 changes nothing in a float, so that step stays finite.
        std::vector<float> extents;  // left, right, top, bottom
    } steps[] = {
        {nan, -inf, {-1.0f, 1.0f, -1.0f, 1.0f}},  // nothing finite yet
        {0.5f, inf, {-1.5f, 1.5f, -1.0f, 1.0f}},      {-inf, 0.25f, {-1.5f, 1.5f, -1.25f, 1.25f}},
        {nan, -nan, {-1.5f, 1.5f, -1.25f, 1.25f}},    {3.4e38f, 0.0f, {-3.4e38f, 3.4e38f, -1.0f, 1.0f}},
        {inf, nan, {-3.4e38f, 3.4e38f, -1.0f, 1.0f}},
    };
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    auto* display = static_cast<vr::IVRDisplayComponent*>(
        runtime.Device(kHmdIndex)->GetComponent(expectations::kDisplayComponentName));
    ASSERT_NE(display, nullptr);
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.x << " " << step.y);
        Block().projectionX = step.x;
        Block().projectionY = step.y;
        runtime.RunFrame();  // the display reads the block's next snapshot
        for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
            float l = 0.0f, r = 0.0f, t = 0.0f, b = 0.0f;
            display->GetProjectionRaw(eye, &l, &r, &t, &b);
            EXPECT_EQ(std::vector<float>({l, r, t, b}), step.extents);
        }
    }
}

// An IPD or a vsync-to-photons time that is not finite is not published: the
// runtime keeps its own until a finite IPD comes.
TEST_F(HmdTest, NonFiniteDisplayFiguresAreNotPublished) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The two figures are judged separately: in the last case the latency is written although the
    // IPD is not. An empty optional means that no write at all is expected.
    const struct {
        float ipd, latency;
        std::optional<float> ipdWritten, latencyWritten;
    } cases[] = {
        {0.064f, 0.011f, 0.064f, 0.011f},
        {nan, -inf, std::nullopt, std::nullopt},
        {inf, nan, std::nullopt, std::nullopt},
        {-inf, 0.02f, std::nullopt, 0.02f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ipd << " " << c.latency);
        // The starting figures are published on activation, so each case loads the library afresh,
        // with the old writes cleared and the block filled before InitAndActivate.
        runtime.Unload();
        Records().Clear();
        std::string error;
        ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
        Block().ipd = c.ipd;
        Block().secondsFromVsyncToPhotons = c.latency;
        InitAndActivate();
        // Frames without a change must add no write; the lists compared below would show a second
        // one.
        runtime.RunFrames(2, std::chrono::microseconds(0));
        std::vector<std::optional<float>> ipds, latencies;
        for (const PropertyWrite& w : PropertiesOf(kHmdIndex)) {
            if (w.prop == vr::Prop_UserIpdMeters_Float) {
                ipds.push_back(w.AsFloat());
            } else if (w.prop == vr::Prop_SecondsFromVsyncToPhotons_Float) {
                latencies.push_back(w.AsFloat());
            }
        }
        EXPECT_EQ(ipds,
                  c.ipdWritten ? std::vector<std::optional<float>>{c.ipdWritten} : std::vector<std::optional<float>>{});
        EXPECT_EQ(latencies, c.latencyWritten ? std::vector<std::optional<float>>{c.latencyWritten}
                                              : std::vector<std::optional<float>>{});
        // The first finite IPD afterwards is published as a change.
        Block().ipd = 0.061f;
        runtime.RunFrame();
        const auto writes = PropertiesOf(kHmdIndex);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().prop, vr::Prop_UserIpdMeters_Float);
        EXPECT_EQ(writes.back().AsFloat(), 0.061f);
    }
}

TEST_F(HmdTest, DeactivateEndsTheThreadAndActivateStartsANewOne) {
    InitAndActivate();
    // Makes sure that the thread is well under way before it is stopped.
    ASSERT_TRUE(Records().WaitForPoses(100, std::chrono::seconds(5), kHmdIndex));
    runtime.Deactivate(kHmdIndex);
    // Taken once Deactivate has returned; a thread still running would raise it during the 50 ms
    // pause below.
    const std::size_t after = Records().PoseCount();
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), expectations::kHmdDeactivateLines);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Records().PoseCount(), after) << "no pose after Deactivate returned";

    ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
    // The target counts on from the old total, so the 100 further poses have to come from the new
    // thread.
    EXPECT_TRUE(Records().WaitForPoses(after + 100, std::chrono::seconds(5), kHmdIndex));
    // Across both activations and the stop between them, no pose may go out under the invalid
    // index.
    EXPECT_EQ(Records().PoseCount(vr::k_unTrackedDeviceIndexInvalid), 0u);
}

TEST_F(HmdTest, IpdChangesReachTheRuntimeOnce) {
    Block().ipd = 0.063f;
    InitAndActivate();
    const auto ipdWrites = [this] {
        std::vector<float> values;
        for (const PropertyWrite& w : PropertiesOf(kHmdIndex)) {
            if (w.prop == vr::Prop_UserIpdMeters_Float) {
                // -1 is no possible IPD, so a write that holds no float shows up as a mismatch
                // instead of being dropped.
                values.push_back(w.AsFloat().value_or(-1.0f));
            }
        }
        return values;
    };
    const auto ipdLines = [this] {
        std::size_t n = 0;
        for (const std::string& line : LogLines()) {
            // Matches the start of the line only, so updates to any value are counted.
            n += line.rfind("[INF] Received updated ipd", 0) == 0 ? 1u : 0u;
        }
        return n;
    };
    runtime.RunFrames(3, std::chrono::microseconds(0));
    // The single write comes from activation, which does not log it as an update; three frames
    // with the same value add nothing.
    EXPECT_EQ(ipdWrites(), std::vector<float>{0.063f});
    EXPECT_EQ(ipdLines(), 0u);

    Block().ipd = 0.066f;
    runtime.RunFrames(3, std::chrono::microseconds(0));
    EXPECT_EQ(ipdWrites(), (std::vector<float>{0.063f, 0.066f}));
    EXPECT_EQ(ipdLines(), 1u);
    EXPECT_NE(std::find(LogLines().begin(), LogLines().end(), "[INF] Received updated ipd 0.066000\n"),
              LogLines().end());

    // A value that is not finite is no IPD: no line, no write, and the last
    // finite one stands, so coming back to it is no change either.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        Block().ipd = bad;
        runtime.RunFrames(3, std::chrono::microseconds(0));
        EXPECT_EQ(ipdWrites(), (std::vector<float>{0.063f, 0.066f}));
        EXPECT_EQ(ipdLines(), 1u);
    }
    Block().ipd = 0.066f;
    runtime.RunFrames(2, std::chrono::microseconds(0));
    // 0.066 was the last finite value published, so returning to it after the bad ones adds no
    // write; only the move to 0.064 below does.
    EXPECT_EQ(ipdWrites().size(), 2u);
    Block().ipd = 0.064f;
    runtime.RunFrames(2, std::chrono::microseconds(0));
    EXPECT_EQ(ipdWrites(), (std::vector<float>{0.063f, 0.066f, 0.064f}));
    EXPECT_EQ(ipdLines(), 2u);
}

TEST_F(HmdTest, ExitRequestIsForwardedOncePerLibraryLife) {
    InitAndActivate();
    Block().statusFlags = kStatusExitRequested;
    runtime.RunFrames(2, std::chrono::microseconds(0));
    Block().statusFlags = 0;
    runtime.RunFrame();
    // The request is raised again after a frame in which it was clear, this time with other bits
    // set. The driver has to remember that it forwarded the first one, since watching for a rising
    // flag would send a second event.
    Block().statusFlags = kStatusExitRequested | 0xF0;
    runtime.RunFrame();

    const auto events = Records().Of<standin::VendorEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].index, kHmdIndex);
    EXPECT_EQ(events[0].type, vr::VREvent_DriverRequestedQuit);
    EXPECT_TRUE(events[0].DataIsZero());
    EXPECT_EQ(events[0].timeOffset, 0.0);
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INF] exit requested from host application\n"), 1);
}

TEST_F(HmdTest, DisplayAnswersWithoutAMatchedMonitor) {
    Block().projectionX = expectations::kProjectionX;
    Block().projectionY = expectations::kProjectionY;
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    // Taken from the record of added devices: the display has to answer after Init, with no
    // activation.
    auto* device = Records().Of<standin::DeviceAdded>()[0].driver;
    auto* display = static_cast<vr::IVRDisplayComponent*>(device->GetComponent(expectations::kDisplayComponentName));
    ASSERT_NE(display, nullptr);
    // Component names are matched regardless of case, and both spellings give the same object.
    EXPECT_EQ(device->GetComponent("ivrdisplaycomponent_002"), display);
    for (const char* other : expectations::kOtherComponentNames) {
        EXPECT_EQ(device->GetComponent(other), nullptr) << other;
    }

    // The starting values differ from a real window's, so an output that was never written would
    // be noticed.
    int32_t x = -1, y = -1;
    uint32_t w = 0, h = 0;
    display->GetWindowBounds(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int64_t>({x, y, w, h}), expectations::kWindowBounds);
    EXPECT_EQ(LogLines().back(), expectations::kWindowBoundsLine);
    display->GetRecommendedRenderTargetSize(&w, &h);
    EXPECT_EQ(std::vector<int64_t>({w, h}), expectations::kRenderTargetSize);
    uint32_t vx, vy, vw, vh;
    display->GetEyeOutputViewport(vr::Eye_Left, &vx, &vy, &vw, &vh);
    EXPECT_EQ(std::vector<int64_t>({vx, vy, vw, vh}), expectations::kLeftViewport);
    display->GetEyeOutputViewport(vr::Eye_Right, &vx, &vy, &vw, &vh);
    EXPECT_EQ(std::vector<int64_t>({vx, vy, vw, vh}), expectations::kRightViewport);
    EXPECT_EQ(display->IsDisplayOnDesktop(), expectations::kDisplayOnDesktop);
    EXPECT_EQ(display->IsDisplayRealDisplay(), expectations::kDisplayRealDisplay);

    float l, r, t, b;
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        display->GetProjectionRaw(eye, &l, &r, &t, &b);
        EXPECT_EQ(std::vector<float>({l, r, t, b}), expectations::kProjection);
    }
    Block().projectionX = 0.0f;  // seen from the next read of the block on
    runtime.RunFrame();
    display->GetProjectionRaw(vr::Eye_Left, &l, &r, &t, &b);
    // With projectionX at 0 the right extent is 1 + 0 = 1.
    EXPECT_EQ(r, 1.0f);

    // The companion has not filled the lens yet: every channel undistorted.
    const expectations::DistortionCase& plain = expectations::kUndistorted;
    EXPECT_EQ(expectations::Channels(display->ComputeDistortion(plain.eye, plain.u, plain.v)),
              expectations::Channels(plain));
    // The example lens of the lens tests, through the block.
    WriteExampleLens();
    runtime.RunFrame();
    const expectations::DistortionCase& lens = expectations::kExampleLensDistortion;
    EXPECT_EQ(expectations::Channels(display->ComputeDistortion(lens.eye, lens.u, lens.v)),
              expectations::Channels(lens));

    // The device's other slots: standby only logs.
    device->EnterStandby();
    EXPECT_EQ(LogLines().back(), expectations::kHmdStandbyLine);
    char response[sizeof expectations::kDebugResponse];
    std::memcpy(response, expectations::kDebugResponse, sizeof response);
    // A size of 0 leaves no room even for a terminator, so the buffer must stay untouched. With
    // the real size, only the first byte becomes '\0' and the second keeps its old content.
    device->DebugRequest("anything", response, 0);
    EXPECT_EQ(response[0], expectations::kDebugResponse[0]);
    device->DebugRequest("anything", response, sizeof response);
    EXPECT_EQ(response[0], '\0');
    EXPECT_EQ(response[1], expectations::kDebugResponse[1]);
}

}  // namespace
}  // namespace morvane::integration
