// Recordings of the demo's scene, replayed through the real driver: the
// runtime must see, frame by frame, the poses and inputs each frame holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/integration/device_fixture.h"
#include "tools/companion/recording.h"

namespace morvane::integration {
namespace {

using standin::InputUpdate;

constexpr uint32_t kRightIndex = 1;
constexpr uint32_t kLeftIndex = 2;
constexpr double kPi = 3.14159265358979323846;

std::string FixturePath(const std::string& name) {
    return std::string(MORVANE_SOURCE_DIR) + "/tests/fixtures/recordings/" + name;
}

// The rotation block angles stand for, worked out apart from the driver:
// yaw about Y (the block's positive yaw turns right, the runtime's left),
// then pitch about X, then roll about Z.
vr::HmdQuaternion_t Expected(const EulerAngles& a) {
    const double yaw = -a.yaw * kPi / 180.0, pitch = a.pitch * kPi / 180.0, roll = a.roll * kPi / 180.0;
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    // qY · qX, then · qZ.
    const vr::HmdQuaternion_t yp = {cy * cp, cy * sp, sy * cp, -sy * sp};
    return {yp.w * cr - yp.z * sr, yp.x * cr + yp.y * sr, yp.y * cr - yp.x * sr, yp.z * cr + yp.w * sr};
}

// In quaternion mode the record's own w, x, y, z: the four doubles from byte
// 24 of the record, read by offset rather than through the driver's types.
vr::HmdQuaternion_t ExpectedRotation(const HmdTrackingData& record) {
    if (record.mode == kModeEuler) {
        return Expected(record.euler);
    }
    double wxyz[4];
    std::memcpy(wxyz, reinterpret_cast<const unsigned char*>(&record) + 24, sizeof wxyz);
    return {wxyz[0], wxyz[1], wxyz[2], wxyz[3]};
}

double DegreesBetween(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
    const double na = std::sqrt(a.w * a.w + a.x * a.x + a.y * a.y + a.z * a.z);
    const double nb = std::sqrt(b.w * b.w + b.x * b.x + b.y * b.y + b.z * b.z);
    const double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z) / (na * nb);
    return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / kPi;
}

bool SamePosition(const vr::DriverPose_t& pose, const HmdTrackingData& record) {
    return pose.vecPosition[0] == record.position[0] && pose.vecPosition[1] == record.position[1] &&
           pose.vecPosition[2] == record.position[2];
}

class ReplayTest : public DeviceTest, public ::testing::WithParamInterface<const char*> {
protected:
    void StartFrom(const companion::Recording& recording) {
        // deviceFlags and monitorHash count at Init: the first frame goes in
        // before it, as a companion that started first would have written.
        companion::WriteFrameToBlock(recording.frames.front(), Block());
        InitAndActivate();
    }

    // Path → update for each controller, of one RunFrame.
    std::map<uint32_t, std::map<std::string, InputUpdate>> InputsOfOneFrame() {
        const std::size_t before = Records().Of<InputUpdate>().size();
        runtime.RunFrame();
        std::map<vr::VRInputComponentHandle_t, std::pair<uint32_t, std::string>> owners;
        for (const auto& c : Records().Of<standin::ComponentCreated>()) {
            for (uint32_t index : {kRightIndex, kLeftIndex}) {
                if (c.container == standin::FakeHost::ContainerOf(index)) {
                    owners[c.handle] = {index, c.path};
                }
            }
        }
        std::map<uint32_t, std::map<std::string, InputUpdate>> inputs;
        const auto updates = Records().Of<InputUpdate>();
        for (std::size_t i = before; i < updates.size(); ++i) {
            const auto owner = owners.find(updates[i].handle);
            if (owner != owners.end()) {
                inputs[owner->second.first][owner->second.second] = updates[i];
            }
        }
        return inputs;
    }

