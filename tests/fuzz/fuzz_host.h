#pragma once
// The host of the fuzz targets: every interface the driver asks for, keeping
// only what the targets need (the registered devices, the haptic components,
// the event queue) and checking what the driver hands over. The recording
// host of the tests would spend most of each input storing calls.
#include <openvr_driver.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "driver/host_interfaces.h"

namespace morvane::fuzz {

[[noreturn]] inline void HostCheckFailed(const char* what) {
    std::fprintf(stderr, "host check failed: %s\n", what);
    std::abort();
}

class FuzzServerDriverHost final : public IVRServerDriverHost005 {
public:
    bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass,
                            vr::ITrackedDeviceServerDriver* driver) override {
        if (serial == nullptr || driver == nullptr || std::strlen(serial) > 256) {
            HostCheckFailed("TrackedDeviceAdded arguments");
        }
        std::lock_guard<std::mutex> lock(mutex);
        devices.push_back(driver);
        return true;
    }
    void TrackedDevicePoseUpdated(uint32_t index, const vr::DriverPose_t& pose, uint32_t size) override {
        if (size != sizeof(vr::DriverPose_t) || index == vr::k_unTrackedDeviceIndexInvalid) {
            HostCheckFailed("TrackedDevicePoseUpdated index or size");
        }
        sink = pose.vecPosition[0];  // the whole pose must be readable
    }
    void VsyncEvent(double) override {}
    void VendorSpecificEvent(uint32_t, vr::EVREventType, const vr::VREvent_Data_t&, double) override {}
    bool IsExiting() override { return false; }
    bool PollNextEvent(vr::VREvent_t* event, uint32_t size) override {
        if (size != sizeof(vr::VREvent_t)) {
            HostCheckFailed("PollNextEvent size");
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (events.empty()) {
            return false;
        }
        *event = events.front();
        events.pop_front();
        return true;
    }
    void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t*, uint32_t) override {}
    void TrackedDeviceDisplayTransformUpdated(uint32_t, vr::HmdMatrix34_t, vr::HmdMatrix34_t) override {}
    void RequestRestart(const char*, const char*, const char*, const char*) override {}
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming*, uint32_t) override { return 0; }

    std::vector<vr::ITrackedDeviceServerDriver*> Devices() {
        std::lock_guard<std::mutex> lock(mutex);
        return devices;
    }
    void Queue(const vr::VREvent_t& event) {
        std::lock_guard<std::mutex> lock(mutex);
        if (events.size() < 64) {
            events.push_back(event);
        }
    }

private:
    std::mutex mutex;
    std::vector<vr::ITrackedDeviceServerDriver*> devices;
    std::deque<vr::VREvent_t> events;
    volatile double sink = 0.0;
};

class FuzzSettings final : public IVRSettings002 {
public:
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError) override { return ""; }
    bool Sync(bool, vr::EVRSettingsError*) override { return true; }
    void SetBool(const char*, const char*, bool, vr::EVRSettingsError*) override {}
    void SetInt32(const char*, const char*, int32_t, vr::EVRSettingsError*) override {}
    void SetFloat(const char* section, const char* key, float, vr::EVRSettingsError*) override {
        if (section == nullptr || key == nullptr) {
            HostCheckFailed("SetFloat names");
        }
    }
    void SetString(const char*, const char*, const char*, vr::EVRSettingsError*) override {}
    bool GetBool(const char*, const char*, vr::EVRSettingsError*) override { return false; }
    int32_t GetInt32(const char*, const char*, vr::EVRSettingsError*) override { return 0; }
    float GetFloat(const char*, const char*, vr::EVRSettingsError*) override { return 0.0f; }
    void GetString(const char*, const char*, char* value, uint32_t length, vr::EVRSettingsError*) override {
        if (length > 0) {
            value[0] = '\0';
        }
    }
    void RemoveSection(const char*, vr::EVRSettingsError*) override {}
    void RemoveKeyInSection(const char*, const char*, vr::EVRSettingsError*) override {}
};

class FuzzProperties final : public vr::IVRProperties {
public:
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyRead_t*, uint32_t) override {
        return vr::TrackedProp_Success;
    }
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyWrite_t* batch,
                                                 uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            // Every byte the driver says it passes must be there.
            unsigned char copy[1024];
            if (batch[i].unBufferSize > sizeof copy || (batch[i].unBufferSize > 0 && batch[i].pvBuffer == nullptr)) {
                HostCheckFailed("WritePropertyBatch buffer");
            }
            std::memcpy(copy, batch[i].pvBuffer, batch[i].unBufferSize);
        }
        return vr::TrackedProp_Success;
    }
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return ""; }
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) override {
        return index == vr::k_unTrackedDeviceIndexInvalid ? vr::k_ulInvalidPropertyContainer : index + 0x1000;
    }
};

class FuzzDriverLog final : public vr::IVRDriverLog {
public:
    void Log(const char* line) override {
        const std::size_t length = std::strlen(line);
        if (length == 0 || length > 1023 || line[length - 1] != '\n') {
            HostCheckFailed("log line not one line of at most 1023 characters");
        }
    }
};

class FuzzDriverManager final : public vr::IVRDriverManager {
public:
    uint32_t GetDriverCount() const override { return 0; }
    uint32_t GetDriverName(vr::DriverId_t, char*, uint32_t) override { return 0; }
    vr::DriverHandle_t GetDriverHandle(const char*) override { return 0; }
    bool IsEnabled(vr::DriverId_t) const override { return true; }
};

class FuzzResources final : public vr::IVRResources {
public:
    uint32_t LoadSharedResource(const char*, char*, uint32_t) override { return 0; }
    uint32_t GetResourceFullPath(const char*, const char*, char*, uint32_t) override { return 0; }
};

class FuzzDriverInput final : public vr::IVRDriverInput {
public:
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t, const char*,
                                             vr::VRInputComponentHandle_t* handle) override {
        return Create(handle, false);
    }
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

    std::vector<vr::VRInputComponentHandle_t> Haptics() {
        std::lock_guard<std::mutex> lock(mutex);
        return haptics;
    }

private:
    vr::EVRInputError Create(vr::VRInputComponentHandle_t* handle, bool haptic) {
        std::lock_guard<std::mutex> lock(mutex);
        *handle = ++next;
        if (haptic) {
            haptics.push_back(*handle);
        }
        return vr::VRInputError_None;
    }
    std::mutex mutex;
    vr::VRInputComponentHandle_t next = 0x10000;
    std::vector<vr::VRInputComponentHandle_t> haptics;
};

class FuzzHost final : public vr::IVRDriverContext {
public:
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        void* found = nullptr;
        if (std::strcmp(version, kServerDriverHostVersion) == 0) {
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
        if (error != nullptr) {
            *error = found != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
        }
        return found;
    }
    vr::DriverHandle_t GetDriverHandle() override { return 0x0D00; }

    FuzzServerDriverHost serverDriverHost;
    FuzzSettings settings;
    FuzzProperties properties;
    FuzzDriverLog driverLog;
    FuzzDriverManager driverManager;
    FuzzResources resources;
    FuzzDriverInput driverInput;
};

}  // namespace morvane::fuzz
