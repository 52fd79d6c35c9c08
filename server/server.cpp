#include "server/server.h"

#include <exception>

#include "controller/controller.h"
#include "display/display_manager.h"
#include "driver/driver_log.h"
#include "driver/host_interfaces.h"
#include "driver/interface_versions.h"
#include "hmd/hmd.h"

namespace morvane {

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
    DriverLog::Log(2, "Server starting up");
    return SetUpDevices();
}

vr::EVRInitError Server::SetUpDevices() {
    // A second Init without Cleanup would leak and re-register the devices.
    if (hmd != nullptr) {
        return vr::VRInitError_None;
    }
    if (memoryMap.Data() == nullptr) {
        try {
            memoryMap.Create(kProviderBlockName, kProviderBlockSize);
        } catch (const std::exception& failure) {
            DriverLog::Log(1, "Fatal: Pipe creation to Morvane provider failed. %s", failure.what());
            return vr::VRInitError_VendorSpecific_HmdFound_CantOpenDevice;
        }
    }
    providerData = static_cast<ProviderData*>(memoryMap.Data());

    displayManager = new DisplayManager();
    hmd = new HMD(providerData, displayManager);
    const uint32_t deviceFlags = providerData->deviceFlags;
    if ((deviceFlags & kDeviceRightController) != 0) {
        controllers[kRightControllerSlot] = new Controller(providerData, kControllerRight);
    }
    if ((deviceFlags & kDeviceLeftController) != 0) {
        controllers[kLeftControllerSlot] = new Controller(providerData, kControllerLeft);
    }
    return vr::VRInitError_None;
}

void Server::Cleanup() {
    DriverLog::Log(2, "Server cleaning up");
    TearDownDevices();
}

void Server::TearDownDevices() {
    delete hmd;
    hmd = nullptr;
    if (displayManager != nullptr) {
        displayManager->Cleanup();
    } else {
        // The line belongs to every Cleanup, with or without a manager.
        DriverLog::Log(2, "DisplayManager cleaning up..");
    }
    delete displayManager;
    displayManager = nullptr;
    for (Controller*& controller : controllers) {
        delete controller;
        controller = nullptr;
    }
    // The block stays mapped until the library is unloaded.
}

const char* const* Server::GetInterfaceVersions() { return InterfaceVersions(); }

void Server::RunFrame() {
    IVRServerDriverHost005* serverHost = host::ServerDriverHost();
    if (serverHost != nullptr) {
        vr::VREvent_t event{};
        while (serverHost->PollNextEvent(&event, sizeof event)) {
            HandleEvent(event);
            event = {};
        }
    }
    UpdateFrame();
}

void Server::HandleEvent(const vr::VREvent_t& event) {
    for (Controller* controller : controllers) {
        if (controller != nullptr) {
            controller->HandleEvent(event);
        }
    }
}

void Server::UpdateFrame() {
    for (Controller* controller : controllers) {
        if (controller != nullptr) {
            controller->UpdateFrame();
        }
    }
    // The runtime only calls RunFrame after a successful Init, but a frame
    // without devices must not take the runtime down either.
    if (hmd == nullptr || providerData == nullptr) {
        return;
    }
    if (!exitForwarded && (providerData->statusFlags & kStatusExitRequested) != 0) {
        DriverLog::Log(2, "exit requested from host application");
        exitForwarded = true;
        hmd->RequestQuit();
    }
    hmd->UpdateIpd(providerData->ipd);
}

bool Server::ShouldBlockStandbyMode() { return false; }

void Server::EnterStandby() { DriverLog::Log(3, "Server entering standby"); }

void Server::LeaveStandby() { DriverLog::Log(3, "Server leaving standby"); }

}  // namespace morvane
