#pragma once
// Scenario driver: plays the runtime's part against the real driver library,
// through a recording FakeHost.
#include <openvr_driver.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/runtime/driver_module.h"
#include "tools/runtime/fake_host.h"

namespace morvane::standin {

class Runtime {
public:
    Runtime() = default;
    // Shuts down what is still running, then unloads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The host lives as long as the Runtime, across loads.
    FakeHost& Host() { return host; }
    const FakeHost& Host() const { return host; }

    bool Load(const std::string& path, std::string* error = nullptr);
    bool Loaded() const { return module.Loaded(); }
    // HmdDriverFactory as the runtime calls it.
    void* Factory(const char* interfaceName, int* returnCode);

    // Gets the provider from the factory and initialises it with the host;
    // VRInitError_Init_InterfaceNotFound without a library or a provider.
    vr::EVRInitError Init();
    vr::IServerTrackedDeviceProvider* Provider() const { return provider; }

    void RunFrame();
    // `count` frames, `interval` apart.
    void RunFrames(int count, std::chrono::microseconds interval);

    // Activates the devices registered since the last load and not yet
    // active, in registration order with the indexes 0, 1, 2...; the first
    // failure, or VRInitError_None.
    vr::EVRInitError ActivateAll();
    void Deactivate(uint32_t index);
    void DeactivateAll();
    // The devices are gone afterwards: they are no longer listed.
    void Cleanup();

    // What the runtime does before it lets a driver go: deactivates the
    // active devices and, after a successful Init, runs Cleanup if it has not
    // run since. Then the library is unloaded.
    void Unload();
    // What a runtime that exits or crashes does: unloads the library with its
    // devices as they are, without Deactivate or Cleanup.
    void Abandon();

    // Devices registered since the last load, by index.
    std::size_t DeviceCount() const;
    vr::ITrackedDeviceServerDriver* Device(uint32_t index) const;
    std::string Serial(uint32_t index) const;
    bool IsActive(uint32_t index) const;

private:
    std::vector<DeviceAdded> Devices() const;

    FakeHost host;
    DriverModule module;
    vr::IServerTrackedDeviceProvider* provider = nullptr;
    bool initialised = false;           // Init succeeded and Cleanup has not run since
    std::size_t firstRegistration = 0;  // registrations before belong to an earlier load
    std::vector<bool> active;
};

}  // namespace morvane::standin
