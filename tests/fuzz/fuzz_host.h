#pragma once
// The host of the fuzz targets: every interface the driver asks for, keeping
// only what the targets need (the registered devices, the haptic components,
// the event queue) and checking what the driver hands over. The recording
// host of the tests would spend most of each input storing calls.
#include <openvr_driver.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "tests/support/null_host.h"
#include "tests/support/sound_values.h"

namespace morvane::fuzz {

[[noreturn]] inline void HostCheckFailed(const char* what) {
    std::fprintf(stderr, "host check failed: %s\n", what);
    std::abort();
}

// Nothing the driver hands the runtime may be a number that is not finite.
inline void CheckFinite(double value, const char* what) {
    if (!std::isfinite(value)) {
        HostCheckFailed(what);
    }
}

// A pose the runtime can use, whatever the block held: every number finite,
// valid and running or telling that tracking is lost.
inline void CheckPose(const vr::DriverPose_t& pose) {
    if (const char* fault = testing_support::PoseFault(pose)) {
        HostCheckFailed(fault);
    }
}

class FuzzServerDriverHost final : public testing_support::NullServerDriverHost {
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
        CheckPose(pose);
        // The velocity estimate is on: whatever the samples, its fields are
        // finite, within its limits (a little over for rounding), and the
        // pose's time is never ahead of the push nor older than the longest
        // stall (50 ms).
        double angular = 0.0;
        double linear = 0.0;
        for (int k = 0; k < 3; ++k) {
            angular += pose.vecAngularVelocity[k] * pose.vecAngularVelocity[k];
            linear += pose.vecVelocity[k] * pose.vecVelocity[k];
        }
        if (!(angular <= 40.0 * 40.0 * 1.000001) || !(linear <= 30.0 * 30.0 * 1.000001) ||
            !(pose.poseTimeOffset <= 0.0 && pose.poseTimeOffset >= -0.05)) {
            HostCheckFailed("velocity estimate out of its limits or not finite");
        }
    }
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
};

class FuzzSettings final : public testing_support::NullSettings {
public:
    // The velocity estimate on, so that every sample the bytes give goes
    // through it.
    bool GetBool(const char* section, const char* key, vr::EVRSettingsError* error) override {
        if (error != nullptr) {
            *error = vr::VRSettingsError_None;
        }
        return section != nullptr && key != nullptr && std::strcmp(section, "driver_morvane") == 0 &&
               std::strcmp(key, "estimateVelocity") == 0;
    }
    void SetFloat(const char* section, const char* key, float value, vr::EVRSettingsError*) override {
        if (section == nullptr || key == nullptr) {
            HostCheckFailed("SetFloat names");
        }
        CheckFinite(value, "SetFloat value not finite");
    }
};

class FuzzProperties final : public testing_support::NullProperties {
public:
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyWrite_t* batch,
                                                 uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            // Every byte the driver says it passes must be there.
            unsigned char copy[1024];
            if (batch[i].unBufferSize > sizeof copy || (batch[i].unBufferSize > 0 && batch[i].pvBuffer == nullptr)) {
                HostCheckFailed("WritePropertyBatch buffer");
            }
            std::memcpy(copy, batch[i].pvBuffer, batch[i].unBufferSize);
            if (batch[i].unTag == vr::k_unFloatPropertyTag && batch[i].unBufferSize == sizeof(float)) {
                float value = 0.0f;
                std::memcpy(&value, copy, sizeof value);
                CheckFinite(value, "float property not finite");
            } else if (batch[i].unTag == vr::k_unDoublePropertyTag && batch[i].unBufferSize == sizeof(double)) {
                double value = 0.0;
                std::memcpy(&value, copy, sizeof value);
                CheckFinite(value, "double property not finite");
            }
        }
        return vr::TrackedProp_Success;
    }
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) override {
        return index == vr::k_unTrackedDeviceIndexInvalid ? vr::k_ulInvalidPropertyContainer : index + 0x1000;
    }
};

class FuzzDriverLog final : public testing_support::NullDriverLog {
public:
    void Log(const char* line) override {
        const std::size_t length = std::strlen(line);
        if (length == 0 || length > 1023 || line[length - 1] != '\n') {
            HostCheckFailed("log line not one line of at most 1023 characters");
        }
    }
};

class FuzzDriverInput final : public testing_support::NullDriverInput {
public:
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t, float value, double timeOffset) override {
        CheckFinite(value, "scalar input not finite");
        CheckFinite(timeOffset, "scalar input's time offset not finite");
        return vr::VRInputError_None;
    }
    std::vector<vr::VRInputComponentHandle_t> Haptics() {
        std::lock_guard<std::mutex> lock(mutex);
        return haptics;
    }

private:
    vr::EVRInputError Create(vr::VRInputComponentHandle_t* handle, bool haptic) override {
        std::lock_guard<std::mutex> lock(mutex);
        const vr::EVRInputError result = NullDriverInput::Create(handle, haptic);
        if (haptic) {
            haptics.push_back(*handle);
        }
        return result;
    }
    std::mutex mutex;
    std::vector<vr::VRInputComponentHandle_t> haptics;
};

class FuzzHost final : public testing_support::NullContext<FuzzServerDriverHost, FuzzSettings, FuzzProperties,
                                                           FuzzDriverLog, FuzzDriverInput> {
public:
    FuzzHost() : NullContext(0x0D00) {}
};

}  // namespace morvane::fuzz
