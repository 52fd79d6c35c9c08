/*
 * Plays the host side of the driver interfaces: a driver asks GetGenericInterface for an interface
 * by its version string, calls the object it gets, and nearly every call becomes a record handed
 * to Add. Answers are either fixed, such as a driver count of zero, or prepared through Omit,
 * FailHapticCreation, QueueEvent and the Answer methods. That prepared state is guarded by
 * FakeHost's mutex, which is held for one short access at a time and released before a record is
 * added. An answer has to be prepared before the driver asks, since it is looked up during the
 * call.
 */
#include "tools/runtime/fake_host.h"

#include <cstring>

namespace morvane::standin {
namespace {

// A std::string must not be built from null, so null becomes empty text; a record therefore cannot
// tell the two apart.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// The error pointer is optional in the settings calls, so the code is dropped when the caller
// passes null.
void SetError(vr::EVRSettingsError* peError, vr::EVRSettingsError error) {
    if (peError != nullptr) {
        *peError = error;
    }
}

// Writes just the terminator, and only where there is room for it: a null buffer or a size of 0 is
// left alone, so a caller may pass both.
void ClearString(char* buffer, uint32_t size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
}

}  // namespace

// --- IVRServerDriverHost_005 ---

bool FakeServerDriverHost::TrackedDeviceAdded(const char* pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass,
                                              vr::ITrackedDeviceServerDriver* pDriver) {
    // The device is not activated here; the call is only reported, and a repeated serial number is
    // accepted like any other.
    host.Add(DeviceAdded{Text(pchDeviceSerialNumber), eDeviceClass, pDriver});
    return true;
}

void FakeServerDriverHost::TrackedDevicePoseUpdated(uint32_t unWhichDevice, const vr::DriverPose_t& newPose,
                                                    uint32_t unPoseStructSize) {
    // The time is taken first, so that copying the pose, running the watcher and recording do not
    // delay it.
    const auto pushed = std::chrono::steady_clock::now();
    PoseUpdate update{unWhichDevice, newPose, unPoseStructSize};
    // The watcher runs on the thread that pushed the pose, so a slow one holds up the driver. It
    // has to come before the move below, which gives the update away.
    if (const FakeHost::PoseWatcher& watcher = host.Watcher()) {
        watcher(update, pushed);
    }
    host.Add(std::move(update));
}

void FakeServerDriverHost::VsyncEvent(double) { host.Add(HostCall{"IVRServerDriverHost::VsyncEvent"}); }

void FakeServerDriverHost::VendorSpecificEvent(uint32_t unWhichDevice, vr::EVREventType eventType,
                                               const vr::VREvent_Data_t& eventData, double eventTimeOffset) {
    VendorEvent event;
    event.index = unWhichDevice;
    event.type = eventType;
    // The data is a union whose valid member depends on the event type, so it is kept as raw bytes
    // for the reader to interpret.
    std::memcpy(event.data.data(), &eventData, sizeof eventData);
    event.timeOffset = eventTimeOffset;
    host.Add(event);
}

bool FakeServerDriverHost::IsExiting() {
    host.Add(HostCall{"IVRServerDriverHost::IsExiting"});
    return false;
}

bool FakeServerDriverHost::PollNextEvent(vr::VREvent_t* pEvent, uint32_t uncbVREvent) {
    if (uncbVREvent != sizeof(vr::VREvent_t) || pEvent == nullptr) {
        // The event stays queued: copying it into a buffer of another size
        // would write past it.
        host.Add(EventPolled{vr::VREvent_None, uncbVREvent, false});
        return false;
    }
    // Taking the event removes it from the queue, so the size check has to come first. An empty
    // queue returns without a record, which keeps idle polling out of the recording.
    std::optional<vr::VREvent_t> event = host.TakeEvent();
    if (!event) {
        return false;
    }
    std::memcpy(pEvent, &*event, sizeof(vr::VREvent_t));
    host.Add(EventPolled{event->eventType, uncbVREvent, true});
    return true;
}

void FakeServerDriverHost::GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t* pTrackedDevicePoseArray,
                                                    uint32_t unTrackedDevicePoseArrayCount) {
    host.Add(HostCall{"IVRServerDriverHost::GetRawTrackedDevicePoses"});
    // A zeroed pose has bPoseIsValid and bDeviceIsConnected false, so each slot reads as a device
    // that is not there. The array must really hold the given number of entries, as that many
    // whole structs are cleared.
    if (pTrackedDevicePoseArray != nullptr) {
        std::memset(pTrackedDevicePoseArray, 0, sizeof(vr::TrackedDevicePose_t) * unTrackedDevicePoseArrayCount);
    }
}

