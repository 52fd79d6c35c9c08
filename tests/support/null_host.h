/*
 * Answers the driver's interface calls with fixed values and drops what it is sent. The driver
 * asks a NullContext for an interface by version string and gets a pointer to one of the context's
 * own members, so the context must outlive every use of that pointer. Apart from the handle
 * counter in NullDriverInput, these classes keep no state that their calls change. A derived host
 * goes in as a template argument and is then handed out by the same lookup.
 */
#pragma once
// A host whose every interface does nothing, for the benchmarks and the fuzz
// targets: the recording host of the tests keeps every call and would grow
// without bound at their rates. A host that watches a call derives from the
// no-op interface and overrides just that call; NullContext hands the driver
// one object of each interface.
#include <openvr_driver.h>

#include <cstdint>
#include <cstring>

#include "driver/host_interfaces.h"
#include "driver/interface_versions.h"

namespace morvane::testing_support {

class NullServerDriverHost : public IVRServerDriverHost005 {
public:
    // Reports the device as accepted but drops its driver pointer. Nothing here calls Activate, so
    // code that needs an active device has to call it itself.
    bool TrackedDeviceAdded(const char*, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver*) override {
        return true;
    }
    void TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t&, uint32_t) override {}
    void VsyncEvent(double) override {}
    void VendorSpecificEvent(uint32_t, vr::EVREventType, const vr::VREvent_Data_t&, double) override {}
    bool IsExiting() override { return false; }
    // False means an empty queue: a loop that polls until false ends at its first call, with the
    // event left unwritten.
    bool PollNextEvent(vr::VREvent_t*, uint32_t) override { return false; }
    // The pose array stays as the caller passed it, so it must hold valid values before the call
    // if it is read afterwards.
    void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t*, uint32_t) override {}
    void TrackedDeviceDisplayTransformUpdated(uint32_t, vr::HmdMatrix34_t, vr::HmdMatrix34_t) override {}
    void RequestRestart(const char*, const char*, const char*, const char*) override {}
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming*, uint32_t) override { return 0; }
};

// No method writes through its error pointer, so callers see whatever they stored there
// beforehand. With that set to no error, the false, 0 and empty results look like values that were
// really read.
class NullSettings : public IVRSettings002 {
public:
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError) override { return ""; }
    bool Sync(bool, vr::EVRSettingsError*) override { return true; }
    void SetBool(const char*, const char*, bool, vr::EVRSettingsError*) override {}
    void SetInt32(const char*, const char*, int32_t, vr::EVRSettingsError*) override {}
    void SetFloat(const char*, const char*, float, vr::EVRSettingsError*) override {}
    void SetString(const char*, const char*, const char*, vr::EVRSettingsError*) override {}
    bool GetBool(const char*, const char*, vr::EVRSettingsError*) override { return false; }
    int32_t GetInt32(const char*, const char*, vr::EVRSettingsError*) override { return 0; }
    float GetFloat(const char*, const char*, vr::EVRSettingsError*) override { return 0.0f; }
    void GetString(const char*, const char*, char* value, uint32_t length, vr::EVRSettingsError*) override {
        // The terminator makes the result an empty string. A length of 0 has no room even for
        // that, so the buffer is then left alone.
        if (length > 0) {
            value[0] = '\0';
        }
    }
    void RemoveSection(const char*, vr::EVRSettingsError*) override {}
    void RemoveKeyInSection(const char*, const char*, vr::EVRSettingsError*) override {}
};

class NullProperties : public vr::IVRProperties {
public:
    // The batch as a whole succeeds, but the error, tag and size fields of its entries keep what
    // the caller put there.
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyRead_t*, uint32_t) override {
        return vr::TrackedProp_Success;
    }
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyWrite_t*,
                                                 uint32_t) override {
        return vr::TrackedProp_Success;
    }
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return ""; }
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) override {
        // The offset keeps device 0 away from container 0, the invalid handle: device 0 gets 1,
        // device 1 gets 2. The sum is 32 bits wide, so the invalid index 0xFFFFFFFF wraps to 0 and
        // yields the invalid container.
        return index + 1;
    }
};

class NullDriverLog : public vr::IVRDriverLog {
public:
    void Log(const char*) override {}
};

class NullDriverManager final : public vr::IVRDriverManager {
public:
    uint32_t GetDriverCount() const override { return 0; }
    // A length of 0 with the buffer unwritten, not even terminated, so it must not be read as a
    // string.
    uint32_t GetDriverName(vr::DriverId_t, char*, uint32_t) override { return 0; }
    vr::DriverHandle_t GetDriverHandle(const char*) override { return 0; }
    bool IsEnabled(vr::DriverId_t) const override { return true; }
};

