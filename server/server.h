#pragma once
// The tracked-device provider the runtime drives: opens the shared block,
// creates the devices, runs the per-frame work and deletes the devices.
#include <openvr_driver.h>

#include <chrono>
#include <memory>

#include "provider/provider_data.h"
#include "provider/provider_link.h"

namespace morvane {

class HMD;
class Controller;
class DisplayManager;

inline constexpr int kControllerSlots = 4;
inline constexpr int kLeftControllerSlot = 1;
inline constexpr int kRightControllerSlot = 2;

// The interface versions the driver is built against, null-terminated.
const char* const* InterfaceVersions();

class Server final : public vr::IServerTrackedDeviceProvider {
public:
    // `name` names the companion's block: the real one in the runtime,
    // another in a process that must not share it (each fuzzing job).
    explicit Server(const char* name = kProviderBlockName) noexcept;
    // The runtime may unload the library or exit without Cleanup: whatever
    // Cleanup left, the devices and the HMD's tracking thread end first,
    // then the mapping is released.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runtime thread, once before anything else: host interfaces, log sink,
    // block and devices. 105 without a host interface, 1101 without the block.
    vr::EVRInitError Init(vr::IVRDriverContext* pDriverContext) override;
    // Runtime thread, before unload; the runtime has deactivated the devices.
    void Cleanup() override;
    const char* const* GetInterfaceVersions() override;
    // Runtime thread, once per frame; never blocks.
    void RunFrame() override;
    bool ShouldBlockStandbyMode() override;
    void EnterStandby() override;
    void LeaveStandby() override;

private:
    vr::EVRInitError SetUpDevices();
    void HandleEvent(const vr::VREvent_t& event);
    void UpdateFrame(const ProviderData& block);
    void TearDownDevices();

    void FollowBlockName(std::chrono::milliseconds interval);

    // The block: the companion's object and the snapshot the devices read.
    const char* blockName;
    ProviderLink link;
    std::unique_ptr<HMD> hmd;
    std::unique_ptr<Controller> controllers[kControllerSlots];
    std::unique_ptr<DisplayManager> displayManager;
    bool exitForwarded = false;
    // RunFrame looks at the block's name every 8th frame (90 ms at 90 Hz,
    // 400 ms at 20), the first frame included.
    static constexpr unsigned kFramesPerNameCheck = 8;
    unsigned framesSinceNameCheck = kFramesPerNameCheck - 1;
};

}  // namespace morvane
