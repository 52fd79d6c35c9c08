// Both controllers as the runtime sees them through the real driver and a
// real block: registration, properties, components, inputs, haptics, poses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/device_fixture.h"
#include "tests/support/sound_values.h"

namespace morvane::integration {
namespace {

using standin::ComponentCreated;
using standin::ComponentKind;
using standin::InputUpdate;
using standin::PropertyWrite;

using expectations::kLeftIndex;
using expectations::kRightIndex;

// The tests play both neighbours of the driver: they write the shared block as the companion does,
// run frames as the runtime does, and then compare what the host recorded or what the driver wrote
// back into the block. StartWith has to come first in most of them, since component handles exist
// just after activation. Records and log lines pile up during a test, so checks on one frame or
// one case first note how many there were.
class ControllerTest : public DeviceTest {
protected:
    // The flags go in before Init, which reads them to decide which controllers to register.
    // Changing them afterwards adds no device.
    void StartWith(uint32_t deviceFlags) {
        Block().deviceFlags = deviceFlags;
        InitAndActivate();
    }

    // Path → handle of one device's components.
    std::map<std::string, vr::VRInputComponentHandle_t> ComponentsOf(uint32_t index) {
        // If a path was created more than once for the device, the last handle wins.
        std::map<std::string, vr::VRInputComponentHandle_t> handles;
        for (const ComponentCreated& c : Records().Of<ComponentCreated>()) {
            if (c.container == standin::FakeHost::ContainerOf(index)) {
                handles[c.path] = c.handle;
            }
        }
        return handles;
    }

