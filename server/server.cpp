#include "server/server.h"

#include <cstddef>
#include <exception>
#include <string>

#include "controller/controller.h"
#include "display/display_manager.h"
#include "driver/driver_log.h"
#include "driver/host_interfaces.h"
#include "driver/interface_versions.h"
#include "hmd/hmd.h"

namespace morvane {
namespace {

constexpr std::chrono::milliseconds kBlockNameCheckInterval{250};

}  // namespace

const char* const* InterfaceVersions() {
    // The versions this driver speaks; the installed header's own list names
    // newer ones. The driver implements none of the literal ones.
    static const char* const versions[] = {
        kSettingsVersion,
        kTrackedDeviceServerDriverVersion,
        kDisplayComponentVersion,
        "IVRDriverDirectModeComponent_005",
        "IVRCameraComponent_003",
        kServerTrackedDeviceProviderVersion,
        "IVRWatchdogProvider_001",
        "IVRVirtualDisplay_002",
        kDriverManagerVersion,
        kResourcesVersion,
        "IVRCompositorPluginProvider_001",
        nullptr,
    };
    return versions;
}

// Here, where the devices' types are complete.
Server::Server(const char* name) noexcept : blockName(name) {}

Server::~Server() {
    // The host may be partly torn down by now (exit): nothing more goes to
    // its log, and the teardown calls nothing else of it.
    DriverLog::SetSink(nullptr);
    TearDownDevices();
}

vr::EVRInitError Server::Init(vr::IVRDriverContext* pDriverContext) {
    const vr::EVRInitError acquired = host::Acquire(pDriverContext);
    if (acquired != vr::VRInitError_None) {
        return acquired;  // no sink yet, so nothing can be logged
    }
    DriverLog::SetSink(host::DriverLog());
    DriverLog::Log(LogLevel::Info, "Server starting up");
    return SetUpDevices();
}

vr::EVRInitError Server::SetUpDevices() {
    // A second Init without Cleanup would leak and re-register the devices.
    if (hmd != nullptr) {
        return vr::VRInitError_None;
    }
    if (!link.IsOpen()) {
        try {
            link.Open(blockName, kProviderBlockSize);
        } catch (const std::exception& failure) {
            DriverLog::Log(LogLevel::Failure, "Fatal: Pipe creation to Morvane provider failed. %s", failure.what());
            return vr::VRInitError_VendorSpecific_HmdFound_CantOpenDevice;
        }
    } else {
        // A new Init of a loaded library: the companion may have re-created
        // the block since the last one.
        FollowBlockName(std::chrono::milliseconds(0));
        link.Refresh();
    }

    displayManager = std::make_unique<DisplayManager>();
    hmd = std::make_unique<HMD>(&link, displayManager.get());
    const uint32_t deviceFlags = link.Get(&ProviderData::deviceFlags);
    if ((deviceFlags & kDeviceRightController) != 0) {
        controllers[kRightControllerSlot] = std::make_unique<Controller>(&link, kControllerRight);
    }
    if ((deviceFlags & kDeviceLeftController) != 0) {
        controllers[kLeftControllerSlot] = std::make_unique<Controller>(&link, kControllerLeft);
    }
    return vr::VRInitError_None;
}

void Server::Cleanup() {
    DriverLog::Log(LogLevel::Info, "Server cleaning up");
    TearDownDevices();
}

void Server::TearDownDevices() {
    // The HMD first: it keeps the display manager's address.
    hmd.reset();
    if (displayManager != nullptr) {
        displayManager->Cleanup();
    } else {
        // The line belongs to every Cleanup, with or without a manager.
        DriverLog::Log(LogLevel::Info, "DisplayManager cleaning up..");
    }
    displayManager.reset();
    for (std::unique_ptr<Controller>& controller : controllers) {
        controller.reset();
    }
    // The block stays mapped until the library is unloaded.
}

const char* const* Server::GetInterfaceVersions() { return InterfaceVersions(); }

void Server::FollowBlockName(std::chrono::milliseconds interval) {
    std::string refusal;
    switch (link.FollowName(interval, &refusal)) {
        case ProviderLink::NameChange::None:
            break;
        case ProviderLink::NameChange::Attached:
            DriverLog::Log(LogLevel::Info,
                           "Provider block was re-created by the host application: following the new one");
            break;
        case ProviderLink::NameChange::Refused:
            DriverLog::Log(LogLevel::Failure, "Fatal: Pipe creation to Morvane provider failed. %s", refusal.c_str());
            break;
    }
}

void Server::RunFrame() {
    // A companion that re-created its block is followed within a second:
    // the name is looked at every few frames, at most once per interval.
    if (++framesSinceNameCheck >= kFramesPerNameCheck) {
        framesSinceNameCheck = 0;
        FollowBlockName(kBlockNameCheckInterval);
    }
    // One read of the object per frame: the frame's work sees the block as
    // it was now, and so does whoever asks until the tracking thread or the
    // next frame reads again.
    ProviderData block;
    link.Refresh(ProviderLink::Reader::Runtime, &block);
    IVRServerDriverHost005* serverHost = host::ServerDriverHost();
    if (serverHost != nullptr) {
        vr::VREvent_t event{};
        while (serverHost->PollNextEvent(&event, sizeof event)) {
            HandleEvent(event);
            event = {};
        }
    }
    UpdateFrame(block);
}

void Server::HandleEvent(const vr::VREvent_t& event) {
    for (const std::unique_ptr<Controller>& controller : controllers) {
        if (controller != nullptr) {
            controller->HandleEvent(event);
        }
    }
}

void Server::UpdateFrame(const ProviderData& block) {
    for (const std::unique_ptr<Controller>& controller : controllers) {
        if (controller != nullptr) {
            controller->UpdateFrame(block);
        }
    }
    // The runtime only calls RunFrame after a successful Init, but a frame
    // without devices must not take the runtime down either.
    if (hmd == nullptr) {
        return;
    }
    if (!exitForwarded && (block.statusFlags & kStatusExitRequested) != 0) {
        DriverLog::Log(LogLevel::Info, "exit requested from host application");
        exitForwarded = true;
        hmd->RequestQuit();
    }
    hmd->UpdateIpd(block.ipd);
}

bool Server::ShouldBlockStandbyMode() { return false; }

void Server::EnterStandby() { DriverLog::Log(LogLevel::Debug, "Server entering standby"); }

void Server::LeaveStandby() { DriverLog::Log(LogLevel::Debug, "Server leaving standby"); }

}  // namespace morvane
