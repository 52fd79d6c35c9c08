// The runtime's side of the driver context, compiled for the MSVC ABI: the
// host interfaces at the versions the driver speaks, laid out as MSVC lays
// them out. Each operation hands its arguments to the recording host of the
// MinGW half through the seam; events are queued and handed out here, in
// MSVC's VREvent_t.
#include "tests/msvc_host/msvc/host_context.h"

#include "driver/host_interfaces.h"
#include "tests/msvc_host/seam.h"

namespace morvane::msvc_host {
namespace {

// Gives the driver a full set of host interfaces whose objects hold no state. The driver calls
// GetGenericInterface on the object from Context(), Find picks the object by comparing version
// strings, and the calls on that object go straight on to Host functions. PollNextEvent is
// answered here instead, by TakeEvent from a ring of 32 events that the MsvcQueue functions fill.
// The ring has no lock, so queueing and polling must happen on one thread. The strings are
// compared by hand because no runtime library is linked.
bool SameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        // Null equals only null, so a null version never matches a real name, and the loop below
        // can dereference both pointers.
        return a == b;
    }
    // The end of b needs no test of its own: its terminator differs from any character of a that
    // is not the terminator. For "abc" and "ab" the loop stops at 'c' against '\0', and the final
    // comparison gives false.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

// Interfaces at namespace scope with external linkage, as the driver declares
// them: no optimiser may prove them unused.
class ServerDriverHost final : public morvane::IVRServerDriverHost005 {
public:
    bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass deviceClass,
                            vr::ITrackedDeviceServerDriver* driver) override {
        return HostTrackedDeviceAdded(serial, deviceClass, driver);
    }
    void TrackedDevicePoseUpdated(uint32_t index, const vr::DriverPose_t& pose, uint32_t poseSize) override {
        // The reference turns into a pointer to the driver's own pose, with no copy made here.
        // poseSize goes on exactly as the driver gave it, not replaced by a sizeof of this half.
        HostTrackedDevicePoseUpdated(index, &pose, poseSize);
    }
    void VsyncEvent(double offset) override { HostVsyncEvent(offset); }
    void VendorSpecificEvent(uint32_t index, vr::EVREventType type, const vr::VREvent_Data_t& data,
                             double offset) override {
        HostVendorSpecificEvent(index, type, &data, offset);
    }
    bool IsExiting() override { return HostIsExiting(); }
    // The only operation of this class that does not go directly to a Host function, since the
    // events lie in this half's queue. TakeEvent does the size check and the reporting.
    bool PollNextEvent(vr::VREvent_t* event, uint32_t size) override { return TakeEvent(event, size); }
    void GetRawTrackedDevicePoses(float predicted, vr::TrackedDevicePose_t* poses, uint32_t count) override {
        HostGetRawTrackedDevicePoses(predicted, poses, count);
    }
    void TrackedDeviceDisplayTransformUpdated(uint32_t index, vr::HmdMatrix34_t left,
                                              vr::HmdMatrix34_t right) override {
        // The matrices arrive by value, so these addresses are of this call's parameters and are
        // dead once it returns. The receiving side has to copy whatever it wants to keep.
        HostTrackedDeviceDisplayTransformUpdated(index, &left, &right);
    }
    void RequestRestart(const char* reason, const char* executable, const char* arguments,
                        const char* directory) override {
        HostRequestRestart(reason, executable, arguments, directory);
    }
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming* timing, uint32_t frames) override {
        return HostGetFrameTimings(timing, frames);
    }
};

