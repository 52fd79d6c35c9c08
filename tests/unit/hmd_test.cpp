// The HMD in-process on a plain block, for what the runtime cannot provoke
// from outside: failed thread starts, destruction while tracking, a second
// activation, concurrent pose requests, and matched-monitor display answers.
#include "hmd/hmd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "display/display_manager.h"
#include "driver/driver_log.h"
#include "driver/host_interfaces.h"
#include "provider/provider_data.h"
#include "provider/provider_link.h"
#include "tools/runtime/fake_host.h"

namespace morvane {
namespace {

using standin::FakeHost;

// As std::thread's constructor fails when the system has no thread to give.
struct FailingStart : HMD::StartHook {
    // Throws before any thread exists. The error code matters as well: the test that uses this
    // hook rebuilds the expected log line from the same code's message.
    bool BeforeThreadStart() override {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

// Only the runtime's calls step the smoother.
struct NoThread : HMD::StartHook {
    // Returning false lets Activate finish without starting the tracking thread, so a test decides
    // alone when a pose is computed.
    bool BeforeThreadStart() override { return false; }
};

// Each test works on its own zeroed block and fake host, and writes the block directly, as the
// companion would from outside. Tests build the HMD themselves, because some have to fill the
// block or choose a start hook first.
class HmdUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroes the contents in place: link already holds the address of this block. Tests rely
        // on the zeros and set just the fields they need. The cast to void* keeps compilers from
        // warning about memset on a class type.
        std::memset(static_cast<void*>(&block), 0, sizeof block);
        ASSERT_EQ(host::Acquire(&fakeHost), vr::VRInitError_None);
        DriverLog::SetSink(&fakeHost.DriverLog());
    }
    void TearDown() override {
        // The HMD goes first because its destruction joins the tracking thread. Were the host
        // released before that, the thread could still be pushing poses.
        hmd.reset();
        // Later tests must not reach this test's host.
        host::Acquire(nullptr);
    }

