#pragma once
// The driver's server, devices and link linked in, over the block's real
// name (run through tools/isolated.sh), with a no-op host that keeps the
// devices so a benchmark can call them.
#include <openvr_driver.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/null_host.h"
#include "provider/provider_data.h"
#include "server/server.h"
#include "tools/companion/companion.h"

namespace morvane::bench {

// A registering host that keeps the devices, so the benchmark can call them.
class DeviceKeeper final : public testing_support::NullServerDriverHost {
public:
    bool TrackedDeviceAdded(const char*, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver* driver) override {
        devices.push_back(driver);
        return true;
    }
    // Counts the HMD's poses alone: a counter the frame's controller pushes
    // shared with the tracking thread would cost the frame a cache line from
    // the thread's core, which no runtime charges.
    void TrackedDevicePoseUpdated(uint32_t device, const vr::DriverPose_t&, uint32_t) override {
        if (device == 0) hmdPoses.fetch_add(1, std::memory_order_relaxed);
    }

    std::vector<vr::ITrackedDeviceServerDriver*> devices;
    // A line of its own: beside the object's virtual table pointer, which
    // every host call of the frame reads, the tracking thread's count cost
    // each such call a line from the thread's core.
    alignas(64) std::atomic<uint64_t> hmdPoses{0};
};

using DeviceHost = testing_support::NullContext<DeviceKeeper, RateSettings>;

// A server with the HMD and both controllers, all active, over a block that
// holds a head turn, moved hands and pressed buttons.
class RunningDriver {
public:
    // `trackingRate` and `estimateVelocity` as the devices read them at
    // activation.
    explicit RunningDriver(bool activateHmd = true, int32_t trackingRate = 0, bool estimateVelocity = false)
        : block(kProviderBlockName) {
        context.settings.trackingRate.store(trackingRate);
        context.settings.estimateVelocity.store(estimateVelocity);
        ProviderData& data = *block.Data();
        block.Clear();
        data.deviceFlags = kDeviceLeftController | kDeviceRightController;
        data.ipd = 0.063f;
        data.distortionScale = 1.0f;
        data.distortionZoom = 0.9f;
        data.distortionK0 = 1.0f;
        data.distortionK1 = 0.22f;
        data.distortionAspect = 0.8f;
        ok = server.Init(&context) == vr::VRInitError_None && context.serverDriverHost.devices.size() == 3;
        if (!ok) return;
        for (uint32_t index = 0; index < 3; ++index) {
            if (index != 0 || activateHmd) context.serverDriverHost.devices[index]->Activate(index);
        }
        // After activation, which clears the records.
        data.hmd.euler = {0.0, 30.0, -10.0, 5.0};
        data.right.buttons = 0x8087;
        data.right.axes[2] = 0.5f;
        data.left.head.position[1] = 1.2;
    }
    ~RunningDriver() {
        if (ok) {
            for (vr::ITrackedDeviceServerDriver* device : context.serverDriverHost.devices) device->Deactivate();
        }
        server.Cleanup();
    }

    vr::ITrackedDeviceServerDriver* Hmd() { return context.serverDriverHost.devices[0]; }
    vr::IVRDisplayComponent* Display() {
        return static_cast<vr::IVRDisplayComponent*>(Hmd()->GetComponent(vr::IVRDisplayComponent_Version));
    }

    companion::Block block;
    DeviceHost context;
    Server server;
    bool ok = false;
};

// A companion writing new samples of all three records `rate` times a second
// (quaternions turning, positions moving) until it is destroyed.
class SampleWriter {
public:
    SampleWriter(ProviderData& data, int rate)
        : thread([this, &data, rate] {
              const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
              const auto start = std::chrono::steady_clock::now();
              for (int64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
                  const double t = static_cast<double>(n) / rate;
                  // Turning about y at 2 rad/s, moving along x at 1 m/s.
                  const MorvaneQuaternion q{std::cos(t), 0.0, std::sin(t), 0.0};
                  for (HmdTrackingData* record : {&data.hmd, &data.left.head, &data.right.head}) {
                      record->rotation = q;
                      record->position[0] = t;
                      record->mode = kModeQuaternionBit;
                  }
                  std::this_thread::sleep_until(start + period * n);
              }
          }) {}
    ~SampleWriter() {
        stop.store(true);
        thread.join();
    }
    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace morvane::bench
