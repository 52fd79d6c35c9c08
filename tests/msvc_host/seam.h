#pragma once
// The seam between the two halves of the MSVC-ABI host. The half in msvc/ is
// compiled by clang for the MSVC ABI, as the runtime is on Windows; the rest
// of the test is MinGW code. Only these plain C functions cross between them,
// so neither half's C++ ABI reaches the other. The OpenVR structures they pass
// are laid out alike by both compilers (the header packs them to 8 bytes on
// Windows).
#include <openvr_driver.h>
#include <stdint.h>

extern "C" {

// ---- Implemented by the MSVC-ABI half: every call into the driver ----

// LoadLibraryA and GetProcAddress of HmdDriverFactory; 0, or GetLastError()
// of the step that failed.
uint32_t MsvcLoadDriver(const char* path);
// FreeLibrary; whether it succeeded. Nothing is loaded afterwards.
bool MsvcUnloadDriver();
void* MsvcFactory(const char* interfaceName, int* returnCode);

// IServerTrackedDeviceProvider_004, Init with the MSVC-ABI driver context.
vr::EVRInitError MsvcProviderInit(void* provider);
void MsvcProviderCleanup(void* provider);
const char* const* MsvcProviderGetInterfaceVersions(void* provider);
void MsvcProviderRunFrame(void* provider);
bool MsvcProviderShouldBlockStandbyMode(void* provider);
void MsvcProviderEnterStandby(void* provider);
void MsvcProviderLeaveStandby(void* provider);

// ITrackedDeviceServerDriver_005 of a device the driver registered.
vr::EVRInitError MsvcDeviceActivate(void* device, uint32_t index);
void MsvcDeviceDeactivate(void* device);
void MsvcDeviceEnterStandby(void* device);
void* MsvcDeviceGetComponent(void* device, const char* nameAndVersion);
void MsvcDeviceDebugRequest(void* device, const char* request, char* response, uint32_t responseSize);
// GetPose as MSVC calls it (result buffer after `this`); the address the
// slot returned is compared with `pose` and reported.
bool MsvcDeviceGetPose(void* device, vr::DriverPose_t* pose);

// IVRDisplayComponent_002 through the pointer GetComponent returned.
void MsvcDisplayGetWindowBounds(void* display, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height);
bool MsvcDisplayIsDisplayOnDesktop(void* display);
bool MsvcDisplayIsDisplayRealDisplay(void* display);
void MsvcDisplayGetRecommendedRenderTargetSize(void* display, uint32_t* width, uint32_t* height);
void MsvcDisplayGetEyeOutputViewport(void* display, vr::EVREye eye, uint32_t* x, uint32_t* y, uint32_t* width,
                                     uint32_t* height);
void MsvcDisplayGetProjectionRaw(void* display, vr::EVREye eye, float* left, float* right, float* top, float* bottom);
// ComputeDistortion as MSVC calls it; like MsvcDeviceGetPose.
bool MsvcDisplayComputeDistortion(void* display, vr::EVREye eye, float u, float v,
                                  vr::DistortionCoordinates_t* coordinates);

// Events for IVRServerDriverHost::PollNextEvent, built field by field in
// MSVC's VREvent_t; every byte not named is zero. False when the queue is full.
bool MsvcQueueEvent(uint32_t eventType, uint32_t deviceIndex);
bool MsvcQueueHapticEvent(uint64_t component, float amplitude, float durationSeconds, float frequency,
                          uint64_t container);
uint32_t MsvcPendingEvents();
// sizeof(vr::VREvent_t) and offsetof(vr::VREvent_t, data) as MSVC lays it out.
uint32_t MsvcEventSize();
uint32_t MsvcEventDataOffset();

// ---- Implemented by the MinGW half: the recording host behind the MSVC-ABI interfaces ----

// Whether the host offers `version`; the request is recorded.
bool HostServes(const char* version);
vr::DriverHandle_t HostDriverHandle();

// IVRServerDriverHost_005
bool HostTrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass deviceClass, void* device);
void HostTrackedDevicePoseUpdated(uint32_t index, const vr::DriverPose_t* pose, uint32_t poseSize);
void HostVsyncEvent(double vsyncTimeOffsetSeconds);
void HostVendorSpecificEvent(uint32_t index, vr::EVREventType eventType, const vr::VREvent_Data_t* data,
                             double eventTimeOffset);