    // Device index → path → value of the updates of one frame.
    std::map<uint32_t, std::map<std::string, InputUpdate>> InputsAfterFrame() {
        // The records hold every update since the start; the ones from this index on belong to the
        // frame run next.
        const std::size_t before = Records().Of<InputUpdate>().size();
        runtime.RunFrame();
        const auto updates = Records().Of<InputUpdate>();
        // Updates carry just a handle, so the map is turned round: handle to device and path. It
        // is rebuilt on each call and so also covers components created since the last one.
        std::map<vr::VRInputComponentHandle_t, std::pair<uint32_t, std::string>> paths;
        for (uint32_t index : {kRightIndex, kLeftIndex}) {
            for (const auto& [path, handle] : ComponentsOf(index)) {
                paths[handle] = {index, path};
            }
        }
        std::map<uint32_t, std::map<std::string, InputUpdate>> values;
        for (std::size_t i = before; i < updates.size(); ++i) {
            auto found = paths.find(updates[i].handle);
            // Updates with a handle of neither hand are left out. A device without updates has no
            // entry in the result, and the callers' at() then throws and fails the test.
            if (found != paths.end()) {
                const auto& [index, path] = found->second;
                EXPECT_EQ(values[index].count(path), 0u) << path << " updated twice in one frame";
                values[index][path] = updates[i];
            }
        }
        return values;
    }
};

TEST_F(ControllerTest, DeviceFlagsDecideWhichControllersExist) {
    // Bit 2 stands for the left hand and bit 4 for the right: 6 gives both, with the right
    // registered first. 4 | 0xFFF8 sets many further bits and still gives the right hand alone,
    // while 1 and 0 give no controller. The HMD is registered in each case.
    const struct {
        uint32_t flags;
        std::vector<std::string> serials;
    } cases[] = {
        {6, {"MorvaneHMD_2.0", "MorvaneCtrl_2.0_R", "MorvaneCtrl_2.0_L"}},
        {2, {"MorvaneHMD_2.0", "MorvaneCtrl_2.0_L"}},
        {4 | 0xFFF8, {"MorvaneHMD_2.0", "MorvaneCtrl_2.0_R"}},
        {1, {"MorvaneHMD_2.0"}},
        {0, {"MorvaneHMD_2.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Each case gets a freshly loaded driver, and the records are cleared so that devices of
        // the case before do not count.
        runtime.Unload();
        std::string error;
        ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
        Host().Records().Clear();
        Block().deviceFlags = c.flags;
        ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
        std::vector<std::string> serials;
        for (const auto& device : Records().Of<standin::DeviceAdded>()) {
            serials.push_back(device.serial);
            // Registration is all that is tested here, so nothing is activated; Init alone must
            // add the devices with the proper class.
            EXPECT_EQ(device.deviceClass, device.serial == "MorvaneHMD_2.0" ? vr::TrackedDeviceClass_HMD
                                                                            : vr::TrackedDeviceClass_Controller);
        }
        EXPECT_EQ(serials, c.serials);
    }
}

TEST_F(ControllerTest, ActivationWritesFourteenPropertiesPerHand) {
    StartWith(6);
    for (uint32_t index : {kRightIndex, kLeftIndex}) {
        const bool left = index == kLeftIndex;
        SCOPED_TRACE(left ? "left" : "right");
        std::vector<PropertyWrite> writes = PropertiesOf(index);
        // Checked before the resize below, which would otherwise fill up a list that is too short
        // with empty entries.
        ASSERT_GE(writes.size(), 14u);
        writes.resize(14);  // battery updates follow with every frame
        const std::vector<expectations::PropertyExpectation> expected = expectations::ControllerProperties(left);
        ASSERT_EQ(expected.size(), 14u);
        // Compared by position, so the order of the writes is part of the expectation as well as
        // property, type tag and value.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const PropertyWrite& w = writes[i];
            EXPECT_EQ(w.prop, expected[i].prop);
            EXPECT_EQ(w.tag, expected[i].tag);
            EXPECT_EQ(expectations::PropertyText(w), expected[i].text);
        }
    }
}

TEST_F(ControllerTest, ElevenComponentsWithTheirKindsAndUnits) {
    // With the left hand alone, it takes index 1, which the right hand has when both exist. The
    // comparison of sizes below also shows that the HMD creates no components.
    StartWith(2);
    const std::vector<expectations::ComponentExpectation>& expected = expectations::kControllerComponents;
    const auto created = Records().Of<ComponentCreated>();
    ASSERT_EQ(created.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(created[i].container, standin::FakeHost::ContainerOf(1));
        EXPECT_EQ(created[i].path, expected[i].path);
        EXPECT_EQ(created[i].kind, expected[i].kind);
        // Type and units belong to scalar components; the boolean and haptic ones have none to
        // compare.
        if (created[i].kind == ComponentKind::Scalar) {
            EXPECT_EQ(created[i].scalarType, expectations::kScalarType);
            EXPECT_EQ(created[i].units, expectations::kScalarUnits);
        }
    }
    // The driver-input interface is asked for at first use, after the six others.
    const auto requests = Records().Of<standin::InterfaceRequest>();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[6].version, expectations::kDriverInputInterface);
}

// Both hands at once, each with other values in the same frame, so that a
// record read for the wrong hand fails.
TEST_F(ControllerTest, ButtonsAndAxesReachTheRuntime) {
    StartWith(kDeviceLeftController | kDeviceRightController);
    // The five known bits add up to 0x8087: 0x1 + 0x2 + 0x4 + 0x80 + 0x8000. The first case sets
    // them together, the next five one at a time, and the last sets every bit except these and
    // must press nothing.
    const struct {
        uint64_t buttons;
        std::vector<std::string> pressed;
    } cases[] = {
        {0x8087,
         {"/input/system/click", "/input/application_menu/click", "/input/grip/click", "/input/a/click",
          "/input/trackpad/touch"}},
        {0x1, {"/input/system/click"}},
        {0x2, {"/input/application_menu/click"}},
        {0x4, {"/input/grip/click"}},
        {0x80, {"/input/a/click"}},
        {0x8000, {"/input/trackpad/touch"}},
        {~uint64_t{0x8087}, {}},  // no other bit means anything
    };
    const std::size_t count = std::size(cases);
    for (std::size_t i = 0; i < count; ++i) {
        // The left hand holds the case after the right's.
        const auto& right = cases[i];
        // The modulo wraps round at the end: in the last round the right hand holds the unknown
        // bits and the left the first case, with all five pressed.
        const auto& left = cases[(i + 1) % count];
        SCOPED_TRACE(testing::Message() << std::hex << "right " << right.buttons << ", left " << left.buttons);
        Block().right.buttons = right.buttons;
        Block().left.buttons = left.buttons;
        const auto frame = InputsAfterFrame();
        for (const auto& [index, expected] : {std::pair{kRightIndex, &right}, std::pair{kLeftIndex, &left}}) {
            SCOPED_TRACE(index == kLeftIndex ? "left" : "right");
            const auto& inputs = frame.at(index);
            // Eleven components less the haptic output leave ten inputs, seven boolean and three
            // scalar. Each is pushed in every frame, whether it changed or not.
            ASSERT_EQ(inputs.size(), 10u);
            for (const auto& [path, update] : inputs) {
                // Scalars are checked after the loop. Among the booleans are the trigger and
                // trackpad clicks, which no case lists, so they must read false throughout.
                if (update.kind != ComponentKind::Boolean) continue;
                const auto& pressed = expected->pressed;
                EXPECT_EQ(update.boolValue, std::find(pressed.begin(), pressed.end(), path) != pressed.end()) << path;
                EXPECT_EQ(update.timeOffset, 0.0);
            }
        }
    }
    // Axis 0 is trackpad x, axis 1 trackpad y and axis 2 the trigger. The right hand's -1.5 and
    // 7.0 lie outside the usual ranges and must arrive unchanged, not clamped.
    Block().right.axes[0] = -1.5f;
    Block().right.axes[1] = 0.25f;
    Block().right.axes[2] = 7.0f;
    Block().left.axes[0] = 0.5f;
    Block().left.axes[1] = -0.75f;
    Block().left.axes[2] = 0.125f;
    const auto frame = InputsAfterFrame();
    EXPECT_EQ(frame.at(kRightIndex).at("/input/trackpad/x").scalarValue, -1.5f);
    EXPECT_EQ(frame.at(kRightIndex).at("/input/trackpad/y").scalarValue, 0.25f);
    EXPECT_EQ(frame.at(kRightIndex).at("/input/trigger/value").scalarValue, 7.0f);
    EXPECT_EQ(frame.at(kLeftIndex).at("/input/trackpad/x").scalarValue, 0.5f);
    EXPECT_EQ(frame.at(kLeftIndex).at("/input/trackpad/y").scalarValue, -0.75f);
    EXPECT_EQ(frame.at(kLeftIndex).at("/input/trigger/value").scalarValue, 0.125f);

    // Every input push rewrites the battery level.
    for (uint32_t index : {kRightIndex, kLeftIndex}) {
        std::size_t battery = 0;
        for (const PropertyWrite& w : PropertiesOf(index)) {
            if (w.prop == vr::Prop_DeviceBatteryPercentage_Float) {
                EXPECT_EQ(w.AsFloat(), 1.0f);
                ++battery;
            }
        }
        // Seven cases and the axes frame make eight pushes, hence eight battery writes per hand.
        // Activation itself adds none.
        EXPECT_EQ(battery, count + 1) << "device " << index;
    }
}

// A wand clicks at the end of the trigger's travel and lets go a little
// before it; the trackpad's click has no field and stays released.
TEST_F(ControllerTest, TriggerClickFollowsTheTriggerWithHysteresis) {
    StartWith(kDeviceLeftController | kDeviceRightController);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The click comes on at 0.95 and goes off below 0.90; in between it keeps its state. The right
    // hand shows this: 0.94 is not yet a click, 0.95 is, 0.92 and 0.90 hold it, 0.8999 releases
    // it, and 0.93 does not bring it back. NaN counts as released. The steps depend on one
    // another, so their order matters.
    const struct {
        float right, left;
        bool rightClick, leftClick;
    } steps[] = {
        {0.0f, 1.0f, false, true},     {0.94f, 0.92f, false, true}, {0.95f, 0.90f, true, true},
        {0.92f, 0.8999f, true, false}, {0.90f, 0.94f, true, false}, {0.8999f, 0.95f, false, true},
        {0.93f, 0.91f, false, true},   {1.0f, nan, true, false},    {nan, 0.99f, false, true},
        {1.0f, 1.0f, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "right " << step.right << ", left " << step.left);
        Block().right.axes[2] = step.right;
        Block().left.axes[2] = step.left;
        const auto frame = InputsAfterFrame();
        EXPECT_EQ(frame.at(kRightIndex).at("/input/trigger/click").boolValue, step.rightClick);
        EXPECT_EQ(frame.at(kLeftIndex).at("/input/trigger/click").boolValue, step.leftClick);
        EXPECT_FALSE(frame.at(kRightIndex).at("/input/trackpad/click").boolValue);
        EXPECT_FALSE(frame.at(kLeftIndex).at("/input/trackpad/click").boolValue);
    }

    // A new activation starts released: 0.92 does not hold a click from before.
    runtime.Deactivate(kLeftIndex);
    // Activated directly on the device, for this hand alone. After the last step both hands are
    // clicked, and 0.92 lies in the band that keeps the state, so the two hands now differ just by
    // the new activation.
    ASSERT_EQ(runtime.Device(kLeftIndex)->Activate(kLeftIndex), vr::VRInitError_None);
    Block().left.axes[2] = 0.92f;
    Block().right.axes[2] = 0.92f;
    const auto frame = InputsAfterFrame();
    EXPECT_FALSE(frame.at(kLeftIndex).at("/input/trigger/click").boolValue);
    EXPECT_TRUE(frame.at(kRightIndex).at("/input/trigger/click").boolValue) << "the other hand keeps its click";
}

TEST_F(ControllerTest, EventsGoToEverySlotInOrderBeforeTheFrameWork) {
    StartWith(6);
    const auto right = ComponentsOf(kRightIndex).at("/output/haptic");
    const auto left = ComponentsOf(kLeftIndex).at("/output/haptic");
    // The amplitudes and frequencies differ between the hands, so an event that went to the wrong
    // controller, or a log in the wrong order, shows up.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(right, 0.25f, 1.0f, 160.0f));
    Host().QueueEvent(standin::MakeHapticVibrationEvent(left, 0.75f, 1.0f, 80.0f));
    runtime.RunFrame();

    EXPECT_EQ(Block().right.hapticAmplitude, 0.25f);
    EXPECT_EQ(Block().left.hapticAmplitude, 0.75f);
    std::vector<std::string> haptic;
    for (const std::string& line : LogLines()) {
        // rfind with position 0 matches at the start of the line and nowhere else.
        if (line.rfind("[TRC] Haptic", 0) == 0) haptic.push_back(line);
    }
    EXPECT_EQ(haptic, (std::vector<std::string>{expectations::HapticLine(0.25f, 1.0f, 160.0f),
                                                expectations::HapticLine(0.75f, 1.0f, 80.0f)}));
    // Both events were handled before either controller pushed its frame.
    const auto records = Records().All();
    // The size of the list stands for "no controller pose found yet", which the condition in the
    // loop uses to keep the first one.
    std::size_t lastPoll = 0, firstPose = records.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (std::holds_alternative<standin::EventPolled>(records[i])) lastPoll = i;
        // HMD poses are passed over, because the question is when the controllers push theirs.
        if (std::holds_alternative<standin::PoseUpdate>(records[i]) &&
            std::get<standin::PoseUpdate>(records[i]).index != kHmdIndex && firstPose == records.size()) {
            firstPose = i;
        }
    }
    EXPECT_LT(lastPoll, firstPose);
}

TEST_F(ControllerTest, HapticRequestHoldsItsHandsBytesUntilTheDeadline) {
    StartWith(6);
    const auto handle = ComponentsOf(kLeftIndex).at("/output/haptic");
    // A copy of the block's 512 bytes, compared byte by byte after the frame, so that a write
    // anywhere else is noticed.
    unsigned char before[512];
    std::memcpy(before, &Block(), sizeof before);

    Host().QueueEvent(standin::MakeHapticVibrationEvent(handle, 0.8f, 0.05f, 200.0f));
    // Taken before the frame that handles the request. The driver's own start is no earlier, so
    // the lower bound of 50 ms at the end holds for a correct deadline.
    const auto requested = std::chrono::system_clock::now();
    runtime.RunFrame();
    unsigned char after[512];
    std::memcpy(after, &Block(), sizeof after);
    for (int i = 0; i < 512; ++i) {
        // Bytes 320 to 323 are the left hand's amplitude, a 4-byte float and the one field a
        // request may change.
        if (i >= 320 && i < 324) continue;
        ASSERT_EQ(after[i], before[i]) << "offset " << i;
    }
    EXPECT_EQ(Block().left.hapticAmplitude, 0.8f);

    // Frames every 5 ms: 0.8 until 50 ms have passed, then 0.
    while (Block().left.hapticAmplitude != 0.0f) {
        const auto elapsed = std::chrono::system_clock::now() - requested;
        ASSERT_LT(elapsed, std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        runtime.RunFrame();
    }
    EXPECT_GE(std::chrono::system_clock::now() - requested, std::chrono::milliseconds(50));

    // A second request in the same frame replaces the first.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(handle, 0.3f, 0.0f, 1.0f));
    // The first request has a duration of 0 and would end at once. That 0.6 is still there after
    // three frames shows that the deadline was replaced along with the amplitude.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(handle, 0.6f, 10.0f, 1.0f));
    runtime.RunFrames(3, std::chrono::microseconds(1000));
    EXPECT_EQ(Block().left.hapticAmplitude, 0.6f);
}

TEST_F(ControllerTest, RequestsForOtherComponentsAreIgnored) {
    StartWith(4);
    const auto handle = ComponentsOf(kRightIndex).at("/output/haptic");
    // No component has this handle: the offset of 1000 takes it well past the few that exist.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(handle + 1000, 0.9f, 10.0f, 1.0f));
    // The invalid handle that every controller holds before activation.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(vr::k_ulInvalidInputComponentHandle, 0.9f, 10.0f, 1.0f));
    // The right handle under another event type: the type must be checked before the haptic data
    // is looked at.
    vr::VREvent_t other = standin::MakeHapticVibrationEvent(handle, 0.9f, 10.0f, 1.0f);
    other.eventType = vr::VREvent_ButtonPress;
    Host().QueueEvent(other);
    // All three events are handled in this one frame. With durations of 10 s, a request taken by
    // mistake would still be visible in the block.
    runtime.RunFrame();
    EXPECT_EQ(Block().right.hapticAmplitude, 0.0f);
}

// The runtime may ask a device for its pose from any of its threads, also
// while RunFrame pushes the same controller's inputs.
TEST_F(ControllerTest, GetPoseFromAnotherThreadNeverReleasesAHeldButton) {
    StartWith(kDeviceRightController);
    // All five known buttons stay pressed for the whole test, so any false value for them is a
    // release that did not happen.
    Block().right.buttons = 0x8087;
    const auto components = ComponentsOf(kRightIndex);
    const std::vector<vr::VRInputComponentHandle_t> held = {
        components.at("/input/system/click"), components.at("/input/application_menu/click"),
        components.at("/input/grip/click"), components.at("/input/a/click"), components.at("/input/trackpad/touch")};
    vr::ITrackedDeviceServerDriver* device = runtime.Device(kRightIndex);
    constexpr int kCalls = 8000;
    // The thread spins until this is set, so that both loops start at about the same time and
    // overlap as much as possible.
    std::atomic<bool> go{false};
    std::thread runtimeThread([&] {
        while (!go.load()) {
        }
        for (int call = 0; call < kCalls; ++call) {
            device->GetPose();
        }
    });
    go = true;
    for (int frame = 0; frame < kCalls; ++frame) {
        runtime.RunFrame();
    }
    runtimeThread.join();

    std::size_t released = 0;
    std::size_t updates = 0;
    for (const InputUpdate& update : Records().Of<InputUpdate>()) {
        if (std::find(held.begin(), held.end(), update.handle) != held.end()) {
            ++updates;
            released += update.boolValue ? 0u : 1u;
        }
    }
    // GetPose pushes the inputs just as a frame does, hence the factor 2: 5 buttons × 2 × 8000
    // calls = 80000 updates. An exact count shows that neither side skipped or doubled a push.
    EXPECT_EQ(updates, held.size() * 2 * kCalls);
    EXPECT_EQ(released, 0u);
}

// Both hands in the same frames, each in another mode, then swapped.
TEST_F(ControllerTest, PosesFollowTheRecordUnsmoothed) {
    StartWith(kDeviceLeftController | kDeviceRightController);
    // The records are still all zero here. Mode 0 with zero angles must give the identity
    // rotation, w = 1, at the origin.
    runtime.RunFrame();
    for (uint32_t index : {kRightIndex, kLeftIndex}) {
        auto pose = Records().LastPose(index);
        ASSERT_TRUE(pose);
        EXPECT_EQ(pose->size, sizeof(vr::DriverPose_t));
        EXPECT_EQ(pose->pose.qRotation.w, 1.0);
        EXPECT_EQ(pose->pose.vecPosition[0], 0.0);
    }

    // Not unit, passed on bit for bit; four different components, so that no
    // two can trade places unseen.
    const MorvaneQuaternion quaternion = {0.5, 0.375, 0.25, 0.125};
    // The second round swaps the modes, so each hand goes through both, and a mode taken from the
    // other hand's record would be seen.
    for (bool rightInQuaternionMode : {true, false}) {
        SCOPED_TRACE(rightInQuaternionMode ? "right quaternion, left Euler" : "right Euler, left quaternion");
        ControllerTrackingData& inQuaternion = rightInQuaternionMode ? Block().right : Block().left;
        ControllerTrackingData& inEuler = rightInQuaternionMode ? Block().left : Block().right;
        const uint32_t quaternionIndex = rightInQuaternionMode ? kRightIndex : kLeftIndex;
        const uint32_t eulerIndex = rightInQuaternionMode ? kLeftIndex : kRightIndex;
        inQuaternion.head.mode = 1;
        inQuaternion.head.rotation = quaternion;
        inQuaternion.head.position[0] = -0.3;
        inQuaternion.head.position[2] = 0.4;
        inEuler.head.mode = 0;
        inEuler.head.euler = {0.0, 90.0, 0.0, 0.0};  // yaw
        inEuler.head.position[0] = 0.2;
        inEuler.head.position[2] = -0.1;
        // Two frames over an unchanged record: smoothing would make the second pose differ from
        // the first.
        runtime.RunFrames(2, std::chrono::microseconds(0));

        std::vector<vr::DriverPose_t> quaternionPoses;
        for (const auto& p : Records().Of<standin::PoseUpdate>()) {
            if (p.index == quaternionIndex) quaternionPoses.push_back(p.pose);
        }
        // The opening frame and the two just run give at least three, so the last two poses both
        // come from the present record.
        ASSERT_GE(quaternionPoses.size(), 3u);
        const vr::DriverPose_t& last = quaternionPoses.back();
        // Compared as bytes, which also shows that the quaternion was not normalised: its squares
        // add up to 0.46875, not 1.
        EXPECT_EQ(std::memcmp(&last.qRotation, &quaternion, sizeof last.qRotation), 0);
        EXPECT_EQ(last.vecPosition[0], -0.3);
        EXPECT_EQ(last.vecPosition[2], 0.4);
        // The whole structure is compared, so no field of the pose may depend on time or on the
        // number of frames.
        EXPECT_EQ(std::memcmp(&last, &quaternionPoses[quaternionPoses.size() - 2], sizeof last), 0)
            << "same record, same pose";

        const auto euler = Records().LastPose(eulerIndex);
        ASSERT_TRUE(euler);
        // A yaw of 90 degrees has a half angle of 45, and both its cosine and sine are 0.7071068.
        // The minus sign on y shows that positive yaw in the record turns the opposite way about
        // the runtime's y axis.
        EXPECT_NEAR(euler->pose.qRotation.w, 0.7071068, 1e-6);
        EXPECT_NEAR(euler->pose.qRotation.y, -0.7071068, 1e-6);
        EXPECT_EQ(euler->pose.vecPosition[0], 0.2);
        EXPECT_EQ(euler->pose.vecPosition[2], -0.1);
    }

    // Mode 2 is neither 0 for Euler nor 1 for a quaternion. The rotation then has w = 0, while the
    // pose is still marked valid.
    Block().right.head.mode = 2;
    runtime.RunFrame();
    const auto zero = Records().LastPose(kRightIndex);
    EXPECT_EQ(zero->pose.qRotation.w, 0.0);
    EXPECT_TRUE(zero->pose.poseIsValid);
    EXPECT_NE(Records().LastPose(kLeftIndex)->pose.qRotation.w, 0.0) << "the left hand's mode is its own";
}

TEST_F(ControllerTest, NothingIsPushedAfterDeactivate) {
    StartWith(4);
    runtime.RunFrame();
    runtime.Deactivate(kRightIndex);
    // Counted after Deactivate, so anything pushed before or during it does not matter.
    const std::size_t poses = Records().PoseCount(kRightIndex);
    const std::size_t inputs = Records().Of<InputUpdate>().size();
    // Planted after Deactivate, which sets the amplitude to 0 itself; the value must survive the
    // three frames.
    Block().right.hapticAmplitude = 0.5f;  // no expiry runs either
    runtime.RunFrames(3, std::chrono::microseconds(0));
    EXPECT_EQ(Records().PoseCount(kRightIndex), poses);
    EXPECT_EQ(Records().Of<InputUpdate>().size(), inputs);
    EXPECT_EQ(Block().right.hapticAmplitude, 0.5f);
}

// No frame would ever end a vibration of an inactive or deleted controller.
TEST_F(ControllerTest, NoVibrationOutlivesItsController) {
    StartWith(kDeviceLeftController | kDeviceRightController);
    const auto right = ComponentsOf(kRightIndex).at("/output/haptic");
    const auto left = ComponentsOf(kLeftIndex).at("/output/haptic");
    // Ten seconds each, far longer than the test, so an amplitude of 0 below can come from
    // Deactivate or Cleanup but not from a deadline.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(right, 0.7f, 10.0f, 1.0f));
    Host().QueueEvent(standin::MakeHapticVibrationEvent(left, 0.9f, 10.0f, 1.0f));
    runtime.RunFrame();
    // Both vibrations must really be running first, or the zeros checked below would prove
    // nothing.
    ASSERT_EQ(Block().right.hapticAmplitude, 0.7f);
    ASSERT_EQ(Block().left.hapticAmplitude, 0.9f);

    runtime.Deactivate(kRightIndex);
    EXPECT_EQ(Block().right.hapticAmplitude, 0.0f) << "Deactivate ends the vibration";
    EXPECT_EQ(Block().left.hapticAmplitude, 0.9f);

    // Still holding its handle, an inactive controller ignores requests.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(right, 0.6f, 10.0f, 1.0f));
    runtime.RunFrames(2, std::chrono::microseconds(0));
    EXPECT_EQ(Block().right.hapticAmplitude, 0.0f);

    // The runtime quitting mid-vibration: Cleanup with the left hand still active.
    runtime.Cleanup();
    // The block can still be read after Cleanup, since the test has its own access to it.
    EXPECT_EQ(Block().left.hapticAmplitude, 0.0f) << "Cleanup ends the vibration";
}

TEST_F(ControllerTest, ActivationClearsOnlyItsOwnRecord) {
    Block().deviceFlags = 4;
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    auto* bytes = reinterpret_cast<unsigned char*>(&Block());
    // Fills bytes 88 to 487 with a pattern. Activation must zero 328 to 487, the right hand's
    // record of 160 bytes, and leave the pattern in the 240 bytes before it.
    std::memset(bytes + 88, 0x11, 400);
    // Element 0 is the HMD, element 1 the right controller. It is activated on its own, so that no
    // other device's activation touches the pattern.
    runtime.Host().Records().Of<standin::DeviceAdded>()[1].driver->Activate(kRightIndex);
    for (int i = 88; i < 488; ++i) {
        ASSERT_EQ(bytes[i], i >= 328 ? 0 : 0x11) << "offset " << i;
    }
}

// A number that is not finite in the left hand's record: its poses tell the
// runtime that tracking is lost, with every number finite, and the right
// hand's go on; the first frame after the fault is valid again. One line each
// way, not one a frame.
TEST_F(ControllerTest, ANonFiniteRecordIsPushedAsLostTrackingUntilItIsFiniteAgain) {
    StartWith(kDeviceLeftController | kDeviceRightController);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case names a mode, the number in the record to spoil, and the bad value. Fields 0 to 2
    // are the position; the rotation follows, with w at 3 and y at 5 for a quaternion, yaw at 4
    // and pitch at 5 for Euler angles. The last value is itself finite, but converting the angle
    // is not possible with it, so it must be treated like the others.
    const testing_support::RecordFault cases[] = {
        {"position x NaN", kModeQuaternionBit, 0, nan},
        {"position z -inf", kModeEuler, 2, -inf},
        {"quaternion w +inf", kModeQuaternionBit, 3, inf},
        {"quaternion y NaN", kModeQuaternionBit, 5, nan},
        {"yaw NaN", kModeEuler, 4, nan},
        {"pitch too large to convert", kModeEuler, 5, 1.7e308},
    };
    const MorvaneQuaternion leftRotation{0.5, -0.5, 0.5, 0.5};
    // Collects one device's poses from position `after` on. The position counts the updates of all
    // devices, so it must be taken from the full list and not per device.
    const auto pushed = [this](uint32_t index, std::size_t after) {
        std::vector<vr::DriverPose_t> poses;
        const auto updates = Records().Of<standin::PoseUpdate>();
        for (std::size_t i = after; i < updates.size(); ++i) {
            if (updates[i].index == index) {
                poses.push_back(updates[i].pose);
            }
        }
        return poses;
    };
    const auto count = [this](const char* line) {
        const auto lines = LogLines();
        return std::count(lines.begin(), lines.end(), std::string(line));
    };
    Block().right.head.euler.yaw = 30.0;
    Block().right.head.position[1] = 1.25;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A reference into the live block: what is written through it, and through `faulty` below,
        // is what the driver reads in the next frame.
        HmdTrackingData& left = Block().left.head;
        left.mode = c.mode;
        left.rotation = leftRotation;
        left.position[0] = 0.25;
        left.position[1] = 1.5;
        left.position[2] = -0.75;
        double& faulty = testing_support::RecordNumber(left, c.field);
        // Kept so that the fault can be undone exactly, without rebuilding the record.
        const double saneValue = faulty;
        // One frame with the sound record comes first, so that the driver starts each case from a
        // finite state and the fault is a change it has to report.
        runtime.RunFrame();
        const std::size_t before = Records().Of<standin::PoseUpdate>().size();
        // The log keeps the lines of the cases before, so the checks compare with the counts at
        // this point and expect one more.
        const auto lostLines = count(
            "[INF] Left controller record holds a number that is not finite: tracking "
            "reported lost\n");
        const auto resumedLines = count("[INF] Left controller record is finite again: tracking resumed\n");

        faulty = c.value;
        // Three frames with the fault and one without make four poses per hand: 0 to 2 must be
        // lost tracking, 3 valid again.
        runtime.RunFrames(3, std::chrono::microseconds(0));
        faulty = saneValue;
        runtime.RunFrame();

        const auto leftPoses = pushed(kLeftIndex, before);
        const auto rightPoses = pushed(kRightIndex, before);
        ASSERT_EQ(leftPoses.size(), 4u);
        ASSERT_EQ(rightPoses.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // The poses pushed during the fault are checked as well: they are marked invalid, yet
            // the numbers in them must still be finite.
            EXPECT_EQ(testing_support::PoseFault(leftPoses[i]), nullptr);
            EXPECT_EQ(testing_support::PoseFault(rightPoses[i]), nullptr);
            EXPECT_EQ(leftPoses[i].poseIsValid, i == 3);
            EXPECT_EQ(leftPoses[i].result,
                      i == 3 ? vr::TrackingResult_Running_OK : vr::TrackingResult_Running_OutOfRange);
            EXPECT_TRUE(rightPoses[i].poseIsValid);
            EXPECT_EQ(rightPoses[i].vecPosition[1], 1.25);
        }
        EXPECT_EQ(leftPoses[3].vecPosition[2], -0.75);
        // In Euler mode the quaternion is calculated from the angles, so this x is expected just
        // where the record supplies it directly.
        if (c.mode == kModeQuaternionBit) {
            EXPECT_EQ(leftPoses[3].qRotation.x, -0.5);
        }
        // Three faulty frames, but one line: the driver logs the change of state and not each
        // frame.
        EXPECT_EQ(count("[INF] Left controller record holds a number that is not finite: tracking reported lost\n"),
                  lostLines + 1);
        EXPECT_EQ(count("[INF] Left controller record is finite again: tracking resumed\n"), resumedLines + 1);
    }
    const auto lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("[INF] Right controller", 0) == 0; }),
              0);
}

