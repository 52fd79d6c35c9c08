// The driver as the runtime drives it, over the real shared object (run it
// through tools/isolated.sh): the tracking thread's pose rate, a frame, and
// the calls runtime threads make beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/null_host.h"
#include "provider/provider_data.h"
#include "provider/provider_link.h"
#include "server/server.h"
#include "tools/companion/companion.h"

namespace morvane::bench {
namespace {

// A registering host that keeps the devices, so the benchmark can call them.
class DeviceHost final : public vr::IVRDriverContext {
public:
    class Host final : public IVRServerDriverHost005 {
    public:
        bool TrackedDeviceAdded(const char*, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver* driver) override {
            devices.push_back(driver);
            return true;
        }
        void TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t&, uint32_t) override {
            poses.fetch_add(1, std::memory_order_relaxed);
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
        std::atomic<uint64_t> poses{0};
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
    explicit RunningDriver(bool activateHmd = true) : block(kProviderBlockName) {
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

// One iteration of the tracking thread: build, push, yield. Reported as the
// time between two pushed poses.
void BM_TrackingThreadIteration(benchmark::State& state) {
    RunningDriver driver;
    if (!driver.ok) return state.SkipWithError("no driver");
    uint64_t poses = 0;
    for (auto _ : state) {
        const uint64_t before = driver.context.host.poses.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        poses += driver.context.host.poses.load() - before;
    }
    state.counters["ns_per_pose"] =
        benchmark::Counter(static_cast<double>(poses), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrackingThreadIteration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunFrame(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    for (auto _ : state) {
        driver.server.RunFrame();
    }
}
BENCHMARK(BM_RunFrame)->ArgName("hmd_active")->Arg(1)->Arg(0);

// GetPose and ComputeDistortion from a runtime thread, beside the tracking
// thread (hmd_active:1) or alone.
void BM_RuntimeThreadHmdGetPose(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.Hmd()->GetPose());
    }
}
BENCHMARK(BM_RuntimeThreadHmdGetPose)->ArgName("hmd_active")->Arg(1)->Arg(0);

void BM_RuntimeThreadComputeDistortion(benchmark::State& state) {
    RunningDriver driver(state.range(0) != 0);
    if (!driver.ok) return state.SkipWithError("no driver");
    vr::IVRDisplayComponent* display = driver.Display();
    float u = 0.3f;
    float v = 0.7f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(display->ComputeDistortion(vr::Eye_Left, u, v));
    }
}
BENCHMARK(BM_RuntimeThreadComputeDistortion)->ArgName("hmd_active")->Arg(1)->Arg(0);

// One read of the whole object into the snapshot: what a frame pays, and
// what the tracking thread pays once per kSnapshotMaxAge.
void BM_BlockRead(benchmark::State& state) {
    companion::Block block(kProviderBlockName);
    ProviderLink link;
    link.Open(kProviderBlockName, kProviderBlockSize);
    for (auto _ : state) {
        link.Refresh();
    }
}
BENCHMARK(BM_BlockRead);

}  // namespace
}  // namespace morvane::bench
