#pragma once
// A recording stand-in for the runtime's side of the driver context: every
// host interface at the version the driver speaks, each call recorded.
//
// The fakes are declared at namespace scope with external linkage: with no
// implementation visible, g++ -O2 may turn calls through an interface of an
// anonymous namespace into pure-virtual traps.
#include <openvr_driver.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "driver/host_interfaces.h"
#include "tools/runtime/records.h"

namespace morvane::standin {

class FakeHost;

class FakeServerDriverHost final : public morvane::IVRServerDriverHost005 {
public:
    explicit FakeServerDriverHost(FakeHost& owner) : host(owner) {}

    // Records the registration and accepts it.
    bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass,
                            vr::ITrackedDeviceServerDriver* pDriver) override;
    void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const vr::DriverPose_t& newPose,
                                  uint32_t unPoseStructSize) override;
    void VsyncEvent(double vsyncTimeOffsetSeconds) override;
    void VendorSpecificEvent(uint32_t unWhichDevice, vr::EVREventType eventType, const vr::VREvent_Data_t& eventData,
                             double eventTimeOffset) override;
    bool IsExiting() override;
    // Hands out the queued events in order; refuses a size other than
    // sizeof(vr::VREvent_t) and records it.
    bool PollNextEvent(vr::VREvent_t* pEvent, uint32_t uncbVREvent) override;
    void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow, vr::TrackedDevicePose_t* pTrackedDevicePoseArray,
                                  uint32_t unTrackedDevicePoseArrayCount) override;
    void TrackedDeviceDisplayTransformUpdated(uint32_t unWhichDevice, vr::HmdMatrix34_t eyeToHeadLeft,
                                              vr::HmdMatrix34_t eyeToHeadRight) override;
    void RequestRestart(const char* pchLocalizedReason, const char* pchExecutableToStart, const char* pchArguments,
                        const char* pchWorkingDirectory) override;
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming* pTiming, uint32_t nFrames) override;

private:
    FakeHost& host;
};

class FakeSettings final : public morvane::IVRSettings002 {
public:
    explicit FakeSettings(FakeHost& owner) : host(owner) {}

    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError eError) override;
    bool Sync(bool bForce, vr::EVRSettingsError* peError) override;
    void SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                 vr::EVRSettingsError* peError) override;
    void SetInt32(const char* pchSection, const char* pchSettingsKey, int32_t nValue,
                  vr::EVRSettingsError* peError) override;
    void SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                  vr::EVRSettingsError* peError) override;
    void SetString(const char* pchSection, const char* pchSettingsKey, const char* pchValue,
                   vr::EVRSettingsError* peError) override;
    // Reads answer as for a setting that was never set, but GetBool and
    // GetInt32 give what FakeHost::AnswerBool and AnswerInt32 chose for
    // their section and key.
    bool GetBool(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;
    int32_t GetInt32(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;
    float GetFloat(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;
    void GetString(const char* pchSection, const char* pchSettingsKey, char* pchValue, uint32_t unValueLen,
                   vr::EVRSettingsError* peError) override;
    void RemoveSection(const char* pchSection, vr::EVRSettingsError* peError) override;
    void RemoveKeyInSection(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;

private:
    void Write(const char* section, const char* key, SettingValue value, vr::EVRSettingsError* peError);

    FakeHost& host;
};

class FakeProperties final : public vr::IVRProperties {
public:
    explicit FakeProperties(FakeHost& owner) : host(owner) {}

    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                vr::PropertyRead_t* pBatch, uint32_t unBatchEntryCount) override;
    // Records every entry and marks it stored.
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                 vr::PropertyWrite_t* pBatch, uint32_t unBatchEntryCount) override;
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError error) override;
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice) override;

private:
    FakeHost& host;
};

class FakeDriverLog final : public vr::IVRDriverLog {
public:
    explicit FakeDriverLog(FakeHost& owner) : host(owner) {}

    void Log(const char* pchLogMessage) override;

private:
    FakeHost& host;
};

class FakeDriverManager final : public vr::IVRDriverManager {
public:
    explicit FakeDriverManager(FakeHost& owner) : host(owner) {}

    uint32_t GetDriverCount() const override;
    uint32_t GetDriverName(vr::DriverId_t nDriver, char* pchValue, uint32_t unBufferSize) override;
    vr::DriverHandle_t GetDriverHandle(const char* pchDriverName) override;
    bool IsEnabled(vr::DriverId_t nDriver) const override;

private:
    FakeHost& host;
};

class FakeResources final : public vr::IVRResources {
public:
    explicit FakeResources(FakeHost& owner) : host(owner) {}

    uint32_t LoadSharedResource(const char* pchResourceName, char* pchBuffer, uint32_t unBufferLen) override;
    uint32_t GetResourceFullPath(const char* pchResourceName, const char* pchResourceTypeDirectory, char* pchPathBuffer,
                                 uint32_t unBufferLen) override;

private:
    FakeHost& host;
};

class FakeDriverInput final : public vr::IVRDriverInput {
public:
    explicit FakeDriverInput(FakeHost& owner) : host(owner) {}

    // Creation hands out increasing non-zero handles.
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                             vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue,
                                             double fTimeOffset) override;
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                            vr::VRInputComponentHandle_t* pHandle, vr::EVRScalarType eType,
                                            vr::EVRScalarUnits eUnits) override;
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t ulComponent, float fNewValue,
                                            double fTimeOffset) override;
    // Fails with the chosen error, handle 0, when FakeHost::FailHapticCreation asked for it.
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                            vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                              const char* pchSkeletonPath, const char* pchBasePosePath,
                                              vr::EVRSkeletalTrackingLevel eSkeletalTrackingLevel,
                                              const vr::VRBoneTransform_t* pGripLimitTransforms,
                                              uint32_t unGripLimitTransformCount,
                                              vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t ulComponent,
                                              vr::EVRSkeletalMotionRange eMotionRange,
                                              const vr::VRBoneTransform_t* pTransforms,
                                              uint32_t unTransformCount) override;

