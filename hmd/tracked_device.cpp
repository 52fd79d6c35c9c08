/*
 * Reads one boolean setting from the host, treats a failed read as off, and logs the outcome under
 * the device's name.
 */
#include "hmd/tracked_device.h"

#include "driver/driver_log.h"
#include "driver/host_interfaces.h"

namespace morvane {

bool ReadEstimateVelocitySetting(const char* device) {
    constexpr const char* kSection = "driver_morvane";
    constexpr const char* kKey = "estimateVelocity";
    IVRSettings002* settings = host::Settings();
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    // Without settings GetBool is skipped and error stays None, so the next test must check the
    // pointer too.
    const bool value = settings != nullptr && settings->GetBool(kSection, kKey, &error);
    if (settings == nullptr || error != vr::VRSettingsError_None) {
        DriverLog::Log(LogLevel::Info, "%s velocity estimate: off (no %s setting)", device, kKey);
        return false;
    }
    DriverLog::Log(LogLevel::Info, "%s velocity estimate: %s (%s %s)", device, value ? "on" : "off", kKey,
                   value ? "true" : "false");
    return value;
}

}  // namespace morvane