// Each method overrides a slot declared in the base, so the slot order comes from IVRSettings002
// and not from the order written here. Changing the base would move the slots under a driver built
// for this version.
class Settings final : public morvane::IVRSettings002 {
public:
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError error) override {
        return HostSettingsErrorName(error);
    }
    bool Sync(bool force, vr::EVRSettingsError* error) override { return HostSettingsSync(force, error); }
    void SetBool(const char* section, const char* key, bool value, vr::EVRSettingsError* error) override {
        HostSetBool(section, key, value, error);
    }
    void SetInt32(const char* section, const char* key, int32_t value, vr::EVRSettingsError* error) override {
        HostSetInt32(section, key, value, error);
    }
    void SetFloat(const char* section, const char* key, float value, vr::EVRSettingsError* error) override {
        HostSetFloat(section, key, value, error);
    }
    void SetString(const char* section, const char* key, const char* value, vr::EVRSettingsError* error) override {
        HostSetString(section, key, value, error);
    }
    bool GetBool(const char* section, const char* key, vr::EVRSettingsError* error) override {
        return HostGetBool(section, key, error);
    }
    int32_t GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) override {
        return HostGetInt32(section, key, error);
    }
    float GetFloat(const char* section, const char* key, vr::EVRSettingsError* error) override {
        return HostGetFloat(section, key, error);
    }
    void GetString(const char* section, const char* key, char* value, uint32_t size,
                   vr::EVRSettingsError* error) override {
        // Nothing is returned: the text reaches the driver only through value, limited by size,
        // and the outcome only through error.
        HostGetString(section, key, value, size, error);
    }
    void RemoveSection(const char* section, vr::EVRSettingsError* error) override { HostRemoveSection(section, error); }
    void RemoveKeyInSection(const char* section, const char* key, vr::EVRSettingsError* error) override {
        HostRemoveKeyInSection(section, key, error);
    }
};

// Batches cross as a bare pointer and a count, without conversion, so both halves must agree on
// the layout of PropertyRead_t and PropertyWrite_t.
class Properties final : public vr::IVRProperties {
public:
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t* batch,
                                                uint32_t count) override {
        return HostReadPropertyBatch(container, batch, count);
    }
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t* batch,
                                                 uint32_t count) override {
        return HostWritePropertyBatch(container, batch, count);
    }
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError error) override { return HostPropErrorName(error); }
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) override {
        return HostTrackedDeviceToPropertyContainer(index);
    }
};

class DriverLog final : public vr::IVRDriverLog {
public:
    void Log(const char* message) override { HostLog(message); }
};

class DriverManager final : public vr::IVRDriverManager {
public:
    uint32_t GetDriverCount() const override { return HostGetDriverCount(); }
    uint32_t GetDriverName(vr::DriverId_t driver, char* value, uint32_t size) override {
        return HostGetDriverName(driver, value, size);
    }
    // Looks up a driver by its name. The context's GetDriverHandle takes no argument, hence the
    // two separate Host functions.
    vr::DriverHandle_t GetDriverHandle(const char* name) override { return HostGetDriverHandleByName(name); }
    bool IsEnabled(vr::DriverId_t driver) const override { return HostIsDriverEnabled(driver); }
};

class Resources final : public vr::IVRResources {
public:
    uint32_t LoadSharedResource(const char* name, char* buffer, uint32_t size) override {
        return HostLoadSharedResource(name, buffer, size);
    }
    uint32_t GetResourceFullPath(const char* name, const char* typeDirectory, char* buffer, uint32_t size) override {
        return HostGetResourceFullPath(name, typeDirectory, buffer, size);
    }
};

