// The estimateVelocity setting through the real driver: which devices say
// what, poses exactly as without it when it is off, and with it on the
// velocities of a companion's samples in the frames the runtime expects, for
// the HMD's tracking thread (unpaced and paced) and the controllers' frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/device_fixture.h"
#include "tests/support/quaternion_math.h"

namespace morvane::integration {
namespace {

using Clock = std::chrono::steady_clock;
using Quat = vr::HmdQuaternion_t;

constexpr const char* kSection = "driver_morvane";
constexpr const char* kKey = "estimateVelocity";
constexpr uint32_t kLeftIndex = expectations::kLeftIndex;
constexpr uint32_t kRightIndex = expectations::kRightIndex;
constexpr double kPi = 3.14159265358979323846;

using testing_support::Exp;
using testing_support::Mul;

// A device turning at `rate` in its own frame from `start`, moving at
// `velocity` in the world; the three records get different motions, so a
// record read for another shows.
struct Motion {
    Quat start;
    double rate[3];
    double velocity[3];

    void Write(HmdTrackingData& record, double seconds) const {
        record.mode = kModeQuaternionBit;
        record.rotation = ToBlockQuaternion(Mul(start, Exp(rate[0] * seconds, rate[1] * seconds, rate[2] * seconds)));
        for (int k = 0; k < 3; ++k) {
            record.position[k] = 0.3 * k + velocity[k] * seconds;
        }
    }
};

const Motion kHmdMotion{Exp(0.0, kPi, 0.0), {0.5, 2.0, -1.0}, {0.2, 0.0, -0.4}};       // yaw 180°
const Motion kLeftMotion{Exp(1.0, 0.0, 0.0), {-3.0, 0.0, 1.0}, {1.5, 2.5, 0.0}};       // pitch 57°
const Motion kRightMotion{Exp(0.0, 0.0, kPi / 2), {0.0, 4.0, 0.0}, {0.0, -1.0, 3.0}};  // roll 90°

class MotionTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        Block().deviceFlags = kDeviceLeftController | kDeviceRightController;
    }

    // Writes every record's sample of this moment, as a companion does: the
    // three records' tracking heads.
    void WriteSample() {
        ProviderData data{};
        const double seconds = std::chrono::duration<double>(Clock::now() - epoch).count();
        kHmdMotion.Write(data.hmd, seconds);
        kLeftMotion.Write(data.left.head, seconds);
        kRightMotion.Write(data.right.head, seconds);
        ASSERT_TRUE(block->Write(data, offsetof(ProviderData, hmd), sizeof(HmdTrackingData)));
        ASSERT_TRUE(block->Write(data, offsetof(ProviderData, left), sizeof(HmdTrackingData)));
        ASSERT_TRUE(block->Write(data, offsetof(ProviderData, right), sizeof(HmdTrackingData)));
    }

