#include "driver/host_interfaces.h"

#include <atomic>
#include <cstring>

namespace morvane::host {
namespace {

// Atomics because the tracking thread reaches the host through the same
// accessors as the runtime's threads.
std::atomic<vr::IVRDriverContext*> g_context{nullptr};

template <typename T>
class CachedInterface {
public:
    explicit constexpr CachedInterface(const char* interfaceVersion) noexcept : version(interfaceVersion) {}

    T* Get() {
        T* cached = pointer.load(std::memory_order_acquire);
        if (cached != nullptr) {
            return cached;
        }
        vr::IVRDriverContext* context = g_context.load(std::memory_order_acquire);
        if (context == nullptr) {
            return nullptr;
        }
        vr::EVRInitError error = vr::VRInitError_None;
        cached = static_cast<T*>(context->GetGenericInterface(version, &error));
        if (cached != nullptr) {
            pointer.store(cached, std::memory_order_release);
        }
        return cached;
    }

    void Forget() { pointer.store(nullptr, std::memory_order_release); }

private:
    const char* version;
    std::atomic<T*> pointer{nullptr};
};

CachedInterface<IVRServerDriverHost005> g_serverDriverHost{kServerDriverHostVersion};
CachedInterface<IVRSettings002> g_settings{kSettingsVersion};
CachedInterface<vr::IVRProperties> g_properties{kPropertiesVersion};
CachedInterface<vr::IVRDriverLog> g_driverLog{kDriverLogVersion};
CachedInterface<vr::IVRDriverManager> g_driverManager{kDriverManagerVersion};
CachedInterface<vr::IVRResources> g_resources{kResourcesVersion};
CachedInterface<vr::IVRDriverInput> g_driverInput{kDriverInputVersion};

}  // namespace

vr::EVRInitError Acquire(vr::IVRDriverContext* context) {
    g_context.store(context, std::memory_order_release);
    g_serverDriverHost.Forget();
    g_settings.Forget();
    g_properties.Forget();
    g_driverLog.Forget();
    g_driverManager.Forget();
    g_resources.Forget();
    g_driverInput.Forget();

    // In this order, stopping at the first missing one. The properties
    // interface is asked for but not required.
    if (g_serverDriverHost.Get() == nullptr || g_settings.Get() == nullptr) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    g_properties.Get();
    if (g_driverLog.Get() == nullptr || g_driverManager.Get() == nullptr || g_resources.Get() == nullptr) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    return vr::VRInitError_None;
}

IVRServerDriverHost005* ServerDriverHost() { return g_serverDriverHost.Get(); }
IVRSettings002* Settings() { return g_settings.Get(); }
vr::IVRProperties* Properties() { return g_properties.Get(); }
vr::IVRDriverLog* DriverLog() { return g_driverLog.Get(); }
vr::IVRDriverManager* DriverManager() { return g_driverManager.Get(); }
vr::IVRResources* Resources() { return g_resources.Get(); }
vr::IVRDriverInput* DriverInput() { return g_driverInput.Get(); }

void WriteProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag,
                   const void* value, uint32_t size) {
    vr::IVRProperties* properties = Properties();
    if (properties == nullptr) {
        return;
    }
    vr::PropertyWrite_t entry{};
    entry.prop = prop;
    entry.writeType = vr::PropertyWrite_Set;
    entry.eSetError = vr::TrackedProp_Success;
    entry.pvBuffer = const_cast<void*>(value);  // the runtime only reads it
    entry.unBufferSize = size;
    entry.unTag = tag;
    entry.eError = vr::TrackedProp_Success;
    properties->WritePropertyBatch(container, &entry, 1);
}

void WriteFloatProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, float value) {
    WriteProperty(container, prop, vr::k_unFloatPropertyTag, &value, sizeof value);
}

void WriteInt32Property(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, int32_t value) {
    WriteProperty(container, prop, vr::k_unInt32PropertyTag, &value, sizeof value);
}

void WriteUint64Property(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, uint64_t value) {
    WriteProperty(container, prop, vr::k_unUint64PropertyTag, &value, sizeof value);
}

void WriteBoolProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, bool value) {
    WriteProperty(container, prop, vr::k_unBoolPropertyTag, &value, sizeof value);
}

void WriteStringProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, const char* value) {
    WriteProperty(container, prop, vr::k_unStringPropertyTag, value, static_cast<uint32_t>(std::strlen(value) + 1));
}

vr::PropertyContainerHandle_t PropertyContainer(vr::TrackedDeviceIndex_t index) {
    vr::IVRProperties* properties = Properties();
    return properties != nullptr ? properties->TrackedDeviceToPropertyContainer(index)
                                 : vr::k_ulInvalidPropertyContainer;
}

void PushPose(uint32_t index, const vr::DriverPose_t& pose) {
    if (IVRServerDriverHost005* serverHost = ServerDriverHost()) {
        serverHost->TrackedDevicePoseUpdated(index, pose, sizeof(vr::DriverPose_t));
    }
}

}  // namespace morvane::host
