// The motion evaluation's yardstick: the runtime's extrapolation, the true
// motions, the companion's samples and the scoring, fed with poses made
// here, so a fault in the evaluation cannot pass for a good estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/motion-eval/evaluation.h"
#include "tools/motion-eval/report.h"
#include "tools/motion-eval/rotation.h"
#include "tools/motion-eval/samples.h"
#include "tools/motion-eval/trajectory.h"

namespace morvane::motion {
namespace {

constexpr double kDeg = kRadiansPerDegree;

vr::DriverPose_t PoseWith(const Quat& q, const Vec3& omega, double offset = 0) {
    vr::DriverPose_t pose = PlainPose(q, {});
    pose.vecAngularVelocity[0] = omega.x;
    pose.vecAngularVelocity[1] = omega.y;
    pose.vecAngularVelocity[2] = omega.z;
    pose.poseTimeOffset = offset;
    return pose;
}

// Each frame case turning at kFrameRate about its world axis: the rate in
// the device's frame predicts it exactly, zero velocity lags by ω·h, and
// the world-frame rate misses wherever the axis moves under the orientation.
TEST(MotionEvalTest, ExtrapolatesInTheDevicesFrameAndTellsAWorldFrameRateApart) {
    const double h = 0.020;
    const double omegaH = kFrameRate * h;
    int told = 0;
    for (const FrameCase& c : FrameCases()) {
        SCOPED_TRACE(std::string(c.orientation) + " about " + c.axisName);
        const Vec3 world = c.axis * kFrameRate;
        const Quat truth = AxisAngle(c.axis, omegaH) * c.start;
        const Vec3 body = Rotate(Conjugate(c.start), world);
        EXPECT_LT(AngleBetween(ShownAfterPush(PoseWith(c.start, body), h).q, truth), 1e-9);
        EXPECT_NEAR(AngleBetween(ShownAfterPush(PoseWith(c.start, {}), h).q, truth), omegaH, 1e-9);
        const double worldError = AngleBetween(ShownAfterPush(PoseWith(c.start, world), h).q, truth);
        const bool axisStays = Norm(body - world) < 1e-9;
        if (axisStays) {
            EXPECT_LT(worldError, 1e-9);
        } else {
            EXPECT_GT(worldError, 0.1 * omegaH);  // what E4 rejects
            ++told;
        }
    }
    // The frames agree at identity and about the axis each orientation turns
    // about (yaw about y, pitch about x, roll about z): 9 of the 21 cases.
    EXPECT_EQ(told, 21 - 9);
}

TEST(MotionEvalTest, ExtrapolatesFromThePosesTimeOverTheHorizonMinusTheOffset) {
    const Vec3 axis{0, 1, 0};
    const double rate = 2.0, age = 0.008, h = 0.020;
    const Quat sample = AxisAngle(axis, -rate * age);  // taken `age` before the push
    const Quat truth = AxisAngle(axis, rate * h);
    EXPECT_LT(AngleBetween(ShownAfterPush(PoseWith(sample, axis * rate, -age), h).q, truth), 1e-9);
    EXPECT_NEAR(AngleBetween(ShownAfterPush(PoseWith(sample, axis * rate, 0.0), h).q, truth), rate * age, 1e-9);

    vr::DriverPose_t moving = PlainPose({}, {1, 2, 3});
    moving.vecVelocity[0] = 4;
    moving.poseTimeOffset = -0.005;
    const State shown = ShownAfterPush(moving, 0.020);
    EXPECT_NEAR(shown.p.x, 1 + 4 * 0.025, 1e-12);
    EXPECT_EQ(shown.p.y, 2);
}

TEST(MotionEvalTest, MotionsHaveTheirNamedRatesAndSpeeds) {
    EXPECT_EQ(MinimumJerk(0), 0);
    EXPECT_EQ(MinimumJerk(1), 1);
    EXPECT_NEAR(MinimumJerk(0.5), 0.5, 1e-12);
    const Scene scene = MakeScene({false, 7});
    for (const Segment& segment : scene.hmd.Segments()) {
        if (segment.kind == Kind::HeadTurn) {
            // Peak rate of a minimum-jerk turn: 1.875 × angle / duration, at its middle.
            double peak = 0, farthest = 0;
            const Quat start = scene.hmd.Truth(segment.start).q;
            for (double t = segment.start; t + 0.001 < segment.end; t += 0.0005) {
                peak = std::max(peak, AngleBetween(scene.hmd.Truth(t).q, scene.hmd.Truth(t + 0.001).q) / 0.001);
                farthest = std::max(farthest, AngleBetween(start, scene.hmd.Truth(t).q));
            }
            EXPECT_NEAR(peak, 1.875 * kTurnDegrees * kDeg / kTurnSeconds, 0.01);
            EXPECT_NEAR(farthest, kTurnDegrees * kDeg, 1e-6);
            EXPECT_LT(AngleBetween(start, scene.hmd.Truth(segment.end - 1e-9).q), 1e-6);
        }
        if (segment.kind == Kind::Aggressive) {
            const double t = segment.scoreFrom;
            EXPECT_NEAR(AngleBetween(scene.hmd.Truth(t).q, scene.hmd.Truth(t + 0.01).q) / 0.01, kAggressiveRate, 1e-6);
        }
    }
    for (const Segment& segment : scene.left.Segments()) {
        if (segment.kind == Kind::Throw) {
            EXPECT_NEAR(Norm(scene.left.Velocity(segment.event)), kThrowSpeed, 1e-6);
            EXPECT_LT(Norm(scene.left.Velocity(segment.end - 0.01)), 1e-6);  // stopped
            EXPECT_LT(Norm(scene.left.Velocity(segment.start + 0.05)), 1e-6);
        }
    }
}

TEST(MotionEvalTest, SamplesCarryTheirNoiseJitterDuplicatesAndHostileSpoils) {
    const Scene scene = MakeScene({false, 11});
    Conditions c;
    c.rate = 1000;
    c.angleNoise = 0.3 * kDeg;
    c.positionNoise = 0.001;
    c.jitter = 0.0005;
    c.seed = 5;
    const std::vector<Slot> slots = MakeSlots(scene, c);
    ASSERT_GT(slots.size(), 4000u);
    std::size_t duplicates = 0, counted = 0, stalled = 0;
    double angleSquares = 0, positionSquares = 0;
    std::size_t kinds[8] = {};
    for (std::size_t k = 1; k < slots.size(); ++k) {
        const Slot& slot = slots[k];
        EXPECT_GE(slot.write - slot.taken, 0.0);
        EXPECT_LE(slot.write - slot.taken, 2 * c.jitter + 1e-12);
        EXPECT_GE(slot.write, slots[k - 1].write);
        const Written& hmd = slot.devices[kHmd];
        if (hmd.flags & kDuplicate) {
            ++duplicates;
            EXPECT_EQ(std::memcmp(&hmd.q, &slots[k - 1].devices[kHmd].q, sizeof hmd.q), 0);
            continue;
        }
        for (int bit = 0; bit < 8; ++bit) {
            kinds[bit] += (hmd.flags >> bit) & 1u;
        }
        stalled += (hmd.flags & kSkipped) != 0;
        const Segment* segment = scene.hmd.At(slot.taken);
        if (hmd.flags == kClean && segment->kind != Kind::Hostile) {
            const State truth = scene.hmd.Truth(slot.taken);
            const double angle = AngleBetween(truth.q, hmd.q);
            angleSquares += angle * angle;
            positionSquares += Dot(truth.p - hmd.p, truth.p - hmd.p);
            ++counted;
        }
    }
    const double share = static_cast<double>(duplicates) / static_cast<double>(slots.size());
    EXPECT_NEAR(share, c.duplicates, 0.01);
    // Three axes of noise: the angle's RMS is √3 σ, the position's too.
    EXPECT_NEAR(std::sqrt(angleSquares / static_cast<double>(counted)), std::sqrt(3.0) * c.angleNoise,
                0.05 * std::sqrt(3.0) * c.angleNoise);
    EXPECT_NEAR(std::sqrt(positionSquares / static_cast<double>(counted)), std::sqrt(3.0) * c.positionNoise,
                0.05 * std::sqrt(3.0) * c.positionNoise);
    // The hostile segment: a stall of kStallSeconds (less the duplicates in it) and each kind of spoilt sample.
    EXPECT_NEAR(static_cast<double>(stalled), kStallSeconds * c.rate, 0.15 * kStallSeconds * c.rate);
    for (SampleFlag flag : {kFlipped, kLate, kNonFinite, kAbsurd}) {
        int bit = 0;
        while ((1 << bit) != flag) {
            ++bit;
        }
        EXPECT_GT(kinds[bit], 0u) << "flag " << static_cast<int>(flag);
    }
}

// A small record: three slots written at 10, 20 and 30 ms.
RunRecord ThreeSlots() {
    RunRecord record;
    for (int k = 0; k < 3; ++k) {
        Slot slot;
        slot.taken = 0.01 * (k + 1);
        slot.write = slot.taken;
        for (uint32_t device = 0; device < kDeviceCount; ++device) {
            slot.devices[device].q = AxisAngle({0.3, 1, 0.2}, 0.1 * k + 0.01 * device);
            slot.devices[device].p = {0.1 * k, 1.5, -0.01 * device};
        }
        record.slots.push_back(slot);
        record.written.push_back(slot.taken + 0.0001);
    }
    return record;
}

TEST(MotionEvalTest, OffCheckTakesTornReadsAndCatchesAnyOtherByte) {
    const RunRecord record = ThreeSlots();
    const Written& second = record.slots[1].devices[kRight];
    const Written& third = record.slots[2].devices[kRight];
    const double at = 0.0255;  // after the second write, before the third is due

    struct Case {
        const char* what;
        void (*spoil)(vr::DriverPose_t&, const Written& next);
        bool passes;
    };
    const Case cases[] = {
        {"the sample as written", [](vr::DriverPose_t&, const Written&) {}, true},
        {"a read torn by the next write", [](vr::DriverPose_t& p, const Written& next) { p.qRotation.w = next.q.w; },
         true},
        {"an angular velocity", [](vr::DriverPose_t& p, const Written&) { p.vecAngularVelocity[1] = 1e-300; }, false},
        {"a time offset of -0", [](vr::DriverPose_t& p, const Written&) { p.poseTimeOffset = -0.0; }, false},
        {"a velocity", [](vr::DriverPose_t& p, const Written&) { p.vecVelocity[2] = 0.5; }, false},
        {"an orientation no sample had", [](vr::DriverPose_t& p, const Written&) { p.qRotation.x += 1e-12; }, false},
        {"a result other than running",
         [](vr::DriverPose_t& p, const Written&) { p.result = vr::TrackingResult_Running_OutOfRange; }, false},
        {"a head transform", [](vr::DriverPose_t& p, const Written&) { p.vecDriverFromHeadTranslation[0] = 0.1; },
         false},
    };
    for (const Case& c : cases) {
        Pushed pushed;
        pushed.device = kRight;
        pushed.at = at;
        pushed.pose = PlainPose(second.q, second.p);
        c.spoil(pushed.pose, third);
        const OffCheck check = CheckOff({pushed}, record);
        EXPECT_EQ(check.poses, 1u) << c.what;
        EXPECT_EQ(check.mismatched == 0, c.passes) << c.what << ": " << check.first;
    }
    // The HMD scales a torn read to unit length and may give a sample negated
    // (the hemisphere of its smoother's last output); a controller passes the
    // record on as read.
    for (uint32_t device : {kHmd, kRight}) {
        const Written& a = record.slots[1].devices[device];
        const Written& b = record.slots[2].devices[device];
        Pushed torn;
        torn.device = device;
        torn.at = at;
        torn.pose = PlainPose(Normalised(Quat{a.q.w, b.q.x, b.q.y, a.q.z}), a.p);
        Pushed negated = torn;
        negated.pose = PlainPose(Negated(a.q), a.p);
        Pushed halfNegated = torn;
        halfNegated.pose = PlainPose({-a.q.w, a.q.x, -a.q.y, -a.q.z}, a.p);
        const OffCheck check = CheckOff({torn, negated, halfNegated}, record);
        EXPECT_EQ(check.mismatched, device == kHmd ? 1u : 3u) << DeviceName(device);
        EXPECT_EQ(check.torn, device == kHmd ? 1u : 0u) << DeviceName(device);
        EXPECT_EQ(check.negated, device == kHmd ? 1u : 0u) << DeviceName(device);
    }
    // Beside a flipped sample only the motion fields are compared: a negated
    // orientation passes, a velocity does not.
    RunRecord flipped = record;
    flipped.slots[1].devices[kLeft].flags = kFlipped;
    Pushed held;
    held.device = kLeft;
    held.at = at;
    held.pose = PlainPose(Negated(flipped.slots[1].devices[kLeft].q), {});
    Pushed moving = held;
    moving.pose.vecAngularVelocity[0] = 2;
    const OffCheck hostile = CheckOff({held, moving}, flipped);
    EXPECT_EQ(hostile.hostile, 1u);
    EXPECT_EQ(hostile.mismatched, 1u);
    // Before the first write the pose comes from the record activation cleared: not compared.
    Pushed early;
    early.at = 0.005;
    EXPECT_EQ(CheckOff({early}, record).poses, 0u);
    // Also when the companion missed its first slot.
    RunRecord late = record;
    late.written[0] = -1;
    late.slots[0].devices[kRight].flags = kMissed;
    Pushed first;
    first.device = kRight;
    first.at = at;
    first.pose = PlainPose(second.q, second.p);
    const OffCheck afterMiss = CheckOff({early, first}, late);
    EXPECT_EQ(afterMiss.poses, 1u);
    EXPECT_EQ(afterMiss.mismatched, 0u);
}

TEST(MotionEvalTest, RobustnessCountsNonFiniteFastAndStillMovingPosesAfterAStall) {
    RunRecord record = ThreeSlots();
    for (int k = 3; k < 10; ++k) {
        Slot slot = record.slots.back();
        slot.taken = 0.01 * (k + 1);
        slot.write = slot.taken;
        record.slots.push_back(slot);
        record.written.push_back(slot.taken);
    }
    // The HMD's slots 4 to 6 are a stall: its last write is at 40 ms, its next at 80 ms.
    for (std::size_t k = 4; k < 7; ++k) {
        record.slots[k].devices[kHmd].flags = kSkipped;
    }
    Conditions c;
    c.rate = 100;
    const double margin = 0.002;  // quiet from 40 + 15 + 2 = 57 ms
    const auto pose = [](double at, double omega, double speed) {
        Pushed pushed;
        pushed.device = kHmd;
        pushed.at = at;
        pushed.pose = PoseWith({}, {0, omega, 0});
        pushed.pose.vecVelocity[0] = speed;
        return pushed;
    };
    std::vector<Pushed> poses = {pose(0.050, 3, 0), pose(0.058, 0, 0), pose(0.070, 0, 0.1), pose(0.085, 50, 0)};
    Pushed broken = pose(0.02, 0, 0);
    broken.pose.qRotation.y = std::numeric_limits<double>::quiet_NaN();
    poses.push_back(broken);
    const Robustness r = ScoreRobustness(poses, record, c, margin);
    EXPECT_EQ(r.poses, 5u);
    EXPECT_EQ(r.nonFinite, 1u);
    EXPECT_EQ(r.largestAngularSpeed, 50);
    EXPECT_EQ(r.stallPoses, 2u);   // 58 and 70 ms; 50 is too early, 85 after the next write
    EXPECT_EQ(r.stallMoving, 1u);  // the velocity at 70 ms
}

// The frame cases and E1's p95 leave out the poses of a gap (which must
// carry no velocity), and the frame cases still see a rate given in the
// world's frame.
TEST(MotionEvalTest, AStillPoseOfASampleOlderThanTheStallLimitIsLeftOutOnlyWhenNewerWasWritten) {
    // 1 kHz, each sample written 0.1 ms after it is taken; every pose pushed
    // at 4.55 ms, when the newest write (4.1 ms) is fresh.
    RunRecord record;
    for (int k = 0; k < 5; ++k) {
        Slot slot;
        slot.taken = slot.due = slot.write = 0.001 * k;
        slot.devices[kRight].p = {0.01 * k, 1.0, 0.0};
        record.slots.push_back(slot);
        record.written.push_back(slot.taken + 0.0001);
    }
    struct Case {
        std::size_t sample;
        bool moving, kept;
    };
    const Case cases[] = {
        {4, false, true},   // the newest, zeroed while fresh: the estimate's fault
        {3, false, true},   // 1.45 ms old: within 1.5 intervals
        {2, false, false},  // 2.45 ms old: the stall rule's zero
        {2, true, true},
    };
    for (const Case& c : cases) {
        Pushed pushed;
        pushed.device = kRight;
        pushed.at = 0.00455;
        const Written& w = record.slots[c.sample].devices[kRight];
        pushed.pose = PoseWith(Quat{}, c.moving ? Vec3{0, 1, 0} : Vec3{}, 0);
        pushed.pose.vecPosition[0] = w.p.x;
        pushed.pose.vecPosition[1] = w.p.y;
        pushed.pose.vecPosition[2] = w.p.z;
        SCOPED_TRACE(testing::Message() << "sample " << c.sample << (c.moving ? ", moving" : ", still"));
        EXPECT_EQ(OutsideStalls({pushed}, record, kRight).size(), c.kept ? 1u : 0u);
    }
}

// The scene's slots at 90/s without repeated writes, each written as planned.
constexpr double kSlotRate = 90;
RunRecord WrittenAsPlanned(const Scene& scene) {
    Conditions c;
    c.rate = kSlotRate;
    c.duplicates = 0;
    RunRecord record;
    record.slots = MakeSlots(scene, c);
    for (const Slot& slot : record.slots) {
        record.written.push_back(slot.write);
    }
    return record;
}

// The last segment of `program` of that kind (and label, when given).
const Segment* FindSegment(const Program& program, Kind kind, const std::string& label = "") {
    const Segment* found = nullptr;
    for (const Segment& segment : program.Segments()) {
        if (segment.kind == kind && (label.empty() || segment.label == label)) {
            found = &segment;
        }
    }
    return found;
}

// The stop's overshoot counts from the second new sample taken from the stop
// on (and one interval after it): one sample alone, after a repeated write,
// says only the mean rate since the last one in motion.
TEST(MotionEvalTest, TheStopsOvershootCountsFromTheSecondSampleAtRest) {
    const Scene scene = MakeScene({false, 3});
    const Segment* stop = FindSegment(scene.hmd, Kind::Stop);
    ASSERT_NE(stop, nullptr);
    for (bool repeated : {false, true}) {
        SCOPED_TRACE(repeated ? "the first slot after the stop repeated" : "every slot new");
        RunRecord record = WrittenAsPlanned(scene);
        std::size_t first = 0;
        while (record.slots[first].taken < stop->event) {
            ++first;
        }
        if (repeated) {
            record.slots[first].devices[kHmd].flags = kDuplicate;
        }
        std::size_t oneInterval = first;
        while (record.slots[oneInterval].taken < stop->event + 1.0 / kSlotRate) {
            ++oneInterval;
        }
        // At rest with the rate before the stop, a millisecond after the
        // sample one interval on is written: shown 4 degrees past the rest.
        const Quat rest = scene.hmd.Truth(stop->event).q;
        Pushed pushed;
        pushed.device = kHmd;
        pushed.at = record.written[oneInterval] + 0.001;
        pushed.pose = PoseWith(rest, Rotate(Conjugate(rest), Vec3{0, kStopRate, 0}));
        const StopScore score = ScoreStop({pushed}, {}, scene.hmd, kHmd, record);
        ASSERT_TRUE(score.found);
        if (repeated) {
            EXPECT_EQ(score.overshoot, 0.0) << "the sample one interval on is the only one at rest";
            EXPECT_GT(score.firstSeenAfter, 2.0 / kSlotRate);
        } else {
            EXPECT_NEAR(score.overshoot, kStopRate * 0.02 / kDeg, 1e-6);
        }
    }
}

// Three repeated writes around the release leave it in a stall, where
// the pose must carry no velocity: the throw is read from the nearest pose
// with a fresh sample, against the hand at that pose's time.
TEST(MotionEvalTest, TheThrowIsReadFromThePoseNearestTheReleaseOutsideAStall) {
    const Scene scene = MakeScene({false, 3});
    RunRecord record = WrittenAsPlanned(scene);
    const Segment* swing = FindSegment(scene.left, Kind::Throw);
    ASSERT_NE(swing, nullptr);
    std::size_t k = 0;
    while (record.slots[k + 1].taken < swing->event) {
        ++k;
    }
    for (std::size_t repeated : {k - 1, k, k + 1}) {
        record.slots[repeated].devices[kLeft].flags = kDuplicate;
    }
    // A pose every millisecond: the true velocity, or none in the stall.
    std::vector<Pushed> poses;
    for (double at = swing->event - 0.03; at < swing->event + 0.03; at += 0.001) {
        Pushed pushed;
        pushed.device = kLeft;
        pushed.at = at;
        pushed.pose = PlainPose(Quat{}, {});
        const bool fresh = !OutsideStalls({pushed}, record, kLeft).empty();
        const Vec3 v = fresh ? scene.left.Velocity(at) : Vec3{};
        pushed.pose.vecVelocity[0] = v.x;
        pushed.pose.vecVelocity[1] = v.y;
        pushed.pose.vecVelocity[2] = v.z;
        poses.push_back(pushed);
    }
    const ThrowScore score = ScoreThrow(poses, scene.left, kLeft, record);
    ASSERT_TRUE(score.found);
    EXPECT_GT(std::fabs(score.poseAge), 0.005) << "the release's own poses are in the stall";
    // Measured against the hand at that pose's own time, which it carries.
    EXPECT_LT(score.speedError, 1e-9);
    EXPECT_LT(score.directionError, 1e-3);
}

TEST(MotionEvalTest, FrameCasesAndP95LeaveOutPosesInAGapAndCatchAWorldFrameRate) {
    const Scene scene = MakeScene({false, 3});
    RunRecord record = WrittenAsPlanned(scene);
    const Segment* segment = FindSegment(scene.right, Kind::Frame, "yaw 180, about x");
    ASSERT_NE(segment, nullptr);
    // One slot in the middle of the case repeats the one before: a gap of two intervals.
    std::size_t gap = 0;
    while (record.slots[gap].taken < segment->scoreFrom + 0.05) {
        ++gap;
    }
    record.slots[gap].devices[kRight].flags = kDuplicate;

    for (bool worldFrame : {false, true}) {
        std::vector<Pushed> poses;
        for (double at = segment->scoreFrom; at < segment->end; at += 0.002) {
            // The newest sample written, extrapolated exactly, or zero in the gap as a stall asks.
            std::size_t k = 0;
            while (k + 1 < record.slots.size() && record.written[k + 1] <= at) {
                ++k;
            }
            std::size_t newest = k;
            while (record.slots[newest].devices[kRight].flags & kDuplicate) {
                --newest;
            }
            const double age = at - record.slots[newest].taken;
            const Quat q = scene.right.Truth(record.slots[newest].taken).q;
            const Vec3 world{kFrameRate, 0, 0};
            const bool stalled = age > 1.5 / kSlotRate;
            const Vec3 omega = stalled ? Vec3{} : worldFrame ? world : Rotate(Conjugate(q), world);
            Pushed pushed;
            pushed.device = kRight;
            pushed.at = at;
            pushed.pose = PoseWith(q, omega, -age);
            poses.push_back(pushed);
        }
        if (!worldFrame) {
            const KindScore kind = ScoreKind(poses, poses, scene, {kRight}, Kind::Frame, record);
            EXPECT_GT(kind.angle[kCheckedHorizon].max, 0.5 * kFrameRate * 0.02 / kDeg);  // the gap's zeroed poses
            EXPECT_GT(kind.fedAngle.count, 10u);
            EXPECT_LT(kind.fedAngle.max, 1e-6);
        }
        for (const FrameScore& score : ScoreFrames(poses, poses, scene, record)) {
            if (score.device == kRight && score.label == segment->label) {
                SCOPED_TRACE(worldFrame ? "world frame" : "device frame");
                EXPECT_GT(score.stalled, 0u);
                EXPECT_GT(score.count, 10u);
                if (worldFrame) {
                    EXPECT_GT(score.rms, 1.5 * score.omegaH);  // yaw 180: the rate's sign turned
                } else {
                    EXPECT_LT(score.rms, 1e-6);
                }
            }
        }
    }
}

TEST(MotionEvalTest, TheStopsOvershootIsHeldAtTheLowerNoiseAndItsSettlingAtBoth) {
    struct Case {
        double noiseDegrees, overshoot, settleError;
        bool passes;
    };
    const double omegaH = kStopRate * 0.02 / kDeg;
    for (const Case& c : {Case{0.05, 0.9 * omegaH, 0.1, true}, Case{0.05, 1.1 * omegaH, 0.1, false},
                          Case{0.3, 1.1 * omegaH, 0.5, true}, Case{0.3, 0.5 * omegaH, 5.0, false}}) {
        RunResult run;
        run.estimate = true;
        run.conditions.angleNoise = c.noiseDegrees * kDeg;
        run.stop.found = true;
        run.stop.rate = kStopRate;
        run.stop.overshoot = c.overshoot;
        run.stop.settleError = c.settleError;
        run.stop.settleZeroP95 = 0.5;
        for (const CheckResult& check : MakeChecks({run})) {
            if (check.name == "E3") {
                SCOPED_TRACE(testing::Message() << c.noiseDegrees << " deg, overshoot " << c.overshoot);
                EXPECT_EQ(check.passed, c.passes);
                const bool noted = std::any_of(check.lines.begin(), check.lines.end(), [](const std::string& line) {
                    return line.find("not held") != std::string::npos;
                });
                EXPECT_EQ(noted, c.noiseDegrees > 0.1);
            }
        }
    }
}

TEST(MotionEvalTest, ChecksThatNeedAnEstimateFailWithoutOneEvenWhenTheirFiguresPass) {
    RunResult run;
    run.conditions.angleNoise = 0.05 * kDeg;
    run.still.frames = 30;
    run.still.angle = run.still.zeroAngle = 0.1;
    run.still.position = run.still.zeroPosition = 0.3;
    run.stop.found = true;
    run.stop.rate = kStopRate;
    run.throwScore = {true, 4.0, 4.0, 0.0, 0.0, 0.0};
    run.robustness.poses = 100;
    run.robustness.stallPoses = 5;
    run.off.poses = 100;
    for (bool estimate : {false, true}) {
        run.estimate = estimate;
        for (const CheckResult& check : MakeChecks({run})) {
            SCOPED_TRACE(check.name + (estimate ? " with an estimate" : " without one"));
            if (check.name == "off") {
                EXPECT_TRUE(check.passed);
            } else if (check.name == "E1" || check.name == "E4") {
                EXPECT_FALSE(check.passed);  // no scored motion at all: nothing to pass on
            } else {
                EXPECT_EQ(check.passed, estimate);
            }
        }
    }
}

}  // namespace
}  // namespace morvane::motion