private:
    vr::EVRInputError Create(vr::PropertyContainerHandle_t container, const char* path, ComponentKind kind,
                             vr::EVRScalarType scalarType, vr::EVRScalarUnits units,
                             vr::VRInputComponentHandle_t* pHandle);

    FakeHost& host;
};

// Events for the queue. Every byte not named is zero.
vr::VREvent_t MakeEvent(vr::EVREventType type, uint32_t deviceIndex = vr::k_unTrackedDeviceIndexInvalid);
vr::VREvent_t MakeEvent(vr::EVREventType type, uint32_t deviceIndex, const vr::VREvent_Data_t& data);
vr::VREvent_t MakeHapticVibrationEvent(vr::VRInputComponentHandle_t component, float amplitude, float durationSeconds,
                                       float frequency,
                                       vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer);

class FakeHost final : public vr::IVRDriverContext {
public:
    static constexpr vr::DriverHandle_t kDriverHandle = 0x0D00;
    static constexpr vr::VRInputComponentHandle_t kFirstComponentHandle = 0x10001;

    FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Serves the seven interfaces below by exact version string; any other,
    // and any left out, is null with VRInitError_Init_InterfaceNotFound.
    void* GetGenericInterface(const char* pchInterfaceVersion, vr::EVRInitError* peError) override;
    vr::DriverHandle_t GetDriverHandle() override;

    // Options.
    void Omit(const std::string& version);
    void FailHapticCreation(vr::EVRInputError error);
    void QueueEvent(const vr::VREvent_t& event);
    // GetInt32 of `section` and `key` returns `value` and reports `error`.
    void AnswerInt32(const std::string& section, const std::string& key, int32_t value,
                     vr::EVRSettingsError error = vr::VRSettingsError_None);
    // GetBool of `section` and `key` returns `value` and reports `error`.
    void AnswerBool(const std::string& section, const std::string& key, bool value,
                    vr::EVRSettingsError error = vr::VRSettingsError_None);
    // Called on the pushing thread with every pose pushed and the monotonic
    // time of the push, before the pose is recorded: for callers that need
    // every pose with its time, beyond the recorder's limit. Set it before
    // Init; no pose may be pushed while it changes.
    using PoseWatcher = std::function<void(const PoseUpdate&, std::chrono::steady_clock::time_point)>;
    void WatchPoses(PoseWatcher watcher) { poseWatcher = std::move(watcher); }
    std::size_t PendingEvents() const;

    Recorder& Records() { return recorder; }
    const Recorder& Records() const { return recorder; }

    // A distinct container per device index; 0 (none) for the invalid index.
    static vr::PropertyContainerHandle_t ContainerOf(vr::TrackedDeviceIndex_t index);
    static std::optional<vr::TrackedDeviceIndex_t> IndexOf(vr::PropertyContainerHandle_t container);

    // The fakes themselves, for tests that call the host in-process.
    FakeServerDriverHost& ServerDriverHost() { return serverDriverHost; }
    FakeSettings& Settings() { return settings; }
    FakeProperties& Properties() { return properties; }
    FakeDriverLog& DriverLog() { return driverLog; }
    FakeDriverManager& DriverManager() { return driverManager; }
    FakeResources& Resources() { return resources; }
    FakeDriverInput& DriverInput() { return driverInput; }

    // Used by the fakes.
    void Add(Record record) { recorder.Add(std::move(record)); }
    std::optional<vr::VREvent_t> TakeEvent();
    std::optional<vr::EVRInputError> HapticFailure() const;
    struct Int32Answer {
        int32_t value = 0;
        vr::EVRSettingsError error = vr::VRSettingsError_None;
    };
    std::optional<Int32Answer> Int32AnswerFor(const char* section, const char* key) const;
    struct BoolAnswer {
        bool value = false;
        vr::EVRSettingsError error = vr::VRSettingsError_None;
    };
    std::optional<BoolAnswer> BoolAnswerFor(const char* section, const char* key) const;
    const PoseWatcher& Watcher() const { return poseWatcher; }
    vr::VRInputComponentHandle_t NextComponentHandle() { return nextHandle++; }

private:
    static constexpr vr::PropertyContainerHandle_t kFirstContainer = 0x1000;

    Recorder recorder;
    FakeServerDriverHost serverDriverHost{*this};
    FakeSettings settings{*this};
    FakeProperties properties{*this};
    FakeDriverLog driverLog{*this};
    FakeDriverManager driverManager{*this};
    FakeResources resources{*this};
    FakeDriverInput driverInput{*this};

    mutable std::mutex mutex;  // guards the options and the event queue
    std::set<std::string> omitted;
    std::optional<vr::EVRInputError> hapticFailure;
    std::deque<vr::VREvent_t> events;
    std::map<std::pair<std::string, std::string>, Int32Answer> int32Answers;
    std::map<std::pair<std::string, std::string>, BoolAnswer> boolAnswers;
    PoseWatcher poseWatcher;  // not guarded: fixed before any pose is pushed
    std::atomic<vr::VRInputComponentHandle_t> nextHandle{kFirstComponentHandle};
};

}  // namespace morvane::standin
