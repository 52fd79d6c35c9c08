// The library's one way in: the runtime asks for the device provider here.
#include <openvr_driver.h>

#include <cstring>
#include <type_traits>

#include "driver/driver_log.h"
#include "driver/interface_versions.h"
#include "server/server.h"

namespace {
// Constructed at library load, before the runtime can call the factory;
// destroyed at unload, which releases the shared block.
morvane::Server server;
static_assert(std::is_nothrow_default_constructible_v<morvane::Server>, "nothing can catch at library load");
}  // namespace

#if defined(_WIN32)
#define MORVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define MORVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MORVANE_EXPORT void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode) {
    if (pInterfaceName != nullptr && std::strcmp(pInterfaceName, morvane::kServerTrackedDeviceProviderVersion) == 0) {
        morvane::DriverLog::Log(morvane::LogLevel::Info, "Returning SERVER instance");
        return static_cast<vr::IServerTrackedDeviceProvider*>(&server);
    }
    morvane::DriverLog::Log(morvane::LogLevel::Info, "Requested Interface Not Found (%s)",
                            pInterfaceName != nullptr ? pInterfaceName : "");
    if (pReturnCode != nullptr) {
        *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    }
    return nullptr;
}