void FakeServerDriverHost::TrackedDeviceDisplayTransformUpdated(uint32_t, vr::HmdMatrix34_t, vr::HmdMatrix34_t) {
    host.Add(HostCall{"IVRServerDriverHost::TrackedDeviceDisplayTransformUpdated"});
}

void FakeServerDriverHost::RequestRestart(const char*, const char*, const char*, const char*) {
    host.Add(HostCall{"IVRServerDriverHost::RequestRestart"});
}

uint32_t FakeServerDriverHost::GetFrameTimings(vr::Compositor_FrameTiming*, uint32_t) {
    host.Add(HostCall{"IVRServerDriverHost::GetFrameTimings"});
    return 0;
}

// --- IVRSettings_002 ---

const char* FakeSettings::GetSettingsErrorNameFromEnum(vr::EVRSettingsError) {
    host.Add(HostCall{"IVRSettings::GetSettingsErrorNameFromEnum"});
    return "";
}

bool FakeSettings::Sync(bool, vr::EVRSettingsError* peError) {
    host.Add(HostCall{"IVRSettings::Sync"});
    SetError(peError, vr::VRSettingsError_None);
    return true;
}

// The four typed setters end here. The record also notes whether the caller passed an error
// pointer. A written value is not what a later read returns: GetBool and GetInt32 look only in the
// prepared answers.
void FakeSettings::Write(const char* section, const char* key, SettingValue value, vr::EVRSettingsError* peError) {
    host.Add(SettingWrite{Text(section), Text(key), std::move(value), peError != nullptr});
    SetError(peError, vr::VRSettingsError_None);
}

void FakeSettings::SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                           vr::EVRSettingsError* peError) {
    Write(pchSection, pchSettingsKey, bValue, peError);
}

void FakeSettings::SetInt32(const char* pchSection, const char* pchSettingsKey, int32_t nValue,
                            vr::EVRSettingsError* peError) {
    Write(pchSection, pchSettingsKey, nValue, peError);
}

void FakeSettings::SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                            vr::EVRSettingsError* peError) {
    Write(pchSection, pchSettingsKey, flValue, peError);
}

void FakeSettings::SetString(const char* pchSection, const char* pchSettingsKey, const char* pchValue,
                             vr::EVRSettingsError* peError) {
    // Text makes a std::string of the value, so the record does not depend on the caller's buffer
    // after the call.
    Write(pchSection, pchSettingsKey, Text(pchValue), peError);
}

bool FakeSettings::GetBool(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) {
    host.Add(HostCall{"IVRSettings::GetBool"});
    // A prepared answer carries its own error code beside the value, so it can also stand for a
    // read that fails. Section and key must both match.
    if (const auto answer = host.BoolAnswerFor(pchSection, pchSettingsKey)) {
        SetError(peError, answer->error);
        return answer->value;
    }
    // Without a prepared answer the setting counts as unset. The false returned then looks like a
    // real value, so only the error tells the two cases apart.
    SetError(peError, vr::VRSettingsError_UnsetSettingHasNoDefault);
    return false;
}

int32_t FakeSettings::GetInt32(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) {
    host.Add(HostCall{"IVRSettings::GetInt32"});
    // After AnswerInt32 with section "a", key "b", value 7 and some error, reading a/b gives 7 and
    // that error, while reading a/c falls through to 0 and the unset error.
    if (const auto answer = host.Int32AnswerFor(pchSection, pchSettingsKey)) {
        SetError(peError, answer->error);
        return answer->value;
    }
    SetError(peError, vr::VRSettingsError_UnsetSettingHasNoDefault);
    return 0;
}