    // `clicked`: the trigger click the frames so far make, on at 0.95 and
    // off below 0.90.
    void ExpectInputsOf(const ControllerTrackingData& record, const std::map<std::string, InputUpdate>& inputs,
                        bool& clicked) {
        const struct {
            const char* path;
            uint64_t bit;
        } buttons[] = {{"/input/system/click", 0x1},
                       {"/input/application_menu/click", 0x2},
                       {"/input/grip/click", 0x4},
                       {"/input/a/click", 0x80},
                       {"/input/trackpad/touch", 0x8000}};
        for (const auto& button : buttons) {
            ASSERT_EQ(inputs.count(button.path), 1u) << button.path;
            EXPECT_EQ(inputs.at(button.path).boolValue, (record.buttons & button.bit) != 0) << button.path;
        }
        const struct {
            const char* path;
            float value;
        } scalars[] = {{"/input/trackpad/x", record.axes[0]},
                       {"/input/trackpad/y", record.axes[1]},
                       {"/input/trigger/value", record.axes[2]}};
        for (const auto& scalar : scalars) {
            ASSERT_EQ(inputs.count(scalar.path), 1u) << scalar.path;
            EXPECT_EQ(inputs.at(scalar.path).scalarValue, scalar.value) << scalar.path;
        }
        const float trigger = record.axes[2];
        clicked = trigger >= 0.95f || (clicked && trigger >= 0.90f);
        ASSERT_EQ(inputs.count("/input/trigger/click"), 1u);
        EXPECT_EQ(inputs.at("/input/trigger/click").boolValue, clicked) << "trigger " << trigger;
    }
};

TEST_P(ReplayTest, EveryFrameReachesTheRuntime) {
    companion::Recording recording;
    std::string error;
    ASSERT_TRUE(companion::ReadRecording(FixturePath(GetParam()), recording, error)) << error;
    ASSERT_EQ(recording.warning, "");
    StartFrom(recording);

    bool rightClicked = false;
    bool leftClicked = false;
    int clickedFrames = 0;
    for (std::size_t i = 0; i < recording.frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << GetParam() << " frame " << i);
        const companion::RecordedFrame& frame = recording.frames[i];
        const ProviderData recorded = frame.Block();
        companion::WriteFrameToBlock(frame, Block());

        const auto inputs = InputsOfOneFrame();
        ASSERT_EQ(inputs.size(), 2u);
        ExpectInputsOf(recorded.right, inputs.at(kRightIndex), rightClicked);
        ExpectInputsOf(recorded.left, inputs.at(kLeftIndex), leftClicked);
        clickedFrames += rightClicked ? 1 : 0;
        for (const auto& [index, record] : {std::pair{kRightIndex, &recorded.right}, {kLeftIndex, &recorded.left}}) {
            const auto pose = Records().LastPose(index);
            ASSERT_TRUE(pose.has_value());
            EXPECT_TRUE(SamePosition(pose->pose, record->head)) << "controller " << index;
            EXPECT_LT(DegreesBetween(pose->pose.qRotation, ExpectedRotation(record->head)), 1e-4);
        }
        // The HMD pose comes from the tracking thread, smoothed in
        // quaternion mode: it has to arrive at the frame's rotation.
        const vr::HmdQuaternion_t head = ExpectedRotation(recorded.hmd);
        const auto pose = PoseWhen(kHmdIndex, [&](const vr::DriverPose_t& p) {
            return SamePosition(p, recorded.hmd) && DegreesBetween(p.qRotation, head) < 0.05;
        });
        ASSERT_TRUE(pose.has_value()) << "the HMD never reached the frame's pose";

        // The vibration amplitudes in the recording are the demo's driver's;
        // the replay leaves this driver's own alone.
        EXPECT_EQ(Block().right.hapticAmplitude, 0.0f);
        EXPECT_EQ(Block().left.hapticAmplitude, 0.0f);
    }

    // The trigger recording pulls the trigger through the click.
    EXPECT_EQ(clickedFrames > 0, std::string(GetParam()) == "trigger-haptic-exit.mvrec");

    const ProviderData last = recording.frames.back().Block();
    const auto quits = Records().Of<standin::VendorEvent>();
    EXPECT_EQ(quits.size(), (last.statusFlags & kStatusExitRequested) != 0 ? 1u : 0u);
    float lastIpd = 0.0f;
    for (const auto& write : PropertiesOf(kHmdIndex)) {
        if (write.prop == vr::Prop_UserIpdMeters_Float && write.AsFloat()) {
            lastIpd = *write.AsFloat();
        }
    }
    EXPECT_EQ(lastIpd, last.ipd);
}

INSTANTIATE_TEST_SUITE_P(DemoScene, ReplayTest,
                         ::testing::Values("euler-head.mvrec", "quaternion-head.mvrec", "trigger-haptic-exit.mvrec"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

// The command's own timing: the frames go in no faster than recorded (here
// four times as fast) and the block ends as the last frame left it, while
// the runtime keeps running frames.
TEST_F(DeviceTest, TimedReplayEndsOnTheLastFrame) {
    companion::Recording recording;
    std::string error;
    ASSERT_TRUE(companion::ReadRecording(FixturePath("trigger-haptic-exit.mvrec"), recording, error)) << error;
    companion::WriteFrameToBlock(recording.frames.front(), Block());
    InitAndActivate();

    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    int status = -1;
    std::thread replay([&] {
        status = companion::ReplayRecording(recording, *block, 4.0, false, out, err);
        done = true;
    });
    while (!done) {
        runtime.RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(11));
    }
    replay.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& frames = recording.frames;
    EXPECT_GE(seconds, static_cast<double>(frames.back().nanoseconds - frames.front().nanoseconds) / 1e9 / 4.0);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(out.str(), "replayed " + std::to_string(frames.size()) + " frames in 1 pass into Local\\Velyra\n");

    ProviderData expected = frames.back().Block();
    expected.right.hapticAmplitude = Block().right.hapticAmplitude;
    expected.left.hapticAmplitude = Block().left.hapticAmplitude;
    EXPECT_EQ(std::memcmp(&expected, &Block(), sizeof expected), 0);
    runtime.RunFrame();
    const auto pose = Records().LastPose(kRightIndex);
    ASSERT_TRUE(pose.has_value());
    EXPECT_TRUE(SamePosition(pose->pose, expected.right.head));
}

}  // namespace
}  // namespace morvane::integration
