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
class DeviceHost final : public vr::IVRDriverContext {
public:
    class Host final : public IVRServerDriverHost005 {
    public:
        bool TrackedDeviceAdded(const char*, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver* driver) override {
            devices.push_back(driver);
            return true;
        }
        // Counts the HMD's poses alone: a counter the frame's controller
        // pushes shared with the tracking thread would cost the frame a
        // cache line from the thread's core, which no runtime charges.
        void TrackedDevicePoseUpdated(uint32_t device, const vr::DriverPose_t&, uint32_t) override {
            if (device == 0) hmdPoses.fetch_add(1, std::memory_order_relaxed);
        }
        void VsyncEvent(double) override {}
        void VendorSpecificEvent(uint32_t, vr::EVREventType, const vr::VREvent_Data_t&, double) override {}
        bool IsExiting() override { return false; }
        bool PollNextEvent(vr::VREvent_t*, uint32_t) override { return false; }
        void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t*, uint32_t) override {}
        void TrackedDeviceDisplayTransformUpdated(uint32_t, vr::HmdMatrix34_t, vr::HmdMatrix34_t) override {}
        void RequestRestart(const char*, const char*, const char*, const char*) override {}
        uint32_t GetFrameTimings(vr::Compositor_FrameTiming*, uint32_t) override { return 0; }

        std::vector<vr::ITrackedDeviceServerDriver*> devices;
        std::atomic<uint64_t> hmdPoses{0};
    };

    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        if (std::strcmp(version, kServerDriverHostVersion) == 0) {
            if (error != nullptr) *error = vr::VRInitError_None;
            return static_cast<IVRServerDriverHost005*>(&host);
        }
        return rest.GetGenericInterface(version, error);
    }
    vr::DriverHandle_t GetDriverHandle() override { return 1; }

    Host host;
    NullHost rest;
};

// A server with the HMD and both controllers, all active, over a block that
// holds a head turn, moved hands and pressed buttons.
class RunningDriver {
public:
    // `trackingRate` as the HMD reads it at activation.
    explicit RunningDriver(bool activateHmd = true, int32_t trackingRate = 0) : block(kProviderBlockName) {
        context.rest.settings.trackingRate.store(trackingRate);
        ProviderData& data = *block.Data();
        block.Clear();
        data.deviceFlags = kDeviceLeftController | kDeviceRightController;
        data.ipd = 0.063f;
        data.distortionScale = 1.0f;
        data.distortionZoom = 0.9f;
        data.distortionK0 = 1.0f;
        data.distortionK1 = 0.22f;
        data.distortionAspect = 0.8f;
        ok = server.Init(&context) == vr::VRInitError_None && context.host.devices.size() == 3;
        if (!ok) return;
        for (uint32_t index = 0; index < 3; ++index) {
            if (index != 0 || activateHmd) context.host.devices[index]->Activate(index);
        }
        // After activation, which clears the records.
        data.hmd.euler = {0.0, 30.0, -10.0, 5.0};
        data.right.buttons = 0x8087;
        data.right.axes[2] = 0.5f;
        data.left.head.position[1] = 1.2;
    }
    ~RunningDriver() {
        if (ok) {
            for (vr::ITrackedDeviceServerDriver* device : context.host.devices) device->Deactivate();
        }
        server.Cleanup();
    }

    vr::ITrackedDeviceServerDriver* Hmd() { return context.host.devices[0]; }
    vr::IVRDisplayComponent* Display() {
        return static_cast<vr::IVRDisplayComponent*>(Hmd()->GetComponent(vr::IVRDisplayComponent_Version));
    }

    companion::Block block;
    DeviceHost context;
    Server server;
    bool ok = false;
};

}  // namespace morvane::bench
