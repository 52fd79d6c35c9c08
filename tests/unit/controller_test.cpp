// A controller of a type the server never creates has no record: it must
// still never touch the block, and its inputs read as zero.
#include "controller/controller.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver_log.h"
#include "driver/host_interfaces.h"
#include "tools/runtime/fake_host.h"

namespace morvane {
namespace {

TEST(ControllerWithoutRecord, RegistersAndNeverTouchesTheBlock) {
    standin::FakeHost fakeHost;
    ASSERT_EQ(host::Acquire(&fakeHost), vr::VRInitError_None);
    DriverLog::SetSink(&fakeHost.DriverLog());

    ProviderData block;
    // The fill does two jobs: a write to the block shows in the memcmp at the end, and an input
    // copied from the block would not read as zero.
    std::memset(static_cast<void*>(&block), 0x5A, sizeof block);
    ProviderData pristine = block;
    {
        // The inner scope ends the controller and its link before the block is compared, so what
        // their destructors do is covered as well.
        ProviderLink link(&block);
        // Type 3 matches no supported controller, yet the device is still registered, with a
        // serial that ends right after the underscore.
        Controller controller(&link, 3);
        EXPECT_EQ(fakeHost.Records().LogLines().back(),
                  "[---] Tracking data could not be matched to any supported controller type!\n");
        const auto devices = fakeHost.Records().Of<standin::DeviceAdded>();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].serial, "MorvaneCtrl_2.0_");
        EXPECT_EQ(devices[0].deviceClass, vr::TrackedDeviceClass_Controller);

        EXPECT_EQ(controller.Activate(5), vr::VRInitError_None);
        const auto properties = fakeHost.Records().Of<standin::PropertyWrite>();
        ASSERT_EQ(properties.size(), 14u);
        EXPECT_EQ(properties.back().AsString(), "MorvaneCtrl");

        const vr::DriverPose_t pose = controller.GetPose();
        EXPECT_FALSE(pose.poseIsValid);
        for (const auto& update : fakeHost.Records().Of<standin::InputUpdate>()) {
            EXPECT_FALSE(update.boolValue);
            EXPECT_EQ(update.scalarValue, 0.0f);
        }
        // Without this count the loop above would also pass if no input had been sent at all.
        EXPECT_EQ(fakeHost.Records().Of<standin::InputUpdate>().size(), 10u);

        // A vibration request and a frame update are the calls that follow activation; with no
        // record, neither may change the block, and no pose may reach the host.
        controller.HandleEvent(standin::MakeHapticVibrationEvent(
            fakeHost.Records().Of<standin::ComponentCreated>().back().handle, 0.5f, 1.0f, 1.0f));
        controller.UpdateFrame(block);
        EXPECT_EQ(fakeHost.Records().PoseCount(), 0u);
    }
    EXPECT_EQ(std::memcmp(&block, &pristine, sizeof block), 0);
    host::Acquire(nullptr);
}

}  // namespace
}  // namespace morvane