    // Writes samples at `hz` for `count` periods, a frame (RunFrame) after
    // every `perFrame` samples, and `afterFrame` after each frame.
    void Stream(
        int count, double hz, int perFrame, const std::function<void()>& afterFrame = [] {}) {
        const auto period = std::chrono::duration<double>(1.0 / hz);
        const Clock::time_point start = Clock::now();
        for (int n = 0; n < count; ++n) {
            WriteSample();
            if (n % perFrame == perFrame - 1) {
                runtime.RunFrame();
                afterFrame();
            }
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * (n + 1)));
        }
    }

    // Time 0 of every motion.
    const Clock::time_point epoch = Clock::now();

    std::vector<std::string> VelocityLines(std::size_t after) const {
        std::vector<std::string> lines;
        for (const std::string& line : LogLinesAfter(after)) {
            if (line.find("velocity estimate") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

bool Still(const vr::DriverPose_t& pose) {
    for (int k = 0; k < 3; ++k) {
        if (pose.vecVelocity[k] != 0.0 || pose.vecAngularVelocity[k] != 0.0 || pose.vecAcceleration[k] != 0.0 ||
            pose.vecAngularAcceleration[k] != 0.0) {
            return false;
        }
    }
    return pose.poseTimeOffset == 0.0;
}

// How far the pose's velocities are from the motion's, relative to its speeds.
double RelativeError(const vr::DriverPose_t& pose, const Motion& motion) {
    double worst = 0.0;
    double rate = 0.0;
    double speed = 0.0;
    for (int k = 0; k < 3; ++k) {
        rate += motion.rate[k] * motion.rate[k];
        speed += motion.velocity[k] * motion.velocity[k];
    }
    for (int k = 0; k < 3; ++k) {
        worst = std::max(worst, std::fabs(pose.vecAngularVelocity[k] - motion.rate[k]) / std::sqrt(rate));
        worst = std::max(worst, std::fabs(pose.vecVelocity[k] - motion.velocity[k]) / std::sqrt(speed));
    }
    return worst;
}

TEST_F(MotionTest, EachSettingSaysWhichOnEveryDeviceAndOffLeavesPosesAsTheyWere) {
    struct Case {
        const char* name;
        std::optional<bool> value;
        vr::EVRSettingsError error;
        const char* says;
    };
    const Case cases[] = {
        {"absent", std::nullopt, vr::VRSettingsError_None, "off (no estimateVelocity setting)"},
        {"host error", true, vr::VRSettingsError_ReadFailed, "off (no estimateVelocity setting)"},
        {"false", false, vr::VRSettingsError_None, "off (estimateVelocity false)"},
    };
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value) {
            Host().AnswerBool(kSection, kKey, *c.value, c.error);
        }
        const std::size_t logged = LogLines().size();
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
        const std::string says = std::string(" velocity estimate: ") + c.says + "\n";
        EXPECT_EQ(VelocityLines(logged), (std::vector<std::string>{"[INF] HMD" + says, "[INF] MorvaneCtrl_2.0_R" + says,
                                                                   "[INF] MorvaneCtrl_2.0_L" + says}));
        // The newest pose of each device at every frame, the HMD's from the
        // tracking thread.
        int checked = 0;
        Stream(60, 250.0, 3, [&] {
            for (uint32_t index : {kHmdIndex, kLeftIndex, kRightIndex}) {
                const auto last = Records().LastPose(index);
                ASSERT_TRUE(last);
                EXPECT_TRUE(Still(last->pose)) << "device " << index;
                ++checked;
            }
        });
        EXPECT_EQ(checked, 60);
        for (uint32_t index : {kHmdIndex, kLeftIndex, kRightIndex}) {
            runtime.Deactivate(index);
        }
    }
}

TEST_F(MotionTest, OnGivesDeviceFrameRatesAndWorldVelocitiesOfEveryRecord) {
    Host().AnswerBool(kSection, kKey, true);
    const std::size_t logged = LogLines().size();
    InitAndActivate();
    EXPECT_EQ(VelocityLines(logged),
              (std::vector<std::string>{"[INF] HMD velocity estimate: on (estimateVelocity true)\n",
                                        "[INF] MorvaneCtrl_2.0_R velocity estimate: on (estimateVelocity true)\n",
                                        "[INF] MorvaneCtrl_2.0_L velocity estimate: on (estimateVelocity true)\n"}));
    // 250 samples a second, a frame every third: 83 frames a second. Each
    // device's newest pose at every frame, the HMD's from the tracking thread.
    struct Device {
        uint32_t index;
        const Motion& motion;
        std::vector<double> errors;
    };
    Device devices[] = {{kHmdIndex, kHmdMotion, {}}, {kLeftIndex, kLeftMotion, {}}, {kRightIndex, kRightMotion, {}}};
    Stream(150, 250.0, 3, [&] {
        for (Device& device : devices) {
            const auto last = Records().LastPose(device.index);
            // A busy machine may delay a write past the stall limit: then
            // the pose has no motion at all, which is not what is tested.
            if (last && !Still(last->pose)) {
                device.errors.push_back(RelativeError(last->pose, device.motion));
            }
        }
    });
    // It also delays now and then the reads that stamp the samples, by up to
    // a millisecond: some per cent of error in some frames, where a frame
    // or a record mixed up gives 100 % in every one.
    for (Device& device : devices) {
        SCOPED_TRACE(device.index);
        ASSERT_GE(device.errors.size(), 10u);
        std::sort(device.errors.begin(), device.errors.end());
        EXPECT_LT(device.errors[device.errors.size() / 2], 0.05);
    }
}

// A controller's sample is stamped when the tracking thread first read it,
// not at the frame: a frame some milliseconds after a write pushes a pose as
// old as that. (On a busy machine the tracking thread may not run before
// the frame, which then stamps the sample itself: one frame in ten that
// shows the age is enough, and a frame-time stamp would never show it.)
TEST_F(MotionTest, ControllerSamplesAreAsOldAsTheirWriteNotTheFrame) {
    Host().AnswerBool(kSection, kKey, true);
    InitAndActivate();
    constexpr double kHz = 200.0;  // stall limit 7.5 ms
    Stream(40, kHz, 1000);
    double oldest = 0.0;
    for (int n = 0; n < 10; ++n) {
        // A read that stamps the sample may begin while the write is under way.
        const Clock::time_point written = Clock::now();
        WriteSample();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        runtime.RunFrame();
        const double elapsed = std::chrono::duration<double>(Clock::now() - written).count();
        const auto left = Records().LastPose(kLeftIndex);
        ASSERT_TRUE(left);
        // The look that found it may put the write up to half the time
        // since the look before (at most 1 ms) earlier.
        EXPECT_GE(left->pose.poseTimeOffset, -elapsed - 0.001);
        oldest = std::min(oldest, left->pose.poseTimeOffset);
        // The next write comes within the stall limit of this one's.
        std::this_thread::sleep_until(written + std::chrono::milliseconds(4));
    }
    EXPECT_LT(oldest, -0.0025);
}

TEST_F(MotionTest, APacedHmdCarriesTheEstimateToo) {
    Host().AnswerBool(kSection, kKey, true);
    Host().AnswerInt32(kSection, "trackingRate", 500);
    InitAndActivate();
    Stream(100, 250.0, 3);
    // The paced thread's poses, in the right frames: the median over the
    // last moving ones within a quarter, since a coarse timer (as under
    // Wine) writes samples late, which puts a pose or two 20 to 30 % off and
    // in some runs most of them 10 to 15 %, and a wrong frame or sign puts
    // every pose 100 % off or more. How close the estimate comes is the
    // motion evaluation's to say.
    std::vector<double> errors;
    for (const auto& update : Records().Of<standin::PoseUpdate>()) {
        if (update.index == kHmdIndex && !Still(update.pose)) {
            errors.push_back(RelativeError(update.pose, kHmdMotion));
        }
    }
    ASSERT_GE(errors.size(), 20u);
    errors.erase(errors.begin(), errors.end() - 20);
    std::nth_element(errors.begin(), errors.begin() + 10, errors.end());
    EXPECT_LT(errors[10], 0.25);
}

}  // namespace
}  // namespace morvane::integration