    // The hook is handed over as a plain pointer and stays the caller's, so it has to be alive at
    // each Activate that consults it. Null gives the ordinary start.
    std::unique_ptr<HMD> MakeHmd(HMD::StartHook* startHook = nullptr) {
        return std::make_unique<HMD>(&link, &displays, startHook);
    }
    bool Logged(const std::string& line) const {
        const auto lines = fakeHost.Records().LogLines();
        // Compares whole lines, so the expected text needs its prefix and its trailing newline.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::size_t Poses() const { return fakeHost.Records().PoseCount(); }

    // The order of these members matters: link is built from the address of block, and hmd comes
    // last because it holds pointers to link and displays.
    FakeHost fakeHost;
    ProviderData block;
    ProviderLink link{&block};
    DisplayManager displays;
    std::unique_ptr<HMD> hmd;
};

TEST_F(HmdUnitTest, AThreadThatCannotStartIsLoggedAndActivateStillSucceeds) {
    FailingStart failingStart;
    hmd = MakeHmd(&failingStart);
    EXPECT_EQ(hmd->Activate(0), vr::VRInitError_None);
    EXPECT_TRUE(Logged("[---] Tracking thread could not be started: " +
                       std::make_error_code(std::errc::resource_unavailable_try_again).message() + "\n"));
    EXPECT_TRUE(Logged("[DBG] activation went fine\n"));
    // Time for a thread that had started after all to push a pose and fail the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Poses(), 0u);
    hmd->Deactivate();  // nothing to join
}

TEST_F(HmdUnitTest, DestroyingAnActiveHmdJoinsItsThread) {
    hmd = MakeHmd();
    hmd->Activate(0);
    // Ten poses prove that the thread is running and tracking before it is destroyed. Without the
    // wait, the reset could come before its first pose.
    ASSERT_TRUE(fakeHost.Records().WaitForPoses(10, std::chrono::seconds(5)));
    hmd.reset();  // no Deactivate first
    // Counted after the destructor has returned. If the thread was joined the number is final, and
    // a thread left running would raise it during the sleep below.
    const std::size_t after = Poses();
    EXPECT_TRUE(Logged("[DBG] Stopping tracking thread for HMD tracking..\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Poses(), after);
}

TEST_F(HmdUnitTest, DeactivateDoesNotWaitOutTheIdleSleep) {
    hmd = MakeHmd();
    // Without a valid index the thread idles in 100 ms waits.
    hmd->Activate(vr::k_unTrackedDeviceIndexInvalid);
    for (int round = 0; round < 3; ++round) {
        // Lets the new thread enter its idle wait. A Deactivate that sat the wait out would then
        // take about 90 ms, well over the 50 ms allowed below.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto start = std::chrono::steady_clock::now();
        hmd->Deactivate();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << "round " << round;
        // Gives the next round a thread to stop, which also checks that a device can be activated
        // again after Deactivate. The one started in the last round is stopped after the loop.
        hmd->Activate(vr::k_unTrackedDeviceIndexInvalid);
    }
    hmd->Deactivate();
    EXPECT_EQ(Poses(), 0u);
}

TEST_F(HmdUnitTest, ASecondActivateReplacesTheRunningThread) {
    hmd = MakeHmd();
    hmd->Activate(0);
    ASSERT_TRUE(fakeHost.Records().WaitForPoses(10, std::chrono::seconds(5)));
    hmd->Activate(3);
    // The new thread may have pushed poses for index 3 already, so the wait asks for ten more than
    // there are now.
    const std::size_t before = fakeHost.Records().PoseCount(3);
    EXPECT_TRUE(fakeHost.Records().WaitForPoses(before + 10, std::chrono::seconds(5), 3));
    const auto lines = fakeHost.Records().LogLines();
    // Two starts and one stop: the second Activate ended the first thread itself. The lines are
    // read before the Deactivate below, whose own stop would otherwise be counted too.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DBG] Running tracking thread for HMD tracking..\n"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DBG] Stopping tracking thread for HMD tracking..\n"), 1);
    hmd->Deactivate();
    // No pose may go out under the invalid index, neither while the threads change over nor during
    // Deactivate.
    EXPECT_EQ(fakeHost.Records().PoseCount(vr::k_unTrackedDeviceIndexInvalid), 0u);
}

TEST_F(HmdUnitTest, RuntimeGetPoseBesideTheTrackingThread) {
    block.rotationSmoothing = 0.5f;
    // The companion's write of a quaternion record, made after activation has
    // cleared the record and before the thread starts: in-process there is no
    // other writer to race with, only the runtime's GetPose.
    struct WriteRecordFirst : HMD::StartHook {
        explicit WriteRecordFirst(ProviderData& written) : block(written) {}
        bool BeforeThreadStart() override {
            // In the order w, x, y, z this is a half turn about the y axis, so a converged pose
            // has y = 1.
            block.hmd.rotation = {0.0, 0.0, 1.0, 0.0};
            block.hmd.mode = 1;
            return true;
        }
        ProviderData& block;
    } writeRecordFirst{block};
    hmd = MakeHmd(&writeRecordFirst);
    hmd->Activate(0);
    // Both threads step the one smoother; the build with ThreadSanitizer
    // checks that they never do so at once.
    for (int i = 0; i < 2000; ++i) {
        const vr::DriverPose_t pose = hmd->GetPose();
        ASSERT_TRUE(std::isfinite(pose.qRotation.w) && std::isfinite(pose.qRotation.y));
    }
    EXPECT_TRUE(fakeHost.Records().WaitForPoses(100, std::chrono::seconds(5)));
    hmd->Deactivate();
    EXPECT_NEAR(hmd->GetPose().qRotation.y, 1.0, 1e-9) << "the smoother converged on the sample";
}

TEST_F(HmdUnitTest, NoSampleKeepsThePoseFromFollowingSaneOnes) {
    hmd = MakeHmd();  // not activated: only the runtime asks
    block.hmd.mode = 1;
    block.rotationSmoothing = 0.5f;
    // Finite, yet no rotation at all, as the very first sample.
    block.hmd.rotation = {-1e302, 0.0, 0.0, 0.0};
    hmd->GetPose();
    block.hmd.rotation = {1.0, 0.0, 0.0, 0.0};
    hmd->GetPose();
    block.hmd.rotation.x = std::numeric_limits<double>::quiet_NaN();
    // The absolute value is taken because a quaternion and its negative are the same rotation, and
    // the first sample had a negative w.
    EXPECT_EQ(std::fabs(hmd->GetPose().qRotation.w), 1.0) << "a NaN sample leaves the pose where it was";
    // An infinite smoothing factor comes together with a new valid sample, so the smoother has a
    // real step to take with it.
    block.rotationSmoothing = std::numeric_limits<float>::infinity();
    block.hmd.rotation = {0.0, 1.0, 0.0, 0.0};
    hmd->GetPose();
    block.rotationSmoothing = 0.5f;
    vr::DriverPose_t pose{};
    for (int i = 0; i < 60; ++i) {
        pose = hmd->GetPose();
        // A value that is not finite, once kept in the smoother's state, would show up in later
        // poses, so all four components are checked on each pass and not just at the end.
        for (double c : {pose.qRotation.w, pose.qRotation.x, pose.qRotation.y, pose.qRotation.z}) {
            ASSERT_TRUE(std::isfinite(c)) << "pose " << i;
        }
    }
    EXPECT_NEAR(pose.qRotation.x, 1.0, 1e-9);
}

TEST_F(HmdUnitTest, ActivateStartsAFreshSmoother) {
    // A tracking thread could take the record that Activate has just cleared as its first sample,
    // before the lines below fill it again.
    NoThread noThread;
    hmd = MakeHmd(&noThread);
    block.hmd.mode = 1;
    block.rotationSmoothing = 0.0f;  // holds the first sample for ever
    block.hmd.rotation = {0.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(hmd->GetPose().qRotation.x, 1.0);
    hmd->Activate(0);  // clears the record, which the companion then writes
    block.hmd.mode = 1;
    block.rotationSmoothing = 0.0f;
    block.hmd.rotation = {0.0, 0.0, 0.0, 1.0};
    // With a smoothing of 0 the first sample is held, so a smoother carried over from before would
    // still answer x = 1 here.
    EXPECT_EQ(hmd->GetPose().qRotation.z, 1.0) << "the new activation's first sample is taken as it comes";
    hmd->Deactivate();
}

TEST_F(HmdUnitTest, QuitAndIpdBeforeActivationUseTheInvalidIndexAndContainer) {
    // Differs from the 0.07 set later, so the last check can tell the updated value from the one
    // the HMD was built with.
    block.ipd = 0.06f;
    hmd = MakeHmd();
    hmd->RequestQuit();
    const auto events = fakeHost.Records().Of<standin::VendorEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].index, vr::k_unTrackedDeviceIndexInvalid);
    EXPECT_TRUE(events[0].DataIsZero());

    hmd->UpdateIpd(0.07f);
    auto writes = fakeHost.Records().Of<standin::PropertyWrite>();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].container, vr::k_ulInvalidPropertyContainer);
    hmd->Activate(0);
    writes = fakeHost.Records().Of<standin::PropertyWrite>();
    // The records add up: entry 0 is still the write made by UpdateIpd, so entry 2 is the second
    // property that activation writes.
    EXPECT_EQ(writes[2].prop, vr::Prop_UserIpdMeters_Float);
    EXPECT_EQ(writes[2].AsFloat(), 0.07f) << "activation publishes the updated value";
    hmd->Deactivate();
}

// The edges are desktop coordinates and may be negative. Right and bottom lie one past the last
// pixel, so the width is right - left.
platform::MonitorInfo Monitor(const char* name, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    platform::MonitorInfo info;
    info.infoAvailable = true;
    std::strncpy(info.deviceName, name, sizeof info.deviceName - 1);
    info.left = left;
    info.top = top;
    info.right = right;
    info.bottom = bottom;
    // The display test expects this rate back as the last setting written, 90.0f.
    info.refreshHz = 90;
    return info;
}

TEST_F(HmdUnitTest, DisplayAnswersForAMatchedMonitor) {
    const struct {
        platform::MonitorInfo monitor;
        uint32_t halfWidth;
    } cases[] = {
        {Monitor("HMD", 1920, 0, 3840, 1080), 960},
        {Monitor("HMD", -1365, -20, 0, 748), 682},  // odd width: the last column belongs to neither eye
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitor.left);
        DisplayManager matched;
        // The hash has to be that of the name both cases use, or no monitor is matched and Found()
        // stays false.
        matched.SetMonitorHash(0xBB9D94B1);  // "HMD"
        // The one monitor fed to the display manager instead of the desktop's.
        matched.EnumerateMonitors([&c](const platform::MonitorVisitor& visit) {
            platform::MonitorInfo info = c.monitor;
            visit(info);
        });
        ASSERT_TRUE(matched.Found());
        // Never activated: the display component answers from the matched monitor alone.
        HMD device(&link, &matched);
        auto* display = static_cast<vr::IVRDisplayComponent*>(device.GetComponent("IVRDisplayComponent_002"));
        int32_t x, y;
        uint32_t w, h;
        display->GetWindowBounds(&x, &y, &w, &h);
        EXPECT_EQ(x, c.monitor.left);
        EXPECT_EQ(y, c.monitor.top);
        // The second case gives 0 - (-1365) = 1365 by 748 - (-20) = 768. Half of 1365 is truncated
        // to 682, and the two eyes cover 1364 columns.
        EXPECT_EQ(w, static_cast<uint32_t>(c.monitor.right - c.monitor.left));
        EXPECT_EQ(h, static_cast<uint32_t>(c.monitor.bottom - c.monitor.top));
        uint32_t vx, vy, vw, vh;
        display->GetEyeOutputViewport(vr::Eye_Left, &vx, &vy, &vw, &vh);
        EXPECT_EQ(std::vector<uint32_t>({vx, vy, vw, vh}), std::vector<uint32_t>({0, 0, c.halfWidth, h}));
        display->GetEyeOutputViewport(vr::Eye_Right, &vx, &vy, &vw, &vh);
        // Viewports are relative to the window, not the desktop: the right eye starts at halfWidth
        // and y = 0 wherever the monitor lies.
        EXPECT_EQ(std::vector<uint32_t>({vx, vy, vw, vh}), std::vector<uint32_t>({c.halfWidth, 0, c.halfWidth, h}));
        display->GetRecommendedRenderTargetSize(&w, &h);
        // The render target does not follow the monitor: it is 1920 by 1080 for the 1365 by 768
        // one too.
        EXPECT_EQ(std::vector<uint32_t>({w, h}), std::vector<uint32_t>({1920, 1080}));
    }
    const auto settings = fakeHost.Records().Of<standin::SettingWrite>();
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(std::get<float>(settings.back().value), 90.0f);
}

}  // namespace
}  // namespace morvane
