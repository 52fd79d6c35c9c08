/*
 * Passes calls from the C-linkage host functions on to the FakeHost that was last registered. A
 * typical call loads the shared pointer, picks the part of the host that stands for the interface
 * in question, and hands the arguments over unchanged. Without a host a call does nothing or
 * returns a neutral result: false, zero, an empty string or the interface's own error code. Output
 * arguments are then left as the caller set them. A host must therefore be registered before the
 * driver is started if its calls are to be recorded.
 */
#include "tests/msvc_host/host_bridge.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tests/msvc_host/seam.h"

namespace morvane::msvc_host {
namespace {

// Read by the driver's tracking thread as well.
std::atomic<standin::FakeHost*> bridgeHost{nullptr};

// The pointer is loaded afresh on each use, so a newly registered host takes effect from the next
// call.
standin::FakeHost* Host() { return bridgeHost.load(); }

}  // namespace

// Only the pointer is stored. The caller keeps ownership, and the host must outlive the calls made
// through it. The default memory order makes whatever was set up in the host before this store
// visible to a tracking thread that loads the pointer.
void SetBridgeHost(standin::FakeHost* host) { bridgeHost.store(host); }

}  // namespace morvane::msvc_host

using morvane::msvc_host::Host;

extern "C" {

// The lookup is reduced to yes or no; the address of the interface found is not handed back. The
// null argument means that no error code is asked for.
bool HostServes(const char* version) { return Host() != nullptr && Host()->GetGenericInterface(version, nullptr); }
vr::DriverHandle_t HostDriverHandle() { return Host() != nullptr ? Host()->GetDriverHandle() : 0; }

// ---- IVRServerDriverHost_005 ----

bool HostTrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass deviceClass, void* device) {
    // The pointer is only recorded: every call into it goes through the MSVC-ABI half.
    return Host() != nullptr && Host()->ServerDriverHost().TrackedDeviceAdded(
                                    serial, deviceClass, static_cast<vr::ITrackedDeviceServerDriver*>(device));
}
// The host takes the pose by reference, so a null pointer has to be caught before it is
// dereferenced. Such an update is dropped and leaves no record.
void HostTrackedDevicePoseUpdated(uint32_t index, const vr::DriverPose_t* pose, uint32_t poseSize) {
    if (Host() != nullptr && pose != nullptr)
        Host()->ServerDriverHost().TrackedDevicePoseUpdated(index, *pose, poseSize);
}
void HostVsyncEvent(double offset) {
    if (Host() != nullptr) Host()->ServerDriverHost().VsyncEvent(offset);
}
void HostVendorSpecificEvent(uint32_t index, vr::EVREventType eventType, const vr::VREvent_Data_t* data,
                             double offset) {
    // As with poses, the data becomes a reference, so an event without data is dropped instead of
    // being passed on.
    if (Host() != nullptr && data != nullptr)
        Host()->ServerDriverHost().VendorSpecificEvent(index, eventType, *data, offset);
}
// With no host the answer is false, so a driver that polls this is not told to shut down.
bool HostIsExiting() { return Host() != nullptr && Host()->ServerDriverHost().IsExiting(); }
void HostEventPolled(uint32_t eventType, uint32_t size, bool delivered) {
    // This goes straight into the host's record and not through ServerDriverHost. Whether an event
    // was delivered has already been settled by the caller and is only noted here.
    if (Host() != nullptr) Host()->Add(morvane::standin::EventPolled{eventType, size, delivered});
}
void HostGetRawTrackedDevicePoses(float predicted, vr::TrackedDevicePose_t* poses, uint32_t count) {
    if (Host() != nullptr) Host()->ServerDriverHost().GetRawTrackedDevicePoses(predicted, poses, count);
}
void HostTrackedDeviceDisplayTransformUpdated(uint32_t index, const vr::HmdMatrix34_t* left,
                                              const vr::HmdMatrix34_t* right) {
    // Both eyes are needed. If either matrix is null the whole update is dropped, so half a
    // transform is never recorded.
    if (Host() != nullptr && left != nullptr && right != nullptr) {
        Host()->ServerDriverHost().TrackedDeviceDisplayTransformUpdated(index, *left, *right);
    }
}
void HostRequestRestart(const char* reason, const char* executable, const char* arguments, const char* directory) {
    if (Host() != nullptr) Host()->ServerDriverHost().RequestRestart(reason, executable, arguments, directory);
}
uint32_t HostGetFrameTimings(vr::Compositor_FrameTiming* timing, uint32_t frames) {
    // Zero means that no frames were filled in, and timing is then untouched.
    return Host() != nullptr ? Host()->ServerDriverHost().GetFrameTimings(timing, frames) : 0;
}

