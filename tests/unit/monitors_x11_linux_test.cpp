// The Linux monitor enumeration against a real X server (Xvfb with RandR
// monitors set up by xrandr), and its silence without one.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "display/display_manager.h"
#include "display/monitor_hash.h"
#include "platform/monitors.h"
#include "tests/support/monitor_checks.h"
#include "tests/support/os.h"
#include "tests/support/xvfb.h"

// Last: Xlib defines macros such as None that clash with other headers.
#include <X11/Xlib.h>

namespace morvane {
namespace {

using testing_support::CountEntries;
using testing_support::ScopedDisplay;
using testing_support::SystemMonitors;

uint32_t Hash(const char* upperName) { return HashMonitorName(upperName, std::strlen(upperName)); }

class XvfbMonitorsTest : public testing_support::XvfbTest {};

TEST_F(XvfbMonitorsTest, ReportsNamesRectanglesPrimaryAndRefreshRates) {
    ScopedDisplay scoped(display);
    const std::vector<platform::MonitorInfo> monitors = SystemMonitors();
    struct Expected {
        const char* name;
        int32_t left, top, right, bottom;
        bool primary;
        uint32_t refreshHz;
    };
    // "screen" is backed by an output whose mode has a dot clock; monitors
    // made with `none` have no output and so no rate.
    const Expected expected[] = {
        {"screen", 0, 0, 1920, 1080, true, 90},
        {"HMD-A", 1920, 0, 3200, 720, false, 0},
        {"LEFT-B", -800, 0, 0, 600, false, 0},
    };
    ASSERT_EQ(monitors.size(), std::size(expected));
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const platform::MonitorInfo& m = monitors[i];
        EXPECT_TRUE(m.infoAvailable);
        EXPECT_STREQ(m.deviceName, expected[i].name);
        EXPECT_EQ(m.left, expected[i].left);
        EXPECT_EQ(m.top, expected[i].top);
        EXPECT_EQ(m.right, expected[i].right);
        EXPECT_EQ(m.bottom, expected[i].bottom);
        EXPECT_EQ(m.primary, expected[i].primary);
        EXPECT_EQ(m.refreshHz, expected[i].refreshHz);
    }
}

// The connection is closed and the process's X error handlers are the ones it
// had before: the runtime's own X code, if any, must not notice the walk.
TEST_F(XvfbMonitorsTest, LeavesNoConnectionAndRestoresTheErrorHandlers) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(x11, nullptr);
    auto setErrorHandler = reinterpret_cast<decltype(&XSetErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
    auto setIOErrorHandler = reinterpret_cast<decltype(&XSetIOErrorHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    ASSERT_NE(setErrorHandler, nullptr);
    ASSERT_NE(setIOErrorHandler, nullptr);
    const XErrorHandler sentinel = [](Display*, XErrorEvent*) { return 7; };
    const XIOErrorHandler ioSentinel = [](Display*) { return 7; };
    const XErrorHandler original = setErrorHandler(sentinel);
    const XIOErrorHandler ioOriginal = setIOErrorHandler(ioSentinel);

    ScopedDisplay scoped(display);
    const std::size_t before = CountEntries("/proc/self/fd");
    EXPECT_EQ(SystemMonitors().size(), 3u);
    EXPECT_EQ(CountEntries("/proc/self/fd"), before);

    EXPECT_EQ(setErrorHandler(original), sentinel);
    EXPECT_EQ(setIOErrorHandler(ioOriginal), ioSentinel);
    dlclose(x11);
}

TEST_F(XvfbMonitorsTest, DisplayManagerSelectsTheMonitorOfTheHash) {
    struct Case {
        const char* upperName;
        int32_t x, y, width, height;
        float refreshRate;  // 60: the monitor has no output, so no rate
    };
    for (const Case& c : {Case{"SCREEN", 0, 0, 1920, 1080, 90.0f}, Case{"LEFT-B", -800, 0, 800, 600, 60.0f},
                          Case{"HMD-A", 1920, 0, 1280, 720, 60.0f}}) {
        SCOPED_TRACE(c.upperName);
        ScopedDisplay scoped(display);
        DisplayManager manager;
        manager.SetMonitorHash(Hash(c.upperName));
        manager.EnumerateMonitors();
        EXPECT_TRUE(manager.Found());
        EXPECT_EQ(manager.MonitorName(), c.upperName);
        EXPECT_EQ(manager.GetX(), c.x);
        EXPECT_EQ(manager.GetY(), c.y);
        EXPECT_EQ(manager.GetWidth(), c.width);
        EXPECT_EQ(manager.GetHeight(), c.height);
        EXPECT_EQ(manager.GetRefreshRate(), c.refreshRate);
        EXPECT_EQ(manager.RefreshRateReported(), c.refreshRate != 60.0f);
    }
}

// No X server is never an error: nothing is visited and the defaults stay.
TEST(MonitorsWithoutDisplayTest, YieldNothingAndKeepTheDefaults) {
    std::string missing = ":4095";
    for (int n = 4095; n > 4000; --n) {
        struct stat status {};
        if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &status) != 0) {
            missing = ":" + std::to_string(n);
            break;
        }
    }
    for (const std::optional<std::string>& display : {std::optional<std::string>{}, std::optional(missing)}) {
        SCOPED_TRACE(display.value_or("DISPLAY unset"));
        ScopedDisplay scoped(display);
        EXPECT_TRUE(SystemMonitors().empty());
        DisplayManager manager;
        manager.SetMonitorHash(Hash("SCREEN"));
        manager.EnumerateMonitors();
        testing_support::ExpectDisplayDefaults(manager);
    }
}

}  // namespace
}  // namespace morvane