float FakeSettings::GetFloat(const char*, const char*, vr::EVRSettingsError* peError) {
    host.Add(HostCall{"IVRSettings::GetFloat"});
    // Float and string reads have no prepared answers, so they report the setting as unset
    // whatever the section and key.
    SetError(peError, vr::VRSettingsError_UnsetSettingHasNoDefault);
    return 0.0f;
}

void FakeSettings::GetString(const char*, const char*, char* pchValue, uint32_t unValueLen,
                             vr::EVRSettingsError* peError) {
    host.Add(HostCall{"IVRSettings::GetString"});
    // The buffer is terminated although the read fails, so a caller that ignores the error does
    // not go on to read uninitialised text.
    ClearString(pchValue, unValueLen);
    SetError(peError, vr::VRSettingsError_UnsetSettingHasNoDefault);
}

void FakeSettings::RemoveSection(const char*, vr::EVRSettingsError* peError) {
    host.Add(HostCall{"IVRSettings::RemoveSection"});
    SetError(peError, vr::VRSettingsError_None);
}

void FakeSettings::RemoveKeyInSection(const char*, const char*, vr::EVRSettingsError* peError) {
    host.Add(HostCall{"IVRSettings::RemoveKeyInSection"});
    SetError(peError, vr::VRSettingsError_None);
}

// --- IVRProperties_001 ---

vr::ETrackedPropertyError FakeProperties::ReadPropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyRead_t* pBatch,
                                                            uint32_t unBatchEntryCount) {
    host.Add(HostCall{"IVRProperties::ReadPropertyBatch"});
    // The null test sits in the loop condition, so a null batch is simply skipped. Each entry is
    // marked as failed while the call as a whole reports success, so a driver has to look at
    // eError entry by entry.
    for (uint32_t i = 0; pBatch != nullptr && i < unBatchEntryCount; ++i) {
        pBatch[i].unRequiredBufferSize = 0;
        pBatch[i].eError = vr::TrackedProp_UnknownProperty;
    }
    return vr::TrackedProp_Success;
}

vr::ETrackedPropertyError FakeProperties::WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                             vr::PropertyWrite_t* pBatch, uint32_t unBatchEntryCount) {
    // Unlike the read, this adds one record per entry and none for the call itself, so an empty or
    // null batch leaves no trace.
    for (uint32_t i = 0; pBatch != nullptr && i < unBatchEntryCount; ++i) {
        vr::PropertyWrite_t& entry = pBatch[i];
        PropertyWrite write;
        write.container = ulContainerHandle;
        write.prop = entry.prop;
        write.writeType = entry.writeType;
        write.tag = entry.unTag;
        // The bytes are copied because the buffer belongs to the caller and may be gone after the
        // call. A 4-byte integer becomes 4 raw bytes, to be read with the help of the tag; a null
        // buffer leaves the value empty whatever its stated size.
        if (entry.pvBuffer != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(entry.pvBuffer);
            write.value.assign(bytes, bytes + entry.unBufferSize);
        }
        host.Add(std::move(write));
        entry.eError = vr::TrackedProp_Success;
    }
    return vr::TrackedProp_Success;
}

const char* FakeProperties::GetPropErrorNameFromEnum(vr::ETrackedPropertyError) {
    host.Add(HostCall{"IVRProperties::GetPropErrorNameFromEnum"});
    return "";
}

vr::PropertyContainerHandle_t FakeProperties::TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice) {
    host.Add(HostCall{"IVRProperties::TrackedDeviceToPropertyContainer"});
    // The container is computed from the index alone, so a device that was never added gets one
    // too.
    return FakeHost::ContainerOf(nDevice);
}

// --- IVRDriverLog_001 ---

void FakeDriverLog::Log(const char* pchLogMessage) { host.Add(LogLine{Text(pchLogMessage)}); }

// --- IVRDriverManager_001 ---

uint32_t FakeDriverManager::GetDriverCount() const {
    host.Add(HostCall{"IVRDriverManager::GetDriverCount"});
    return 0;
}

uint32_t FakeDriverManager::GetDriverName(vr::DriverId_t, char* pchValue, uint32_t unBufferSize) {
    host.Add(HostCall{"IVRDriverManager::GetDriverName"});
    ClearString(pchValue, unBufferSize);
    return 0;
}

