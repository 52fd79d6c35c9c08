/*
 * Takes an OpenVR driver library through its life: load it, fetch the provider from its factory,
 * initialise that with the host, run frames, activate devices and take it all down again. The
 * device list is not stored but rebuilt from the host's DeviceAdded records, starting at
 * firstRegistration; active runs parallel to it, so one index means the same device in both. Load
 * must come before Init, and ActivateAll finds devices only once the driver has registered them.
 */
#include "tools/runtime/runtime.h"

#include <thread>

namespace morvane::standin {

Runtime::~Runtime() { Unload(); }

bool Runtime::Load(const std::string& path, std::string* error) {
    Unload();
    // The host keeps its records across loads, so the count so far marks where the new list
    // starts: after 2 earlier registrations, the next device gets index 0.
    firstRegistration = host.Records().Of<DeviceAdded>().size();
    return module.Load(path, error);
}

void* Runtime::Factory(const char* interfaceName, int* returnCode) { return module.Factory(interfaceName, returnCode); }

vr::EVRInitError Runtime::Init() {
    int returnCode = vr::VRInitError_None;
    // The runtime asks for the provider version it speaks, whatever the header says.
    provider = static_cast<vr::IServerTrackedDeviceProvider*>(Factory("IServerTrackedDeviceProvider_004", &returnCode));
    if (provider == nullptr) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    const vr::EVRInitError result = provider->Init(&host);
    initialised = result == vr::VRInitError_None;
    return result;
}

void Runtime::RunFrame() {
    if (provider != nullptr) {
        provider->RunFrame();
    }
}

void Runtime::RunFrames(int count, std::chrono::microseconds interval) {
    for (int frame = 0; frame < count; ++frame) {
        // The pause goes between frames: 3 frames sleep twice, 1 or 0 frames not at all.
        if (frame > 0) {
            std::this_thread::sleep_for(interval);
        }
        RunFrame();
    }
}

std::vector<DeviceAdded> Runtime::Devices() const {
    std::vector<DeviceAdded> all = host.Records().Of<DeviceAdded>();
    if (all.size() <= firstRegistration) {
        return {};
    }
    return std::vector<DeviceAdded>(all.begin() + static_cast<std::ptrdiff_t>(firstRegistration), all.end());
}

vr::EVRInitError Runtime::ActivateAll() {
    const std::vector<DeviceAdded> devices = Devices();
    // Adds false for devices registered since the last call and keeps the flags already set, so a
    // repeated call reaches the newcomers and those that failed before.
    active.resize(devices.size(), false);
    vr::EVRInitError firstFailure = vr::VRInitError_None;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (active[index] || devices[index].driver == nullptr) {
            continue;
        }
        const vr::EVRInitError result = devices[index].driver->Activate(static_cast<uint32_t>(index));
        // A failure leaves the flag false and the loop goes on, so one bad device does not keep
        // the later ones from being activated.
        active[index] = result == vr::VRInitError_None;
        if (result != vr::VRInitError_None && firstFailure == vr::VRInitError_None) {
            firstFailure = result;
        }
    }
    return firstFailure;
}

void Runtime::Deactivate(uint32_t index) {
    if (!IsActive(index)) {
        return;
    }
    Device(index)->Deactivate();
    active[index] = false;
}

void Runtime::DeactivateAll() {
    for (std::size_t index = 0; index < active.size(); ++index) {
        Deactivate(static_cast<uint32_t>(index));
    }
}

void Runtime::Cleanup() {
    if (provider != nullptr) {
        provider->Cleanup();
    }
    initialised = false;
    // Cleanup deletes the devices; a later Init registers new ones.
    firstRegistration = host.Records().Of<DeviceAdded>().size();
    // A flag left true would make ActivateAll pass over the new device that gets the same index
    // after the next Init.
    active.clear();
}

void Runtime::Unload() {
    if (module.Loaded()) {
        DeactivateAll();
        if (initialised) {
            Cleanup();
        }
    }
    module.Unload();
    provider = nullptr;
    initialised = false;
    active.clear();
}

void Runtime::Abandon() {
    module.Unload();
    provider = nullptr;
    initialised = false;
    active.clear();
}

std::size_t Runtime::DeviceCount() const { return Devices().size(); }

vr::ITrackedDeviceServerDriver* Runtime::Device(uint32_t index) const {
    const std::vector<DeviceAdded> devices = Devices();
    return index < devices.size() ? devices[index].driver : nullptr;
}

std::string Runtime::Serial(uint32_t index) const {
    const std::vector<DeviceAdded> devices = Devices();
    return index < devices.size() ? devices[index].serial : std::string();
}

bool Runtime::IsActive(uint32_t index) const { return index < active.size() && active[index]; }

}  // namespace morvane::standin
