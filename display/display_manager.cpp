/*
 * Picks one monitor from the desktop's list by the hash of its name and copies its position, size
 * and refresh rate. SetMonitorHash has to come before EnumerateMonitors, which hands each monitor
 * to MonitorEnumProc until that returns false. Without a match the fields keep the values they
 * had.
 */
#include "display/display_manager.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "display/monitor_hash.h"
#include "driver/driver_log.h"

namespace morvane {

bool IsReportedRefreshRate(double hertz) {
    // NaN fails both; so does a rate no float holds.
    return hertz > 0.0 && hertz <= static_cast<double>(std::numeric_limits<float>::max());
}

float RefreshRateFromReport(double hertz) {
    // Narrowing to float comes before rounding up: 59.94 gives 60, and 60.0000001 is already 60 as
    // a float, where rounding up the double would give 61.
    return IsReportedRefreshRate(hertz) ? std::ceil(static_cast<float>(hertz)) : kDefaultRefreshRate;
}

DisplayManager::DisplayManager() { DriverLog::Log(LogLevel::Debug, "creating DisplayManager instance.."); }

void DisplayManager::SetMonitorHash(uint32_t hash) { monitorHash = hash; }

void DisplayManager::EnumerateMonitors() { EnumerateMonitors(platform::EnumerateMonitors); }

void DisplayManager::EnumerateMonitors(const MonitorSource& source) {
    source([this](platform::MonitorInfo& info) { return MonitorEnumProc(info); });
}

bool DisplayManager::MonitorEnumProc(platform::MonitorInfo& info) {
    if (!info.infoAvailable) {
        DriverLog::Log(LogLevel::Failure, "could not get monitor info. try next..");
        return true;
    }
    char* name = info.deviceName;
    // The logging and strlen below read up to a terminator, so the fixed array is given one
    // whatever the source left in it.
    name[sizeof info.deviceName - 1] = '\0';
    DriverLog::Log(LogLevel::Debug, "detected a display '%s' (%s)", name, info.primary ? "primary" : "extended");
    // The wanted hash was taken over the upper-cased name, so this must come before hashing.
    platform::UpperCaseName(name);
    const uint32_t hash = HashMonitorName(name, std::strlen(name));
    if (hash != monitorHash) {
        DriverLog::Log(LogLevel::Trace, "[%u] not the desired monitor. trying next if any..", hash);
        return true;
    }
    DriverLog::Log(LogLevel::Debug, "+ detected desired monitor");
    x = info.left;
    y = info.top;
    // Left and right are desktop coordinates: a monitor from 1920 to 4480 is 2560 wide.
    width = info.right - info.left;
    height = info.bottom - info.top;
    refreshRateReported = IsReportedRefreshRate(info.refreshHz);
    refreshRate = RefreshRateFromReport(info.refreshHz);
    DriverLog::Log(LogLevel::Debug, "using display bound (%s): %d, %d, %d, %d, frequency=%f%s", name, x, y, width,
                   height, static_cast<double>(refreshRate),
                   refreshRateReported ? "" : " (the monitor reported no rate: the default stands)");
    found = true;
    monitorName = name;
    return false;
}

void DisplayManager::Cleanup() { DriverLog::Log(LogLevel::Info, "DisplayManager cleaning up.."); }

}  // namespace morvane