vr::DriverHandle_t FakeDriverManager::GetDriverHandle(const char*) {
    host.Add(HostCall{"IVRDriverManager::GetDriverHandle"});
    // In OpenVR a driver handle is itself a property container handle, so the invalid container
    // serves as the invalid driver.
    return vr::k_ulInvalidPropertyContainer;
}

bool FakeDriverManager::IsEnabled(vr::DriverId_t) const {
    host.Add(HostCall{"IVRDriverManager::IsEnabled"});
    return false;
}

// --- IVRResources_001 ---

uint32_t FakeResources::LoadSharedResource(const char*, char*, uint32_t) {
    host.Add(HostCall{"IVRResources::LoadSharedResource"});
    return 0;
}

uint32_t FakeResources::GetResourceFullPath(const char*, const char*, char* pchPathBuffer, uint32_t unBufferLen) {
    host.Add(HostCall{"IVRResources::GetResourceFullPath"});
    ClearString(pchPathBuffer, unBufferLen);
    return 0;
}

// --- IVRDriverInput_003 ---

vr::EVRInputError FakeDriverInput::Create(vr::PropertyContainerHandle_t container, const char* path, ComponentKind kind,
                                          vr::EVRScalarType scalarType, vr::EVRScalarUnits units,
                                          vr::VRInputComponentHandle_t* pHandle) {
    // The boolean, scalar and haptic creators meet here. The record starts with an invalid handle
    // and no error, and exactly one of the two is then replaced: a failure sets the result, a
    // success sets the handle.
    ComponentCreated created{
        container, Text(path), kind, scalarType, units, vr::k_ulInvalidInputComponentHandle, vr::VRInputError_None};
    // Only haptic components can be made to fail. The prepared error is read and not cleared, so
    // it hits every later haptic creation too, while boolean and scalar components still get
    // handles.
    std::optional<vr::EVRInputError> failure = kind == ComponentKind::Haptic ? host.HapticFailure() : std::nullopt;
    if (failure) {
        created.result = *failure;
    } else {
        created.handle = host.NextComponentHandle();
    }
    // Written on failure as well, so the driver's variable then holds the invalid handle and not
    // whatever was there before.
    if (pHandle != nullptr) {
        *pHandle = created.handle;
    }
    host.Add(created);
    return created.result;
}

vr::EVRInputError FakeDriverInput::CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer,
                                                          const char* pchName, vr::VRInputComponentHandle_t* pHandle) {
    // A boolean has no scalar type or units, so fixed values fill those two fields of the record;
    // the haptic creator passes the same ones.
    return Create(ulContainer, pchName, ComponentKind::Boolean, vr::VRScalarType_Absolute,
                  vr::VRScalarUnits_NormalizedOneSided, pHandle);
}

vr::EVRInputError FakeDriverInput::CreateScalarComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                                         vr::VRInputComponentHandle_t* pHandle, vr::EVRScalarType eType,
                                                         vr::EVRScalarUnits eUnits) {
    return Create(ulContainer, pchName, ComponentKind::Scalar, eType, eUnits, pHandle);
}

vr::EVRInputError FakeDriverInput::CreateHapticComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                                         vr::VRInputComponentHandle_t* pHandle) {
    return Create(ulContainer, pchName, ComponentKind::Haptic, vr::VRScalarType_Absolute,
                  vr::VRScalarUnits_NormalizedOneSided, pHandle);
}

vr::EVRInputError FakeDriverInput::UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue,
                                                          double fTimeOffset) {
    // The handle is not compared with those Create gave out, so the result is success for an
    // unknown one as well. Only the value that matches the kind carries data; the other is a
    // filler.
    host.Add(InputUpdate{ulComponent, ComponentKind::Boolean, bNewValue, 0.0f, fTimeOffset});
    return vr::VRInputError_None;
}

vr::EVRInputError FakeDriverInput::UpdateScalarComponent(vr::VRInputComponentHandle_t ulComponent, float fNewValue,
                                                         double fTimeOffset) {
    host.Add(InputUpdate{ulComponent, ComponentKind::Scalar, false, fNewValue, fTimeOffset});
    return vr::VRInputError_None;
}

