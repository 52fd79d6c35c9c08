#pragma once
// The monitors as the platform's walk lists them, and the display answers the
// driver gives while no monitor has the hash it was asked for.
#include <gtest/gtest.h>

#include <vector>

#include "display/display_manager.h"
#include "platform/monitors.h"

namespace morvane::testing_support {

// Every monitor the walk hands out, in its order.
inline std::vector<platform::MonitorInfo> SystemMonitors() {
    std::vector<platform::MonitorInfo> monitors;
    platform::EnumerateMonitors([&monitors](platform::MonitorInfo& info) {
        monitors.push_back(info);
        return true;
    });
    return monitors;
}

// No monitor found: a 1920x1080 window at the desktop's origin, 60 Hz.
inline void ExpectDisplayDefaults(const DisplayManager& manager) {
    EXPECT_FALSE(manager.Found());
    EXPECT_EQ(manager.MonitorName(), "");
    EXPECT_EQ(manager.GetX(), 0);
    EXPECT_EQ(manager.GetY(), 0);
    EXPECT_EQ(manager.GetWidth(), 1920);
    EXPECT_EQ(manager.GetHeight(), 1080);
    EXPECT_EQ(manager.GetRefreshRate(), 60.0f);
}

}  // namespace morvane::testing_support
