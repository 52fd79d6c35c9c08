#pragma once
// A host for benchmarks: every interface the driver asks for, each call doing
// nothing but counting pushed poses. The recording host of the tests would
// keep every call and grow without bound at benchmark rates.
#include <openvr_driver.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "driver/host_interfaces.h"

namespace morvane::bench {

class NullServerDriverHost final : public IVRServerDriverHost005 {
public:
    bool TrackedDeviceAdded(const char*, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver*) override {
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

    std::atomic<uint64_t> poses{0};
};

class NullSettings final : public IVRSettings002 {
public:
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError) override { return ""; }
    bool Sync(bool, vr::EVRSettingsError*) override { return true; }
    void SetBool(const char*, const char*, bool, vr::EVRSettingsError*) override {}
    void SetInt32(const char*, const char*, int32_t, vr::EVRSettingsError*) override {}
    void SetFloat(const char*, const char*, float, vr::EVRSettingsError*) override {}
    void SetString(const char*, const char*, const char*, vr::EVRSettingsError*) override {}
    bool GetBool(const char*, const char*, vr::EVRSettingsError*) override { return false; }
    // trackingRate as the benchmark sets it (0: the unpaced loop).
    int32_t GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) override {
        if (error != nullptr) *error = vr::VRSettingsError_None;
        if (std::strcmp(section, "driver_morvane") == 0 && std::strcmp(key, "trackingRate") == 0) {
            return trackingRate.load();
        }
        return 0;
    }
    float GetFloat(const char*, const char*, vr::EVRSettingsError*) override { return 0.0f; }
    void GetString(const char*, const char*, char* value, uint32_t length, vr::EVRSettingsError*) override {
        if (length > 0) value[0] = '\0';
    }
    void RemoveSection(const char*, vr::EVRSettingsError*) override {}
    void RemoveKeyInSection(const char*, const char*, vr::EVRSettingsError*) override {}

    std::atomic<int32_t> trackingRate{0};
};

class NullProperties final : public vr::IVRProperties {
public:
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyRead_t*, uint32_t) override {
        return vr::TrackedProp_Success;
    }
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyWrite_t*,
                                                 uint32_t) override {
        return vr::TrackedProp_Success;
    }
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return ""; }
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) override {
        return index + 1;
    }
};

class NullDriverLog final : public vr::IVRDriverLog {
public:
    void Log(const char*) override {}
};

class NullDriverManager final : public vr::IVRDriverManager {
public:
    uint32_t GetDriverCount() const override { return 0; }
    uint32_t GetDriverName(vr::DriverId_t, char*, uint32_t) override { return 0; }
    vr::DriverHandle_t GetDriverHandle(const char*) override { return 0; }
    bool IsEnabled(vr::DriverId_t) const override { return true; }
};

class NullResources final : public vr::IVRResources {
public:
    uint32_t LoadSharedResource(const char*, char*, uint32_t) override { return 0; }
    uint32_t GetResourceFullPath(const char*, const char*, char*, uint32_t) override { return 0; }
};

class NullDriverInput final : public vr::IVRDriverInput {
public:
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t, const char*,
                                             vr::VRInputComponentHandle_t* handle) override {
        return Create(handle);
    }
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t, bool, double) override {
        return vr::VRInputError_None;
    }
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t, const char*,
                                            vr::VRInputComponentHandle_t* handle, vr::EVRScalarType,
                                            vr::EVRScalarUnits) override {
        return Create(handle);
    }
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t, float, double) override {
        return vr::VRInputError_None;
    }
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t, const char*,
                                            vr::VRInputComponentHandle_t* handle) override {
        return Create(handle);
    }
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t, const char*, const char*, const char*,
                                              vr::EVRSkeletalTrackingLevel, const vr::VRBoneTransform_t*, uint32_t,
                                              vr::VRInputComponentHandle_t* handle) override {
        return Create(handle);
    }
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t, vr::EVRSkeletalMotionRange,
                                              const vr::VRBoneTransform_t*, uint32_t) override {
        return vr::VRInputError_None;
    }

private:
    vr::EVRInputError Create(vr::VRInputComponentHandle_t* handle) {
        *handle = ++next;
        return vr::VRInputError_None;
    }
    vr::VRInputComponentHandle_t next = 0x10000;
};

class NullHost final : public vr::IVRDriverContext {
public:
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        void* found = nullptr;
        if (std::strcmp(version, kServerDriverHostVersion) == 0) {
            found = static_cast<IVRServerDriverHost005*>(&serverDriverHost);
        } else if (std::strcmp(version, kSettingsVersion) == 0) {
            found = static_cast<IVRSettings002*>(&settings);
        } else if (std::strcmp(version, vr::IVRProperties_Version) == 0) {
            found = static_cast<vr::IVRProperties*>(&properties);
        } else if (std::strcmp(version, vr::IVRDriverLog_Version) == 0) {
            found = static_cast<vr::IVRDriverLog*>(&driverLog);
        } else if (std::strcmp(version, vr::IVRDriverManager_Version) == 0) {
            found = static_cast<vr::IVRDriverManager*>(&driverManager);
        } else if (std::strcmp(version, vr::IVRResources_Version) == 0) {
            found = static_cast<vr::IVRResources*>(&resources);
        } else if (std::strcmp(version, vr::IVRDriverInput_Version) == 0) {
            found = static_cast<vr::IVRDriverInput*>(&driverInput);
        }
        if (error != nullptr) {
            *error = found != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
        }
        return found;
    }
    vr::DriverHandle_t GetDriverHandle() override { return 1; }

    NullServerDriverHost serverDriverHost;
    NullSettings settings;
    NullProperties properties;
    NullDriverLog driverLog;
    NullDriverManager driverManager;
    NullResources resources;
    NullDriverInput driverInput;
};

}  // namespace morvane::bench