// An axis that is not a finite number reaches the runtime as 0: centred, or
// released. Finite values out of range still pass as they are.
TEST_F(ControllerTest, ANonFiniteAxisReachesTheRuntimeAsZero) {
    StartWith(kDeviceLeftController | kDeviceRightController);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each axis is judged by itself: in the second case 0.5 passes between two infinities. 3.4e38
    // is just under the largest float and so still finite, and must pass unchanged.
    const struct {
        float axes[3];
        float expected[3];
    } cases[] = {
        {{nan, inf, -inf}, {0.0f, 0.0f, 0.0f}},
        {{-inf, 0.5f, inf}, {0.0f, 0.5f, 0.0f}},
        {{1.5f, -nan, 3.4e38f}, {1.5f, 0.0f, 3.4e38f}},
    };
    const char* const paths[] = {"/input/trackpad/x", "/input/trackpad/y", "/input/trigger/value"};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.axes[0] << " " << c.axes[1] << " " << c.axes[2]);
        for (int i = 0; i < 3; ++i) {
            Block().left.axes[i] = c.axes[i];
            // The right hand holds a constant value, so a fault on the left that spread to it
            // would be noticed.
            Block().right.axes[i] = 0.25f;
        }
        const auto frame = InputsAfterFrame();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(frame.at(kLeftIndex).at(paths[i]).scalarValue, c.expected[i]) << paths[i];
            EXPECT_EQ(frame.at(kRightIndex).at(paths[i]).scalarValue, 0.25f) << paths[i];
        }
        // The click follows the cleaned value and not the raw one: +inf in the second case becomes
        // 0 and does not click, while 3.4e38 in the third is above 0.95 and does.
        EXPECT_EQ(frame.at(kLeftIndex).at("/input/trigger/click").boolValue, c.expected[2] >= 0.95f);
    }
}

