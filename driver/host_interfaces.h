#pragma once
// The host interfaces at the versions this driver speaks, and the cached
// accessors every device uses to reach the runtime.
#include <openvr_driver.h>

#include <cstdint>

#include "driver/interface_versions.h"

namespace morvane {

// IVRServerDriverHost_005. The installed header declares _006, whose slots
// differ after slot 6, so the driver declares the older layout itself.
// Declared at namespace scope with external linkage on purpose: inside an
// anonymous namespace the optimiser may turn the calls into pure-virtual traps.
class IVRServerDriverHost005 {
public:
    virtual bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass,
                                    vr::ITrackedDeviceServerDriver* pDriver) = 0;
    virtual void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const vr::DriverPose_t& newPose,
                                          uint32_t unPoseStructSize) = 0;
    virtual void VsyncEvent(double vsyncTimeOffsetSeconds) = 0;
    virtual void VendorSpecificEvent(uint32_t unWhichDevice, vr::EVREventType eventType,
                                     const vr::VREvent_Data_t& eventData, double eventTimeOffset) = 0;
    virtual bool IsExiting() = 0;
    virtual bool PollNextEvent(vr::VREvent_t* pEvent, uint32_t uncbVREvent) = 0;
    virtual void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow,
                                          vr::TrackedDevicePose_t* pTrackedDevicePoseArray,
                                          uint32_t unTrackedDevicePoseArrayCount) = 0;
    virtual void TrackedDeviceDisplayTransformUpdated(uint32_t unWhichDevice, vr::HmdMatrix34_t eyeToHeadLeft,
                                                      vr::HmdMatrix34_t eyeToHeadRight) = 0;
    virtual void RequestRestart(const char* pchLocalizedReason, const char* pchExecutableToStart,
                                const char* pchArguments, const char* pchWorkingDirectory) = 0;
    virtual uint32_t GetFrameTimings(vr::Compositor_FrameTiming* pTiming, uint32_t nFrames) = 0;

protected:
    ~IVRServerDriverHost005() = default;
};

// IVRSettings_002. The installed header's _003 lacks Sync, so its SetFloat
// would land on _002's SetInt32.
class IVRSettings002 {
public:
    virtual const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError eError) = 0;
    virtual bool Sync(bool bForce, vr::EVRSettingsError* peError) = 0;
    virtual void SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                         vr::EVRSettingsError* peError) = 0;
    virtual void SetInt32(const char* pchSection, const char* pchSettingsKey, int32_t nValue,
                          vr::EVRSettingsError* peError) = 0;
    virtual void SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                          vr::EVRSettingsError* peError) = 0;
    virtual void SetString(const char* pchSection, const char* pchSettingsKey, const char* pchValue,
                           vr::EVRSettingsError* peError) = 0;
    virtual bool GetBool(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) = 0;
    virtual int32_t GetInt32(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) = 0;
    virtual float GetFloat(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) = 0;
    virtual void GetString(const char* pchSection, const char* pchSettingsKey, char* pchValue, uint32_t unValueLen,
                           vr::EVRSettingsError* peError) = 0;
    virtual void RemoveSection(const char* pchSection, vr::EVRSettingsError* peError) = 0;
    virtual void RemoveKeyInSection(const char* pchSection, const char* pchSettingsKey,
                                    vr::EVRSettingsError* peError) = 0;

protected:
    ~IVRSettings002() = default;
};

namespace host {

// Keeps the context, forgets every earlier interface and asks for the six
// start-up interfaces in order. VRInitError_Init_InterfaceNotFound when any of
// them but the properties interface is missing.
vr::EVRInitError Acquire(vr::IVRDriverContext* context);

// Each accessor returns its cached interface, asking the context again while
// it has none. Null when the runtime does not offer it (or before Acquire).
IVRServerDriverHost005* ServerDriverHost();
IVRSettings002* Settings();
vr::IVRProperties* Properties();
vr::IVRDriverLog* DriverLog();
vr::IVRDriverManager* DriverManager();
vr::IVRResources* Resources();
vr::IVRDriverInput* DriverInput();

// One WritePropertyBatch set-entry. Does nothing while the runtime offers no
// properties interface.
void WriteProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag,
                   const void* value, uint32_t size);
void WriteFloatProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, float value);
void WriteInt32Property(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, int32_t value);
void WriteUint64Property(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, uint64_t value);
void WriteBoolProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, bool value);
void WriteStringProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, const char* value);
// Container of a device index; k_ulInvalidPropertyContainer without properties interface.
vr::PropertyContainerHandle_t PropertyContainer(vr::TrackedDeviceIndex_t index);

// Pushes a pose with its true size; nothing without the host interface.
void PushPose(uint32_t index, const vr::DriverPose_t& pose);

}  // namespace host
}  // namespace morvane
