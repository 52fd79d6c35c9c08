#pragma once
// The driver's server, devices and link linked in, over the block's real
// name (run through tools/isolated.sh), with a no-op host that keeps the
// devices so a benchmark can call them.
#include <openvr_driver.h>

#include <atomic>
#include <cstdint>
#include <cstring>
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
    std::atomic<uint64_t> hmdPoses{0};
};

using DeviceHost = testing_support::NullContext<DeviceKeeper, RateSettings>;

// A server with the HMD and both controllers, all active, over a block that
// holds a head turn, moved hands and pressed buttons.
class RunningDriver {
public:
    // `trackingRate` as the HMD reads it at activation.
    explicit RunningDriver(bool activateHmd = true, int32_t trackingRate = 0) : block(kProviderBlockName) {
        context.settings.trackingRate.store(trackingRate);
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

}  // namespace morvane::bench