// The amplitude the block gets is one a motor can take: within [0, 1], NaN as
// no vibration; a value inside goes unchanged, to the bit.
TEST_F(ControllerTest, AVibrationAmplitudeIsClampedIntoTheBlock) {
    StartWith(kDeviceLeftController | kDeviceRightController);
    const auto handle = ComponentsOf(kLeftIndex).at("/output/haptic");
    const float inf = std::numeric_limits<float>::infinity();
    // Above 1 gives 1 and below 0 gives 0, infinities included, and NaN gives 0. 1e-45f rounds to
    // the smallest positive float; it must come through as it is and not be flushed to zero.
    const struct {
        float requested;
        float written;
    } cases[] = {
        {inf, 1.0f},      {3.4e38f, 1.0f}, {2.0f, 1.0f},  {1.0f, 1.0f}, {0.5f, 0.5f},
        {1e-45f, 1e-45f}, {0.0f, 0.0f},    {-0.5f, 0.0f}, {-inf, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // Starting from 0.75 means that the driver must really write in every case; with 0 as the
        // start, the cases that expect 0 would pass without a write.
        Block().left.hapticAmplitude = 0.75f;  // not what any case writes
        Block().right.hapticAmplitude = 0.0f;
        // Each request replaces the one still running from the case before, whose ten seconds have
        // not passed.
        Host().QueueEvent(standin::MakeHapticVibrationEvent(handle, c.requested, 10.0f, 1.0f));
        runtime.RunFrame();
        EXPECT_EQ(Block().left.hapticAmplitude, c.written);
        EXPECT_EQ(Block().right.hapticAmplitude, 0.0f);
    }
}

TEST_F(ControllerTest, FailedHapticComponentIsLoggedAndActivationGoesOn) {
    // Set before StartWith, because the haptic component is created during activation.
    Host().FailHapticCreation(vr::VRInputError_InvalidHandle);
    StartWith(2);
    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[---] Error setting up controller: " + std::to_string(vr::VRInputError_InvalidHandle) + "\n"),
              lines.end());
    // Index 1 is the left controller here, the one hand registered. It must go on pushing poses
    // although its haptic component failed.
    runtime.RunFrame();
    EXPECT_GT(Records().PoseCount(1), 0u);
}