vr::EVRInputError FakeDriverInput::CreateSkeletonComponent(vr::PropertyContainerHandle_t, const char*, const char*,
                                                           const char*, vr::EVRSkeletalTrackingLevel,
                                                           const vr::VRBoneTransform_t*, uint32_t,
                                                           vr::VRInputComponentHandle_t* pHandle) {
    host.Add(HostCall{"IVRDriverInput::CreateSkeletonComponent"});
    // Skeletons are refused with both an error and an invalid handle, so a driver that checks
    // either one notices.
    if (pHandle != nullptr) {
        *pHandle = vr::k_ulInvalidInputComponentHandle;
    }
    return vr::VRInputError_InvalidSkeleton;
}

vr::EVRInputError FakeDriverInput::UpdateSkeletonComponent(vr::VRInputComponentHandle_t, vr::EVRSkeletalMotionRange,
                                                           const vr::VRBoneTransform_t*, uint32_t) {
    host.Add(HostCall{"IVRDriverInput::UpdateSkeletonComponent"});
    return vr::VRInputError_InvalidHandle;
}

// --- events ---

vr::VREvent_t MakeEvent(vr::EVREventType type, uint32_t deviceIndex) {
    vr::VREvent_Data_t data;
    // Clearing the whole union means that any member read later sees zero bytes, whichever the
    // event type calls for.
    std::memset(&data, 0, sizeof data);
    return MakeEvent(type, deviceIndex, data);
}

vr::VREvent_t MakeEvent(vr::EVREventType type, uint32_t deviceIndex, const vr::VREvent_Data_t& data) {
    vr::VREvent_t event;
    // Cleared first so that the fields not set below, such as the event's age, are zero and not
    // leftover stack contents.
    std::memset(&event, 0, sizeof event);
    event.eventType = static_cast<uint32_t>(type);
    event.trackedDeviceIndex = deviceIndex;
    std::memcpy(&event.data, &data, sizeof data);
    return event;
}

vr::VREvent_t MakeHapticVibrationEvent(vr::VRInputComponentHandle_t component, float amplitude, float durationSeconds,
                                       float frequency, vr::PropertyContainerHandle_t container) {
    vr::VREvent_Data_t data;
    std::memset(&data, 0, sizeof data);
    data.hapticVibration.containerHandle = container;
    data.hapticVibration.componentHandle = component;
    data.hapticVibration.fDurationSeconds = durationSeconds;
    data.hapticVibration.fFrequency = frequency;
    data.hapticVibration.fAmplitude = amplitude;
    // The component and container handles in the data name the target, so the event carries the
    // invalid device index.
    return MakeEvent(vr::VREvent_Input_HapticVibration, vr::k_unTrackedDeviceIndexInvalid, data);
}

// --- the context ---

FakeHost::FakeHost() = default;

void* FakeHost::GetGenericInterface(const char* pchInterfaceVersion, vr::EVRInitError* peError) {
    const std::string version = Text(pchInterfaceVersion);
    void* found = nullptr;
    bool leftOut = false;
    {
        // The lock covers only the look into omitted and ends with this block, before the request
        // is recorded. An omitted version then fares like an unknown one: null, the not-found
        // error and a record saying so.
        std::lock_guard<std::mutex> lock(mutex);
        leftOut = omitted.count(version) != 0;
    }
    if (!leftOut) {
        // Each pointer is converted to the interface type the driver casts back to.
        if (version == morvane::kServerDriverHostVersion) {
            found = static_cast<morvane::IVRServerDriverHost005*>(&serverDriverHost);
        } else if (version == morvane::kSettingsVersion) {
            found = static_cast<morvane::IVRSettings002*>(&settings);
        } else if (version == vr::IVRProperties_Version) {
            found = static_cast<vr::IVRProperties*>(&properties);
        } else if (version == vr::IVRDriverLog_Version) {
            found = static_cast<vr::IVRDriverLog*>(&driverLog);
        } else if (version == vr::IVRDriverManager_Version) {
            found = static_cast<vr::IVRDriverManager*>(&driverManager);
        } else if (version == vr::IVRResources_Version) {
            found = static_cast<vr::IVRResources*>(&resources);
        } else if (version == vr::IVRDriverInput_Version) {
            found = static_cast<vr::IVRDriverInput*>(&driverInput);
        }
    }
    // Failed requests are recorded too, so a recording also shows the versions a driver asked for
    // in vain.
    recorder.Add(InterfaceRequest{version, found != nullptr});
    if (peError != nullptr) {
        *peError = found != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
    }
    // The object belongs to this FakeHost, so the driver must neither delete it nor use it after
    // the host is gone.
    return found;
}

