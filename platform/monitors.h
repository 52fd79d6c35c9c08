#pragma once
// The desktop's monitors as plain data: name, full rectangle in
// virtual-desktop coordinates, primary flag and current refresh rate.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/upper_case.h"

namespace morvane::platform {

// Windows device names have at most 31 characters; X output and monitor names
// are short too. Longer names are cut to fit.
inline constexpr std::size_t kMonitorNameSize = 64;

struct MonitorInfo {
    bool infoAvailable = false;              // false: the system could not describe this monitor
    char deviceName[kMonitorNameSize] = {};  // as the system reports it, zero-terminated
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool primary = false;
    uint32_t refreshHz = 0;  // whole hertz; 0 when the system does not say
};

using MonitorVisitor = std::function<bool(MonitorInfo&)>;

// Calls `visit` once per monitor in the system's order until it returns
// false. Without a display system (no X server, say) it calls nothing.
void EnumerateMonitors(const MonitorVisitor& visit);

}  // namespace morvane::platform