// The Create calls let the host side write the new component's handle through the driver's pointer
// and return its result code unchanged. That handle is what the Update calls pass back, and what a
// queued haptic event carries to name its target.
class DriverInput final : public vr::IVRDriverInput {
public:
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                             vr::VRInputComponentHandle_t* handle) override {
        return HostCreateBooleanComponent(container, name, handle);
    }
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t component, bool value,
                                             double offset) override {
        return HostUpdateBooleanComponent(component, value, offset);
    }
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t container, const char* name,
                                            vr::VRInputComponentHandle_t* handle, vr::EVRScalarType type,
                                            vr::EVRScalarUnits units) override {
        return HostCreateScalarComponent(container, name, handle, type, units);
    }
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t component, float value,
                                            double offset) override {
        return HostUpdateScalarComponent(component, value, offset);
    }
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t container, const char* name,
                                            vr::VRInputComponentHandle_t* handle) override {
        return HostCreateHapticComponent(container, name, handle);
    }
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t container, const char* name,
                                              const char* skeletonPath, const char* basePosePath,
                                              vr::EVRSkeletalTrackingLevel level,
                                              const vr::VRBoneTransform_t* gripLimits, uint32_t gripLimitCount,
                                              vr::VRInputComponentHandle_t* handle) override {
        return HostCreateSkeletonComponent(container, name, skeletonPath, basePosePath, level, gripLimits,
                                           gripLimitCount, handle);
    }
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t component, vr::EVRSkeletalMotionRange range,
                                              const vr::VRBoneTransform_t* transforms, uint32_t count) override {
        return HostUpdateSkeletonComponent(component, range, transforms, count);
    }
};

class DriverContext final : public vr::IVRDriverContext {
public:
    // Hands out this half's object for a version the recording host offers.
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        // Two conditions must hold: the recording host agrees to serve the version, and Find knows
        // an object for it. The host is asked first, so it can refuse an interface that exists
        // here. Either failure ends in null.
        void* found = HostServes(version) ? Find(version) : nullptr;
        // The caller may pass null when it does not want the code. Otherwise it is written on
        // success too, so an older value in it cannot be mistaken for this answer.
        if (error != nullptr) {
            *error = found != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
        }
        return found;
    }
    vr::DriverHandle_t GetDriverHandle() override { return HostDriverHandle(); }

private:
    // Only declared here, because its body takes the addresses of objects defined after this
    // class.
    static void* Find(const char* version);
};

// Constant-initialised: this half has no runtime library to run constructors.
[[clang::require_constant_initialization]] ServerDriverHost serverDriverHost;
// The attribute makes the build fail if an object would need code to run at startup. Giving one of
// these classes a member with a non-constant constructor is therefore caught by the compiler.
[[clang::require_constant_initialization]] Settings settings;
[[clang::require_constant_initialization]] Properties properties;
[[clang::require_constant_initialization]] DriverLog driverLog;
[[clang::require_constant_initialization]] DriverManager driverManager;
[[clang::require_constant_initialization]] Resources resources;
[[clang::require_constant_initialization]] DriverInput driverInput;
[[clang::require_constant_initialization]] DriverContext context;

// Matches the whole text and its case, so another version of the same interface gets null rather
// than an object with different slots. A null version falls through to null as well.
void* DriverContext::Find(const char* version) {
    // Each pointer is converted to the interface type the driver casts back to.
    if (SameText(version, morvane::kServerDriverHostVersion)) {
        return static_cast<morvane::IVRServerDriverHost005*>(&serverDriverHost);
    }
    if (SameText(version, morvane::kSettingsVersion)) {
        return static_cast<morvane::IVRSettings002*>(&settings);
    }
    if (SameText(version, vr::IVRProperties_Version)) {
        return static_cast<vr::IVRProperties*>(&properties);
    }
    if (SameText(version, vr::IVRDriverLog_Version)) {
        return static_cast<vr::IVRDriverLog*>(&driverLog);
    }
    if (SameText(version, vr::IVRDriverManager_Version)) {
        return static_cast<vr::IVRDriverManager*>(&driverManager);
    }
    if (SameText(version, vr::IVRResources_Version)) {
        return static_cast<vr::IVRResources*>(&resources);
    }
    if (SameText(version, vr::IVRDriverInput_Version)) {
        return static_cast<vr::IVRDriverInput*>(&driverInput);
    }
    return nullptr;
}

// The object has static storage: each call gives the same address, and the caller must not delete
// it.
vr::IVRDriverContext* Context() { return &context; }

// ---- the event queue (the runtime's thread only: RunFrame and the test) ----

