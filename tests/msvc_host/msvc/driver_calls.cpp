// Every call the runtime makes into the driver, compiled for the MSVC ABI:
// the library is loaded and let go with kernel32, and each slot is called
// through the object the driver handed out, as MSVC-compiled code calls it.
#include <openvr_driver.h>

#include <stdint.h>
#include <new>

#include "tests/msvc_host/msvc/host_context.h"
#include "tests/msvc_host/seam.h"

// kernel32, declared here: this half has no Windows SDK headers.
extern "C" __declspec(dllimport) void* LoadLibraryA(const char* fileName);
extern "C" __declspec(dllimport) void* GetProcAddress(void* module, const char* procName);
extern "C" __declspec(dllimport) int FreeLibrary(void* module);
extern "C" __declspec(dllimport) unsigned long GetLastError();

namespace morvane::msvc_host {
namespace {

using Factory = void* (*)(const char* interfaceName, int* returnCode);

// The class-returning slots: last of ITrackedDeviceServerDriver_005 and of
// IVRDisplayComponent_002.
constexpr int kGetPoseSlot = 5;
constexpr int kComputeDistortionSlot = 6;

void* library = nullptr;
Factory factory = nullptr;

vr::IServerTrackedDeviceProvider* Provider(void* provider) {
    return static_cast<vr::IServerTrackedDeviceProvider*>(provider);
}
vr::ITrackedDeviceServerDriver* Device(void* device) { return static_cast<vr::ITrackedDeviceServerDriver*>(device); }
vr::IVRDisplayComponent* Display(void* display) { return static_cast<vr::IVRDisplayComponent*>(display); }

}  // namespace

extern "C" uint32_t MsvcLoadDriver(const char* path) {
    if (library != nullptr) {
        return 0;
    }
    void* loaded = LoadLibraryA(path);
    if (loaded == nullptr) {
        return static_cast<uint32_t>(GetLastError());
    }
    void* entry = GetProcAddress(loaded, "HmdDriverFactory");
    if (entry == nullptr) {
        const auto error = static_cast<uint32_t>(GetLastError());
        FreeLibrary(loaded);
        return error;
    }
    library = loaded;
    factory = reinterpret_cast<Factory>(entry);
    return 0;
}

extern "C" bool MsvcUnloadDriver() {
    if (library == nullptr) {
        return false;
    }
    const bool freed = FreeLibrary(library) != 0;
    library = nullptr;
    factory = nullptr;
    return freed;
}

extern "C" void* MsvcFactory(const char* interfaceName, int* returnCode) {
    return factory != nullptr ? factory(interfaceName, returnCode) : nullptr;
}

// ---- IServerTrackedDeviceProvider_004 ----

extern "C" vr::EVRInitError MsvcProviderInit(void* provider) { return Provider(provider)->Init(Context()); }
extern "C" void MsvcProviderCleanup(void* provider) { Provider(provider)->Cleanup(); }
extern "C" const char* const* MsvcProviderGetInterfaceVersions(void* provider) {
    return Provider(provider)->GetInterfaceVersions();
}
extern "C" void MsvcProviderRunFrame(void* provider) { Provider(provider)->RunFrame(); }
extern "C" bool MsvcProviderShouldBlockStandbyMode(void* provider) {
    return Provider(provider)->ShouldBlockStandbyMode();
}
extern "C" void MsvcProviderEnterStandby(void* provider) { Provider(provider)->EnterStandby(); }
extern "C" void MsvcProviderLeaveStandby(void* provider) { Provider(provider)->LeaveStandby(); }

// ---- ITrackedDeviceServerDriver_005 ----

extern "C" vr::EVRInitError MsvcDeviceActivate(void* device, uint32_t index) { return Device(device)->Activate(index); }
extern "C" void MsvcDeviceDeactivate(void* device) { Device(device)->Deactivate(); }
extern "C" void MsvcDeviceEnterStandby(void* device) { Device(device)->EnterStandby(); }
extern "C" void* MsvcDeviceGetComponent(void* device, const char* nameAndVersion) {
    return Device(device)->GetComponent(nameAndVersion);
}
extern "C" void MsvcDeviceDebugRequest(void* device, const char* request, char* response, uint32_t responseSize) {
    Device(device)->DebugRequest(request, response, responseSize);
}

// A class result comes back through a buffer the caller passes after `this`,
// and the slot returns that buffer's address (MSVC's x64 convention). The
// result is built in the caller's buffer, so that buffer is what the slot is
// handed. A second call through the slot's own type shows the address it
// returns, which a by-value call hides.
extern "C" bool MsvcDeviceGetPose(void* device, vr::DriverPose_t* pose) {
    ::new (static_cast<void*>(pose)) vr::DriverPose_t(Device(device)->GetPose());
    using Slot = vr::DriverPose_t* (*)(void* self, vr::DriverPose_t* result);
    void* const* table = *static_cast<void* const* const*>(device);
    vr::DriverPose_t second = *pose;
    return reinterpret_cast<Slot>(table[kGetPoseSlot])(device, &second) == &second;
}

// ---- IVRDisplayComponent_002 ----

extern "C" void MsvcDisplayGetWindowBounds(void* display, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height) {
    Display(display)->GetWindowBounds(x, y, width, height);
}
extern "C" bool MsvcDisplayIsDisplayOnDesktop(void* display) { return Display(display)->IsDisplayOnDesktop(); }
extern "C" bool MsvcDisplayIsDisplayRealDisplay(void* display) { return Display(display)->IsDisplayRealDisplay(); }
extern "C" void MsvcDisplayGetRecommendedRenderTargetSize(void* display, uint32_t* width, uint32_t* height) {
    Display(display)->GetRecommendedRenderTargetSize(width, height);
}
extern "C" void MsvcDisplayGetEyeOutputViewport(void* display, vr::EVREye eye, uint32_t* x, uint32_t* y,
                                                uint32_t* width, uint32_t* height) {
    Display(display)->GetEyeOutputViewport(eye, x, y, width, height);
}
extern "C" void MsvcDisplayGetProjectionRaw(void* display, vr::EVREye eye, float* left, float* right, float* top,
                                            float* bottom) {
    Display(display)->GetProjectionRaw(eye, left, right, top, bottom);
}
extern "C" bool MsvcDisplayComputeDistortion(void* display, vr::EVREye eye, float u, float v,
                                             vr::DistortionCoordinates_t* coordinates) {
    ::new (static_cast<void*>(coordinates)) vr::DistortionCoordinates_t(Display(display)->ComputeDistortion(eye, u, v));
    using Slot = vr::DistortionCoordinates_t* (*)(void* self, vr::DistortionCoordinates_t* result, vr::EVREye eye,
                                                  float u, float v);
    void* const* table = *static_cast<void* const* const*>(display);
    vr::DistortionCoordinates_t second = *coordinates;
    return reinterpret_cast<Slot>(table[kComputeDistortionSlot])(display, &second, eye, u, v) == &second;
}

}  // namespace morvane::msvc_host
