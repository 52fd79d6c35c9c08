#include "display/display_manager.h"

#include <cmath>
#include <cstring>

#include "display/monitor_hash.h"
#include "driver/driver_log.h"

namespace morvane {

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
    name[sizeof info.deviceName - 1] = '\0';
    DriverLog::Log(LogLevel::Debug, "detected a display '%s' (%s)", name, info.primary ? "primary" : "extended");
    platform::UpperCaseName(name);
    const uint32_t hash = HashMonitorName(name, std::strlen(name));
    if (hash != monitorHash) {
        DriverLog::Log(LogLevel::Trace, "[%u] not the desired monitor. trying next if any..", hash);
        return true;
    }
    DriverLog::Log(LogLevel::Debug, "+ detected desired monitor");
    x = info.left;
    y = info.top;
    width = info.right - info.left;
    height = info.bottom - info.top;
    refreshRate = std::ceil(static_cast<float>(info.refreshHz));
    DriverLog::Log(LogLevel::Debug, "using display bound (%s): %d, %d, %d, %d, frequency=%f", name, x, y, width, height,
                   static_cast<double>(refreshRate));
    found = true;
    monitorName = name;
    return false;
}

void DisplayManager::Cleanup() { DriverLog::Log(LogLevel::Info, "DisplayManager cleaning up.."); }

}  // namespace morvane