namespace {

constexpr uint32_t kQueueCapacity = 32;
// A ring: the oldest event is at queueHead, and queueCount events follow it, wrapping past the
// end. Slots outside that range hold stale data.
vr::VREvent_t queue[kQueueCapacity];
uint32_t queueHead = 0;
// Keeping a count instead of a tail index tells a full ring from an empty one; in both cases the
// next free slot would equal queueHead.
uint32_t queueCount = 0;

// Works on bytes so that padding and the unused part of the event's data union become zero too.
void ClearBytes(void* target, uint32_t size) {
    auto* bytes = static_cast<unsigned char*>(target);
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

vr::VREvent_t* NewEvent(uint32_t eventType, uint32_t deviceIndex) {
    // A full queue refuses the new event before anything has changed. Queued events are never
    // overwritten.
    if (queueCount == kQueueCapacity) {
        return nullptr;
    }
    // The first free slot lies just behind the newest event. With queueHead 30 and queueCount 5,
    // slots 30, 31, 0, 1 and 2 are taken, and (30 + 5) % 32 gives 3.
    vr::VREvent_t* event = &queue[(queueHead + queueCount) % kQueueCapacity];
    // The event counts as queued before its fields are filled. That works only because no poll can
    // come in between on the single thread that uses the queue.
    ++queueCount;
    // Slots are reused, so without this a plain event could carry the haptic data of an earlier
    // one.
    ClearBytes(event, sizeof *event);
    event->eventType = eventType;
    event->trackedDeviceIndex = deviceIndex;
    return event;
}

}  // namespace

bool TakeEvent(vr::VREvent_t* event, uint32_t size) {
    if (event == nullptr || size != sizeof(vr::VREvent_t)) {
        // The event stays queued: a buffer of another size would be overrun.
        HostEventPolled(vr::VREvent_None, size, false);
        return false;
    }
    // An empty queue leaves the caller's event untouched and makes no HostEventPolled call, so the
    // poll that ends a drain loop adds nothing to the records.
    if (queueCount == 0) {
        return false;
    }
    *event = queue[queueHead];
    // Steps to the next slot and wraps at the end: from 31 it goes to (31 + 1) % 32, which is 0.
    queueHead = (queueHead + 1) % kQueueCapacity;
    --queueCount;
    // The type is read from the caller's copy, because the slot has already been given back to the
    // ring.
    HostEventPolled(event->eventType, size, true);
    return true;
}

// False means the queue was full and nothing was added. Apart from type and device index the event
// is all zeros.
extern "C" bool MsvcQueueEvent(uint32_t eventType, uint32_t deviceIndex) {
    return NewEvent(eventType, deviceIndex) != nullptr;
}

extern "C" bool MsvcQueueHapticEvent(uint64_t component, float amplitude, float durationSeconds, float frequency,
                                     uint64_t container) {
    // The device index is deliberately invalid: the component handle alone says which controller
    // is meant.
    vr::VREvent_t* event = NewEvent(vr::VREvent_Input_HapticVibration, vr::k_unTrackedDeviceIndexInvalid);
    if (event == nullptr) {
        return false;
    }
    // The fields are set by name because the parameters come in another order: amplitude,
    // duration, frequency. All three are floats, so a mix-up would compile without a warning.
    event->data.hapticVibration.containerHandle = container;
    event->data.hapticVibration.componentHandle = component;
    event->data.hapticVibration.fDurationSeconds = durationSeconds;
    event->data.hapticVibration.fFrequency = frequency;
    event->data.hapticVibration.fAmplitude = amplitude;
    return true;
}

extern "C" uint32_t MsvcPendingEvents() { return queueCount; }
// Size and data offset as this half's compiler sees them. The test compares both with its own
// values before it relies on events crossing over.
extern "C" uint32_t MsvcEventSize() { return sizeof(vr::VREvent_t); }
extern "C" uint32_t MsvcEventDataOffset() { return __builtin_offsetof(vr::VREvent_t, data); }

}  // namespace morvane::msvc_host
