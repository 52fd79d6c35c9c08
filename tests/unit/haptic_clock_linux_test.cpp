// A vibration lasts its duration whatever the wall clock does. This program
// steps its own wall clock: its clock_gettime takes the place of the C
// library's for every caller in the process, the standard library's clocks
// included, and adds an offset to CLOCK_REALTIME alone.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "controller/controller.h"
#include "driver/driver_log.h"
#include "driver/host_interfaces.h"
#include "tools/runtime/fake_host.h"

namespace {
std::atomic<int64_t> g_wallClockOffsetNs{0};
}  // namespace

// Default visibility, or the hidden-by-default build would keep the C
// library's definition in force.
extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* out) {
    const long result = syscall(SYS_clock_gettime, clock, out);
    if (result == 0 && clock == CLOCK_REALTIME) {
        const int64_t ns = static_cast<int64_t>(out->tv_sec) * 1000000000 + out->tv_nsec + g_wallClockOffsetNs.load();
        out->tv_sec = static_cast<time_t>(ns / 1000000000);
        out->tv_nsec = static_cast<long>(ns % 1000000000);
    }
    return static_cast<int>(result);
}

namespace morvane {
namespace {

constexpr int64_t kHourNs = int64_t{3600} * 1000000000;

class HapticClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host::Acquire(&fakeHost), vr::VRInitError_None);
        DriverLog::SetSink(&fakeHost.DriverLog());
        std::memset(static_cast<void*>(&block), 0, sizeof block);
        controller = std::make_unique<Controller>(&link, kControllerRight);
        ASSERT_EQ(controller->Activate(1), vr::VRInitError_None);
        for (const auto& component : fakeHost.Records().Of<standin::ComponentCreated>()) {
            if (component.kind == standin::ComponentKind::Haptic) {
                haptic = component.handle;
            }
        }
        ASSERT_NE(haptic, vr::k_ulInvalidInputComponentHandle);
    }
    void TearDown() override {
        g_wallClockOffsetNs = 0;
        controller.reset();
        DriverLog::SetSink(nullptr);
        host::Acquire(nullptr);
    }

    void Vibrate(float seconds) {
        controller->HandleEvent(standin::MakeHapticVibrationEvent(haptic, 0.8f, seconds, 1.0f));
        controller->UpdateFrame(block);
        ASSERT_EQ(block.right.hapticAmplitude, 0.8f);
    }

    standin::FakeHost fakeHost;
    ProviderData block;
    ProviderLink link{&block};
    std::unique_ptr<Controller> controller;
    vr::VRInputComponentHandle_t haptic = vr::k_ulInvalidInputComponentHandle;
};

TEST_F(HapticClockTest, TheWallClockOfThisProgramCanBeStepped) {
    const auto before = std::chrono::system_clock::now();
    g_wallClockOffsetNs = -kHourNs;
    EXPECT_LT(std::chrono::system_clock::now(), before - std::chrono::minutes(59));
}

TEST_F(HapticClockTest, AStepBackDoesNotProlongAVibration) {
    Vibrate(0.05f);
    g_wallClockOffsetNs = -kHourNs;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    controller->UpdateFrame(block);
    EXPECT_EQ(block.right.hapticAmplitude, 0.0f);
}

TEST_F(HapticClockTest, AStepForwardDoesNotCutAVibrationShort) {
    Vibrate(10.0f);
    g_wallClockOffsetNs = kHourNs;
    controller->UpdateFrame(block);
    EXPECT_EQ(block.right.hapticAmplitude, 0.8f);
}

}  // namespace
}  // namespace morvane
