#pragma once
// Finds the headset's monitor by the hash of its upper-cased device name and
// keeps its rectangle and refresh rate; fixed defaults when none matches.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/monitors.h"

namespace morvane {

// The refresh rate assumed when no monitor matches, or the matched one
// reports none.
inline constexpr float kDefaultRefreshRate = 60.0f;

// Whether a monitor's reported rate is one: above 0 and finite (as a float). A failed
// query gives 0 (Windows, an X output with no mode or no dot clock).
bool IsReportedRefreshRate(double hertz);
// The rate the driver uses for a reported one: rounded up to whole hertz in
// single precision, or kDefaultRefreshRate when it is none.
float RefreshRateFromReport(double hertz);

class DisplayManager {
public:
    DisplayManager();

    void SetMonitorHash(uint32_t hash);
    // Walks the desktop's monitors once; ends at the first match.
    void EnumerateMonitors();
    // The same walk over another source of monitors (tests feed plain data).
    using MonitorSource = std::function<void(const platform::MonitorVisitor& visit)>;
    void EnumerateMonitors(const MonitorSource& source);
    // The per-monitor step: true to go on to the next monitor, false once this
    // one matched. Upper-cases info.deviceName in place.
    bool MonitorEnumProc(platform::MonitorInfo& info);

    int32_t GetX() const { return x; }
    int32_t GetY() const { return y; }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    float GetRefreshRate() const { return refreshRate; }
    bool Found() const { return found; }
    // False when the matched monitor reported no refresh rate (the default
    // stands); true otherwise, and when none matched.
    bool RefreshRateReported() const { return refreshRateReported; }
    const std::string& MonitorName() const { return monitorName; }

    // Logs only; Server::Cleanup calls it right before deleting the manager.
    void Cleanup();

private:
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 1920;
    int32_t height = 1080;
    float refreshRate = kDefaultRefreshRate;
    uint32_t monitorHash = 0;
    std::string monitorName;
    bool found = false;
    bool refreshRateReported = true;
};

}  // namespace morvane
