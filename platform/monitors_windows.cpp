/*
 * Walks the desktop's monitors through user32 and hands each one to the caller's visitor as a
 * MonitorInfo. EnumerateMonitors sends the visitor's address through the callback's LPARAM;
 * VisitMonitor turns it back, fills in name, rectangle and primary flag, and gets the rate from
 * CurrentRefreshHz. Nothing is kept between calls.
 */
#include "platform/windows_api.h"

#include <cstring>

#include "platform/monitors.h"

namespace morvane::platform {
namespace {

static_assert(sizeof(MONITORINFOEXA) == 72, "MONITORINFOEXA layout");
static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA layout");
// VisitMonitor copies the whole szDevice array, so a smaller deviceName would be overrun.
static_assert(sizeof(MONITORINFOEXA::szDevice) <= kMonitorNameSize, "device name fits");

uint32_t CurrentRefreshHz(const char* upperName) {
    DEVMODEA devMode;
    std::memset(&devMode, 0, sizeof devMode);
    devMode.dmSize = sizeof devMode;
    devMode.dmDriverExtra = 0;
    // On failure the zeroed frequency stands. 0 and 1 both mean "the
    // hardware's default", which names no rate: reported as none.
    EnumDisplaySettingsA(upperName, ENUM_CURRENT_SETTINGS, &devMode);
    return devMode.dmDisplayFrequency > 1 ? devMode.dmDisplayFrequency : 0;
}

BOOL CALLBACK VisitMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM userValue) {
    const auto& visit = *reinterpret_cast<const MonitorVisitor*>(userValue);
    MonitorInfo result;
    MONITORINFOEXA info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    // On failure the visitor is still called, with infoAvailable false and the other fields at
    // their defaults.
    if (GetMonitorInfoA(monitor, &info) != 0) {
        result.infoAvailable = true;
        std::memcpy(result.deviceName, info.szDevice, sizeof info.szDevice);
        result.deviceName[sizeof info.szDevice - 1] = '\0';
        result.left = info.rcMonitor.left;
        result.top = info.rcMonitor.top;
        result.right = info.rcMonitor.right;
        result.bottom = info.rcMonitor.bottom;
        result.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        // Uppercased in a copy, so deviceName keeps the case the system reported.
        char upperName[sizeof info.szDevice];
        std::memcpy(upperName, result.deviceName, sizeof upperName);
        CharUpperA(upperName);
        result.refreshHz = CurrentRefreshHz(upperName);
    }
    // No exception may unwind through user32's frames.
    try {
        // FALSE ends the enumeration, so a visitor that throws stops it just as one returning
        // false does.
        return visit(result) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

void EnumerateMonitors(const MonitorVisitor& visit) {
    // The callbacks run before this call returns, so the pointer to `visit` stays valid for them.
    EnumDisplayMonitors(nullptr, nullptr, VisitMonitor, reinterpret_cast<LPARAM>(&visit));
}

}  // namespace morvane::platform