vr::DriverHandle_t FakeHost::GetDriverHandle() {
    recorder.Add(HostCall{"IVRDriverContext::GetDriverHandle"});
    return kDriverHandle;
}

// Takes effect for later requests only; an interface pointer the driver already holds keeps
// working.
void FakeHost::Omit(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex);
    omitted.insert(version);
}

void FakeHost::FailHapticCreation(vr::EVRInputError error) {
    std::lock_guard<std::mutex> lock(mutex);
    hapticFailure = error;
}

void FakeHost::QueueEvent(const vr::VREvent_t& event) {
    std::lock_guard<std::mutex> lock(mutex);
    // Added at the back and taken from the front, so the driver polls events in the order they
    // were queued.
    events.push_back(event);
}

void FakeHost::AnswerInt32(const std::string& section, const std::string& key, int32_t value,
                           vr::EVRSettingsError error) {
    std::lock_guard<std::mutex> lock(mutex);
    // Assigning through the subscript replaces an earlier answer for the same section and key, so
    // the last one counts.
    int32Answers[{section, key}] = Int32Answer{value, error};
}

void FakeHost::AnswerBool(const std::string& section, const std::string& key, bool value, vr::EVRSettingsError error) {
    std::lock_guard<std::mutex> lock(mutex);
    boolAnswers[{section, key}] = BoolAnswer{value, error};
}

std::size_t FakeHost::PendingEvents() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
}

std::optional<vr::VREvent_t> FakeHost::TakeEvent() {
    // One lock spans the empty check and the removal, so two polling threads cannot take the same
    // event. The event is copied out before pop_front destroys the original.
    std::lock_guard<std::mutex> lock(mutex);
    if (events.empty()) {
        return std::nullopt;
    }
    vr::VREvent_t event = events.front();
    events.pop_front();
    return event;
}

std::optional<vr::EVRInputError> FakeHost::HapticFailure() const {
    std::lock_guard<std::mutex> lock(mutex);
    return hapticFailure;
}

std::optional<FakeHost::Int32Answer> FakeHost::Int32AnswerFor(const char* section, const char* key) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Null names are looked up as empty text. The answer is returned as a copy, so it stays usable
    // once the lock is released, even if AnswerInt32 replaces the entry meanwhile.
    const auto found = int32Answers.find({Text(section), Text(key)});
    if (found == int32Answers.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<FakeHost::BoolAnswer> FakeHost::BoolAnswerFor(const char* section, const char* key) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = boolAnswers.find({Text(section), Text(key)});
    if (found == boolAnswers.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Device 3 gets kFirstContainer + 3, and IndexOf turns that back into 3. The invalid index has no
// container of its own and maps to the invalid one.
vr::PropertyContainerHandle_t FakeHost::ContainerOf(vr::TrackedDeviceIndex_t index) {
    if (index == vr::k_unTrackedDeviceIndexInvalid) {
        return vr::k_ulInvalidPropertyContainer;
    }
    return kFirstContainer + index;
}

std::optional<vr::TrackedDeviceIndex_t> FakeHost::IndexOf(vr::PropertyContainerHandle_t container) {
    // The lower bound is tested first because the subtraction is unsigned: a smaller container
    // would wrap round to a huge offset. The upper bound shuts out the invalid index, which
    // ContainerOf never adds to the base, and ensures the offset fits the index type in the cast
    // below.
    if (container < kFirstContainer || container - kFirstContainer >= vr::k_unTrackedDeviceIndexInvalid) {
        return std::nullopt;
    }
    return static_cast<vr::TrackedDeviceIndex_t>(container - kFirstContainer);
}

}  // namespace morvane::standin