class NullResources final : public vr::IVRResources {
public:
    uint32_t LoadSharedResource(const char*, char*, uint32_t) override { return 0; }
    uint32_t GetResourceFullPath(const char*, const char*, char*, uint32_t) override { return 0; }
};

// Every component gets the next handle; a host that keeps some kind of
// component overrides Create.
class NullDriverInput : public vr::IVRDriverInput {
public:
    // Container and path are ignored, so creating the same path twice gives two different handles.
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t, const char*,
                                             vr::VRInputComponentHandle_t* handle) override {
        return Create(handle, false);
    }
    // Updates accept any handle, including one that Create never gave out.
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t, bool, double) override {
        return vr::VRInputError_None;
    }
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t, const char*,
                                            vr::VRInputComponentHandle_t* handle, vr::EVRScalarType,
                                            vr::EVRScalarUnits) override {
        return Create(handle, false);
    }
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t, float, double) override {
        return vr::VRInputError_None;
    }
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t, const char*,
                                            vr::VRInputComponentHandle_t* handle) override {
        return Create(handle, true);
    }
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t, const char*, const char*, const char*,
                                              vr::EVRSkeletalTrackingLevel, const vr::VRBoneTransform_t*, uint32_t,
                                              vr::VRInputComponentHandle_t* handle) override {
        return Create(handle, false);
    }
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t, vr::EVRSkeletalMotionRange,
                                              const vr::VRBoneTransform_t*, uint32_t) override {
        return vr::VRInputError_None;
    }

protected:
    // The flag is true just for haptic components, so an override can pick out the handle that
    // haptic events must name. The counter is private, so an override calls this version to get a
    // handle and then keeps it. The pointer must not be null.
    virtual vr::EVRInputError Create(vr::VRInputComponentHandle_t* handle, bool /*haptic*/) {
        *handle = ++next;
        return vr::VRInputError_None;
    }

private:
    // Incremented before use: the first handle is 0x10001, the second 0x10002. Each object starts
    // over, so handles are unique only within one NullDriverInput, and the plain counter needs
    // creations to come from one thread at a time.
    vr::VRInputComponentHandle_t next = 0x10000;
};

// The driver's context: each interface it asks for, at the version it speaks,
// from the members; any other version is not found.
template <class ServerDriverHost, class Settings = NullSettings, class Properties = NullProperties,
          class DriverLog = NullDriverLog, class DriverInput = NullDriverInput>
class NullContext : public vr::IVRDriverContext {
public:
    explicit NullContext(vr::DriverHandle_t handle = 1) : driverHandle(handle) {}

    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        void* found = nullptr;
        // The match is exact and case-sensitive, and the version must not be null.
        if (std::strcmp(version, kServerDriverHostVersion) == 0) {
            // The cast comes before the conversion to void* because the driver turns the pointer
            // back into this interface type. A host with several bases may hold the interface at
            // another address than its own start.
            found = static_cast<IVRServerDriverHost005*>(&serverDriverHost);
        } else if (std::strcmp(version, kSettingsVersion) == 0) {
            found = static_cast<IVRSettings002*>(&settings);
        } else if (std::strcmp(version, kPropertiesVersion) == 0) {
            found = static_cast<vr::IVRProperties*>(&properties);
        } else if (std::strcmp(version, kDriverLogVersion) == 0) {
            found = static_cast<vr::IVRDriverLog*>(&driverLog);
        } else if (std::strcmp(version, kDriverManagerVersion) == 0) {
            found = static_cast<vr::IVRDriverManager*>(&driverManager);
        } else if (std::strcmp(version, kResourcesVersion) == 0) {
            found = static_cast<vr::IVRResources*>(&resources);
        } else if (std::strcmp(version, kDriverInputVersion) == 0) {
            found = static_cast<vr::IVRDriverInput*>(&driverInput);
        }
        // The error pointer is optional; an unknown version still shows as a null result.
        if (error != nullptr) {
            *error = found != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
        }
        return found;
    }
    vr::DriverHandle_t GetDriverHandle() override { return driverHandle; }

    // The members are public so that a test can reach the state of its own host directly.
    ServerDriverHost serverDriverHost;
    Settings settings;
    Properties properties;
    DriverLog driverLog;
    NullDriverManager driverManager;
    NullResources resources;
    DriverInput driverInput;

private:
    vr::DriverHandle_t driverHandle;
};

}  // namespace morvane::testing_support