TEST_F(ControllerTest, WithoutTheDriverInputInterfaceNothingIsCreatedOrUpdated) {
    // Left out before Init and activation, so that the controllers meet the gap when they first
    // ask for the interface.
    Host().Omit("IVRDriverInput_003");
    StartWith(6);
    runtime.RunFrames(2, std::chrono::microseconds(0));
    EXPECT_TRUE(Records().Of<ComponentCreated>().empty());
    EXPECT_TRUE(Records().Of<InputUpdate>().empty());
    // Poses do not go through the driver-input interface, so they must continue without it.
    EXPECT_GT(Records().PoseCount(kRightIndex), 0u);
    const auto lines = LogLines();
    // One line for each hand, although two frames were run: the missing interface is reported once
    // per controller and not in every frame.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[---] Driver input interface IVRDriverInput_003 not available: controller has no inputs\n"),
              2);
}

TEST_F(ControllerTest, StandbyComponentAndDebugRequest) {
    StartWith(4);
    vr::ITrackedDeviceServerDriver* right = runtime.Device(kRightIndex);
    right->EnterStandby();
    // EnterStandby is called directly before, with no frame in between, so its line must be the
    // last in the log.
    EXPECT_EQ(LogLines().back(), expectations::kControllerStandbyLine);
    // A controller has no display, so a request for that component gets null.
    EXPECT_EQ(right->GetComponent("IVRDisplayComponent_002"), nullptr);
    char response[2] = {'x', 'y'};
    // With a size of 0 there is no room even for a terminator, so the buffer must stay as it was.
    right->DebugRequest("", response, 0);
    EXPECT_EQ(response[0], 'x');
    // With a size of 1 just the terminator fits. The 'y' behind it shows that nothing is written
    // past the given size.
    right->DebugRequest("", response, 1);
    EXPECT_EQ(response[0], '\0');
    EXPECT_EQ(response[1], 'y');
}

}  // namespace
}  // namespace morvane::integration