// ---- IVRSettings_002 ----

const char* HostSettingsErrorName(vr::EVRSettingsError error) {
    // The fallback is an empty string and not null, so the result can be printed or compared
    // without a check.
    return Host() != nullptr ? Host()->Settings().GetSettingsErrorNameFromEnum(error) : "";
}
bool HostSettingsSync(bool force, vr::EVRSettingsError* error) {
    // The && stops before the call when there is no host, so error is not written. A caller that
    // reads it should set it beforehand.
    return Host() != nullptr && Host()->Settings().Sync(force, error);
}
void HostSetBool(const char* section, const char* key, bool value, vr::EVRSettingsError* error) {
    // The setters return nothing, so error is the only way a caller learns how the write went.
    if (Host() != nullptr) Host()->Settings().SetBool(section, key, value, error);
}
void HostSetInt32(const char* section, const char* key, int32_t value, vr::EVRSettingsError* error) {
    if (Host() != nullptr) Host()->Settings().SetInt32(section, key, value, error);
}
void HostSetFloat(const char* section, const char* key, float value, vr::EVRSettingsError* error) {
    if (Host() != nullptr) Host()->Settings().SetFloat(section, key, value, error);
}
void HostSetString(const char* section, const char* key, const char* value, vr::EVRSettingsError* error) {
    if (Host() != nullptr) Host()->Settings().SetString(section, key, value, error);
}
bool HostGetBool(const char* section, const char* key, vr::EVRSettingsError* error) {
    // False can be the stored value or the lack of a host, so the result alone does not prove that
    // the key was read.
    return Host() != nullptr && Host()->Settings().GetBool(section, key, error);
}
int32_t HostGetInt32(const char* section, const char* key, vr::EVRSettingsError* error) {
    return Host() != nullptr ? Host()->Settings().GetInt32(section, key, error) : 0;
}
float HostGetFloat(const char* section, const char* key, vr::EVRSettingsError* error) {
    return Host() != nullptr ? Host()->Settings().GetFloat(section, key, error) : 0.0f;
}
void HostGetString(const char* section, const char* key, char* value, uint32_t size, vr::EVRSettingsError* error) {
    // The text goes directly into the caller's buffer, limited by size. Without a host not even a
    // terminator is written.
    if (Host() != nullptr) Host()->Settings().GetString(section, key, value, size, error);
}
void HostRemoveSection(const char* section, vr::EVRSettingsError* error) {
    if (Host() != nullptr) Host()->Settings().RemoveSection(section, error);
}
void HostRemoveKeyInSection(const char* section, const char* key, vr::EVRSettingsError* error) {
    if (Host() != nullptr) Host()->Settings().RemoveKeyInSection(section, key, error);
}

// ---- IVRProperties_001 ----

vr::ETrackedPropertyError HostReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t* batch,
                                                uint32_t count) {
    // The batch is used for both input and output: the results go into its entries, which is why
    // it is passed on as a pointer and not copied. The fallback covers the batch as a whole and
    // leaves the entries alone.
    return Host() != nullptr ? Host()->Properties().ReadPropertyBatch(container, batch, count)
                             : vr::TrackedProp_InvalidOperation;
}
vr::ETrackedPropertyError HostWritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t* batch,
                                                 uint32_t count) {
    return Host() != nullptr ? Host()->Properties().WritePropertyBatch(container, batch, count)
                             : vr::TrackedProp_InvalidOperation;
}
const char* HostPropErrorName(vr::ETrackedPropertyError error) {
    return Host() != nullptr ? Host()->Properties().GetPropErrorNameFromEnum(error) : "";
}
vr::PropertyContainerHandle_t HostTrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) {
    // The fallback is the interface's own value for no container, so callers can test for it as
    // they would with a real runtime.
    return Host() != nullptr ? Host()->Properties().TrackedDeviceToPropertyContainer(index)
                             : vr::k_ulInvalidPropertyContainer;
}

// ---- IVRDriverLog_001 ----

void HostLog(const char* message) {
    if (Host() != nullptr) Host()->DriverLog().Log(message);
}

// ---- IVRDriverManager_001 ----

