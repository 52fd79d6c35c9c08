// The runtime on Windows is built with MSVC. A member function that returns a
// class gets its result buffer after `this` there, and before `this` with
// MinGW's GCC, so the stand-in (built like the driver) cannot show whether the
// two agree. These tests enter the two class-returning slots of the device
// interfaces the way MSVC-compiled code does.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "tests/integration/device_fixture.h"

namespace morvane::integration {
namespace {

// Slot numbers in ITrackedDeviceServerDriver_005 and IVRDisplayComponent_002.
constexpr std::size_t kGetPoseSlot = 5;
constexpr std::size_t kComputeDistortionSlot = 6;

// An MSVC member call on x64 is a plain call with `this` in the first
// register and the result buffer in the second; the buffer comes back.
template <typename Result, typename... Args>
Result* CallAsMsvc(void* object, std::size_t slot, Result* result, Args... args) {
    using Entry = Result* (*)(void*, Result*, Args...);
    void* const* table = *static_cast<void* const* const*>(object);
    Entry entry = nullptr;
    std::memcpy(&entry, &table[slot], sizeof entry);
    return entry(object, result, args...);
}

class MsvcAbiTest : public DeviceTest {};

TEST_F(MsvcAbiTest, GetPoseFillsTheCallersBufferForEveryDevice) {
    Block().deviceFlags = kDeviceLeftController | kDeviceRightController;
    InitAndActivate();
    // Activation cleared the records.
    Block().hmd.euler.yaw = -90.0;
    Block().hmd.position[0] = 1.5;
    Block().left.head.position[1] = -2.0;
    Block().right.head.position[2] = 0.25;

    const std::size_t devices = Records().Of<standin::DeviceAdded>().size();
    ASSERT_EQ(devices, 3u);
    for (uint32_t index = 0; index < devices; ++index) {
        SCOPED_TRACE(index);
        vr::ITrackedDeviceServerDriver* device = runtime.Device(index);
        ASSERT_NE(device, nullptr);
        const vr::DriverPose_t expected = device->GetPose();

        vr::DriverPose_t pose;
        std::memset(&pose, 0xCD, sizeof pose);
        EXPECT_EQ(CallAsMsvc(device, kGetPoseSlot, &pose), &pose);
        EXPECT_EQ(pose.poseIsValid, expected.poseIsValid);
        EXPECT_EQ(pose.deviceIsConnected, expected.deviceIsConnected);
        EXPECT_EQ(pose.result, expected.result);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(pose.vecPosition[axis], expected.vecPosition[axis]) << "axis " << axis;
        }
        EXPECT_EQ(pose.qRotation.w, expected.qRotation.w);
        EXPECT_EQ(pose.qRotation.y, expected.qRotation.y);
        EXPECT_EQ(pose.qWorldFromDriverRotation.w, expected.qWorldFromDriverRotation.w);

        // The device object itself was not written over.
        const vr::DriverPose_t again = device->GetPose();
        EXPECT_EQ(again.vecPosition[0], expected.vecPosition[0]);
        EXPECT_EQ(again.vecPosition[2], expected.vecPosition[2]);
    }
    EXPECT_EQ(runtime.Device(kHmdIndex)->GetPose().vecPosition[0], 1.5) << "the records reached the poses";
}

TEST_F(MsvcAbiTest, ComputeDistortionFillsTheCallersBuffer) {
    WriteExampleLens();
    InitAndActivate();
    auto* display =
        static_cast<vr::IVRDisplayComponent*>(runtime.Device(kHmdIndex)->GetComponent(vr::IVRDisplayComponent_Version));
    ASSERT_NE(display, nullptr);

    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        for (float u : {0.0f, 0.25f, 0.75f}) {
            for (float v : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << "eye " << eye << ", u " << u << ", v " << v);
                const vr::DistortionCoordinates_t expected = display->ComputeDistortion(eye, u, v);
                vr::DistortionCoordinates_t result;
                std::memset(&result, 0xCD, sizeof result);
                ASSERT_EQ(CallAsMsvc(display, kComputeDistortionSlot, &result, eye, u, v), &result);
                EXPECT_EQ(std::memcmp(&result, &expected, sizeof result), 0)
                    << "red " << result.rfRed[0] << " " << result.rfRed[1] << ", expected " << expected.rfRed[0] << " "
                    << expected.rfRed[1];
            }
        }
    }
}

}  // namespace
}  // namespace morvane::integration