bool HostIsExiting();
void HostEventPolled(uint32_t eventType, uint32_t size, bool delivered);
void HostGetRawTrackedDevicePoses(float predictedSecondsFromNow, vr::TrackedDevicePose_t* poses, uint32_t count);
void HostTrackedDeviceDisplayTransformUpdated(uint32_t index, const vr::HmdMatrix34_t* eyeToHeadLeft,
                                              const vr::HmdMatrix34_t* eyeToHeadRight);
void HostRequestRestart(const char* localizedReason, const char* executable, const char* arguments,
                        const char* workingDirectory);
uint32_t HostGetFrameTimings(vr::Compositor_FrameTiming* timing, uint32_t frames);

// IVRSettings_002
const char* HostSettingsErrorName(vr::EVRSettingsError error);
bool HostSettingsSync(bool force, vr::EVRSettingsError* error);
void HostSetBool(const char* section, const char* key, bool value, vr::EVRSettingsError* error);
void HostSetInt32(const char* section, const char* key, int32_t value, vr::EVRSettingsError* error);
void HostSetFloat(const char* section, const char* key, float value, vr::EVRSettingsError* error);
void HostSetString(const char* section, const char* key, const char* value, vr::EVRSettingsError* error);
bool HostGetBool(const char* section, const char* key, vr::EVRSettingsError* error);
int32_t HostGetInt32(const char* section, const char* key, vr::EVRSettingsError* error);
float HostGetFloat(const char* section, const char* key, vr::EVRSettingsError* error);
void HostGetString(const char* section, const char* key, char* value, uint32_t valueSize, vr::EVRSettingsError* error);
void HostRemoveSection(const char* section, vr::EVRSettingsError* error);
void HostRemoveKeyInSection(const char* section, const char* key, vr::EVRSettingsError* error);

// IVRProperties_001
vr::ETrackedPropertyError HostReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t* batch,
                                                uint32_t count);
vr::ETrackedPropertyError HostWritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t* batch,
                                                 uint32_t count);
const char* HostPropErrorName(vr::ETrackedPropertyError error);
vr::PropertyContainerHandle_t HostTrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index);

// IVRDriverLog_001
void HostLog(const char* message);

// IVRDriverManager_001
uint32_t HostGetDriverCount();
uint32_t HostGetDriverName(vr::DriverId_t driver, char* value, uint32_t bufferSize);
vr::DriverHandle_t HostGetDriverHandleByName(const char* driverName);
bool HostIsDriverEnabled(vr::DriverId_t driver);

// IVRResources_001
uint32_t HostLoadSharedResource(const char* resourceName, char* buffer, uint32_t bufferSize);
uint32_t HostGetResourceFullPath(const char* resourceName, const char* typeDirectory, char* pathBuffer,
                                 uint32_t bufferSize);

// IVRDriverInput_003
vr::EVRInputError HostCreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                             vr::VRInputComponentHandle_t* handle);
vr::EVRInputError HostUpdateBooleanComponent(vr::VRInputComponentHandle_t component, bool value, double timeOffset);
vr::EVRInputError HostCreateScalarComponent(vr::PropertyContainerHandle_t container, const char* name,
                                            vr::VRInputComponentHandle_t* handle, vr::EVRScalarType type,
                                            vr::EVRScalarUnits units);
vr::EVRInputError HostUpdateScalarComponent(vr::VRInputComponentHandle_t component, float value, double timeOffset);
vr::EVRInputError HostCreateHapticComponent(vr::PropertyContainerHandle_t container, const char* name,
                                            vr::VRInputComponentHandle_t* handle);
vr::EVRInputError HostCreateSkeletonComponent(vr::PropertyContainerHandle_t container, const char* name,
                                              const char* skeletonPath, const char* basePosePath,
                                              vr::EVRSkeletalTrackingLevel trackingLevel,
                                              const vr::VRBoneTransform_t* gripLimitTransforms,
                                              uint32_t gripLimitTransformCount, vr::VRInputComponentHandle_t* handle);
vr::EVRInputError HostUpdateSkeletonComponent(vr::VRInputComponentHandle_t component,
                                              vr::EVRSkeletalMotionRange motionRange,
                                              const vr::VRBoneTransform_t* transforms, uint32_t transformCount);

// A pure virtual slot was called: reports it and ends the process.
[[noreturn]] void HostPureCall();

}  // extern "C"
