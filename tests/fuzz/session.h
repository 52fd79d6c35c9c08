#pragma once
// What both fuzz targets drive: the driver's real provider and devices, in
// process, against a checking host and the real shared block. Each call is
// one a runtime could make: no device is called after the Cleanup or the
// destruction that deleted it. The library also sets the process up for both
// targets (LLVMFuzzerInitialize, in session.cpp).
#include <openvr_driver.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "provider/provider_data.h"
#include "server/server.h"
#include "tests/fuzz/fuzz_host.h"
#include "tools/companion/companion.h"

namespace morvane::fuzz {

// The fuzz input, read from the front; past its end every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return offset_ >= size_; }
    uint8_t Byte();
    void Bytes(void* out, std::size_t count);
    template <typename T>
    T Value() {
        T value{};
        Bytes(&value, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

class Session {
public:
    // The block's name in this process, and the companion's side of it,
    // created once per process. Each process has a block of its own:
    // parallel jobs (-fork, -jobs) share one /dev/shm, and another job's
    // record landing between this one's write and the driver's read would
    // look like the driver's fault.
    static const std::string& BlockName();
    static companion::Block& SharedBlock();

    Session();
    // Destroys the provider without Cleanup, as an unload does.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ProviderData& Block() { return *SharedBlock().Data(); }

    void Init();
    void Cleanup();
    void RunFrame();
    void Standby();
    // The library let go and loaded again: a new provider, the old one
    // destroyed without Cleanup.
    void Reload();

    std::size_t DeviceCount() const { return devices.size(); }
    // Device calls; `which` picks among the live devices, nothing without one.
    void Activate(uint8_t which);
    void Deactivate(uint8_t which);
    void ActivateAll();
    void DeactivateAll();
    void DeviceStandby(uint8_t which);
    vr::DriverPose_t Pose(uint8_t which);
    bool IsHmd(uint8_t which) const;
    void DebugRequest(uint8_t which);
    // Every display question with arguments from the input.
    void AskDisplay(Input& input);
    // A haptic request to a live controller's component, or to a made-up one.
    void QueueHaptic(uint8_t which, float amplitude, float duration, float frequency);
    void QueueEvent(uint32_t type, uint8_t which);

private:
    vr::ITrackedDeviceServerDriver* Device(uint8_t which) const;
    vr::IVRDisplayComponent* Display() const;

    std::unique_ptr<FuzzHost> host;
    std::unique_ptr<Server> server;
    std::vector<vr::ITrackedDeviceServerDriver*> devices;
    std::vector<bool> active;
};

// Aborts when a distortion answer for finite coordinates is not finite.
void CheckDistortion(const vr::DistortionCoordinates_t& coordinates);
// Aborts when `q` is not of unit length.
void CheckUnit(const vr::HmdQuaternion_t& q);

}  // namespace morvane::fuzz