uint32_t HostGetDriverCount() { return Host() != nullptr ? Host()->DriverManager().GetDriverCount() : 0; }
uint32_t HostGetDriverName(vr::DriverId_t driver, char* value, uint32_t size) {
    // The return value is a length, so 0 says that nothing was put into the buffer.
    return Host() != nullptr ? Host()->DriverManager().GetDriverName(driver, value, size) : 0;
}
vr::DriverHandle_t HostGetDriverHandleByName(const char* name) {
    // This looks a driver up by name, whereas HostDriverHandle asks for the host's own handle.
    // Both use 0 when there is no host.
    return Host() != nullptr ? Host()->DriverManager().GetDriverHandle(name) : 0;
}
bool HostIsDriverEnabled(vr::DriverId_t driver) {
    return Host() != nullptr && Host()->DriverManager().IsEnabled(driver);
}

// ---- IVRResources_001 ----

uint32_t HostLoadSharedResource(const char* name, char* buffer, uint32_t size) {
    return Host() != nullptr ? Host()->Resources().LoadSharedResource(name, buffer, size) : 0;
}
uint32_t HostGetResourceFullPath(const char* name, const char* typeDirectory, char* buffer, uint32_t size) {
    return Host() != nullptr ? Host()->Resources().GetResourceFullPath(name, typeDirectory, buffer, size) : 0;
}

// ---- IVRDriverInput_003 ----

vr::EVRInputError HostCreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                             vr::VRInputComponentHandle_t* handle) {
    // The new component's handle comes back through the pointer, so it is only meaningful if the
    // call succeeded. The create and update functions of this interface share the same fallback
    // error.
    return Host() != nullptr ? Host()->DriverInput().CreateBooleanComponent(container, name, handle)
                             : vr::VRInputError_InvalidHandle;
}
vr::EVRInputError HostUpdateBooleanComponent(vr::VRInputComponentHandle_t component, bool value, double offset) {
    return Host() != nullptr ? Host()->DriverInput().UpdateBooleanComponent(component, value, offset)
                             : vr::VRInputError_InvalidHandle;
}
vr::EVRInputError HostCreateScalarComponent(vr::PropertyContainerHandle_t container, const char* name,
                                            vr::VRInputComponentHandle_t* handle, vr::EVRScalarType type,
                                            vr::EVRScalarUnits units) {
    return Host() != nullptr ? Host()->DriverInput().CreateScalarComponent(container, name, handle, type, units)
                             : vr::VRInputError_InvalidHandle;
}
vr::EVRInputError HostUpdateScalarComponent(vr::VRInputComponentHandle_t component, float value, double offset) {
    return Host() != nullptr ? Host()->DriverInput().UpdateScalarComponent(component, value, offset)
                             : vr::VRInputError_InvalidHandle;
}
vr::EVRInputError HostCreateHapticComponent(vr::PropertyContainerHandle_t container, const char* name,
                                            vr::VRInputComponentHandle_t* handle) {
    return Host() != nullptr ? Host()->DriverInput().CreateHapticComponent(container, name, handle)
                             : vr::VRInputError_InvalidHandle;
}
vr::EVRInputError HostCreateSkeletonComponent(vr::PropertyContainerHandle_t container, const char* name,
                                              const char* skeletonPath, const char* basePosePath,
                                              vr::EVRSkeletalTrackingLevel level,
                                              const vr::VRBoneTransform_t* gripLimits, uint32_t gripLimitCount,
                                              vr::VRInputComponentHandle_t* handle) {
    // gripLimits is an array of gripLimitCount entries, so the two must be passed on together. The
    // handle comes last here, while for scalar components it stands before the type and units.
    return Host() != nullptr
               ? Host()->DriverInput().CreateSkeletonComponent(container, name, skeletonPath, basePosePath, level,
                                                               gripLimits, gripLimitCount, handle)
               : vr::VRInputError_InvalidHandle;
}
vr::EVRInputError HostUpdateSkeletonComponent(vr::VRInputComponentHandle_t component, vr::EVRSkeletalMotionRange range,
                                              const vr::VRBoneTransform_t* transforms, uint32_t count) {
    // transforms must point to at least count bones, as the length travels separately from the
    // array.
    return Host() != nullptr ? Host()->DriverInput().UpdateSkeletonComponent(component, range, transforms, count)
                             : vr::VRInputError_InvalidHandle;
}

// Does not consult the host, so it works even when none is registered. It never returns, because a
// pure virtual slot has no implementation to go on with. The flush comes first because abort need
// not write out buffered output, and the message would be the only hint at the cause.
void HostPureCall() {
    std::fprintf(stderr, "msvc host: a pure virtual slot was called\n");
    std::fflush(stderr);
    std::abort();
}

}  // extern "C"
