// The Win32 monitor walk against the system's own monitors. Wine always
// reports one, \\.\DISPLAY1, so this is a smoke test of the calls; the
// selection rules are tested on plain data elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_manager.h"
#include "display/monitor_hash.h"
#include "platform/monitors.h"
#include "tests/support/monitor_checks.h"

namespace morvane {
namespace {

// Equal to the value the hash test expects for the 12 characters of \\.\DISPLAY1, so names must be
// upper-cased before they are hashed and compared with it.
constexpr uint32_t kDisplay1Hash = 0x2FCAF87Au;

using testing_support::SystemMonitors;

// Works on a local copy because UpperCaseName changes its argument in place and info is const. The
// hash covers strlen bytes, so neither the terminator nor what follows it counts.
uint32_t HashOfUpperCased(const platform::MonitorInfo& info) {
    char name[platform::kMonitorNameSize];
    std::memcpy(name, info.deviceName, sizeof name);
    platform::UpperCaseName(name);
    return HashMonitorName(name, std::strlen(name));
}

TEST(MonitorsWin32, TheSystemListsDisplay1WithARectangle) {
    const std::vector<platform::MonitorInfo> monitors = SystemMonitors();
    ASSERT_FALSE(monitors.empty());
    // Points into monitors, so the vector must not change while it is in use. It stays null when
    // no name matches, and the ASSERT_NE below then ends the test before the first dereference.
    const platform::MonitorInfo* display1 = nullptr;
    for (const platform::MonitorInfo& info : monitors) {
        ASSERT_TRUE(info.infoAvailable);
        if (std::strcmp(info.deviceName, "\\\\.\\DISPLAY1") == 0) {
            display1 = &info;
        }
    }
    ASSERT_NE(display1, nullptr) << "first monitor: " << monitors.front().deviceName;
    EXPECT_EQ(HashOfUpperCased(*display1), kDisplay1Hash);
    // Only the differences are checked, since a monitor's left and top depend on the desktop
    // layout.
    EXPECT_GT(display1->right - display1->left, 0);
    EXPECT_GT(display1->bottom - display1->top, 0);
    // With several monitors another one may be primary, so the flag is checked only for a lone
    // one.
    if (monitors.size() == 1) {
        EXPECT_TRUE(display1->primary) << "a lone monitor is the primary one";
    }
}

TEST(MonitorsWin32, UpperCaseNameUsesTheSystemsRules) {
    // An array rather than a pointer to the literal, because the name is overwritten in place. The
    // backslashes, the dot and the digit must come through unchanged.
    char name[] = "\\\\.\\display1";
    platform::UpperCaseName(name);
    EXPECT_STREQ(name, "\\\\.\\DISPLAY1");
}

// The expected rectangle comes from a separate walk of the same system, so the test holds at
// whatever resolution the machine has.
TEST(MonitorsWin32, DisplayManagerSelectsTheMonitorWithTheGivenHash) {
    const std::vector<platform::MonitorInfo> monitors = SystemMonitors();
    const platform::MonitorInfo* display1 = nullptr;
    for (const platform::MonitorInfo& info : monitors) {
        if (HashOfUpperCased(info) == kDisplay1Hash) {
            display1 = &info;
            break;
        }
    }
    ASSERT_NE(display1, nullptr);

    DisplayManager manager;
    manager.SetMonitorHash(kDisplay1Hash);
    manager.EnumerateMonitors();
    EXPECT_TRUE(manager.Found());
    EXPECT_EQ(manager.MonitorName(), "\\\\.\\DISPLAY1");
    EXPECT_EQ(manager.GetX(), display1->left);
    EXPECT_EQ(manager.GetY(), display1->top);
    EXPECT_EQ(manager.GetWidth(), display1->right - display1->left);
    EXPECT_EQ(manager.GetHeight(), display1->bottom - display1->top);
    EXPECT_EQ(manager.GetRefreshRate(), std::ceil(static_cast<float>(display1->refreshHz)));
}

TEST(MonitorsWin32, DisplayManagerKeepsTheDefaultsWhenNoMonitorHasTheHash) {
    const char* absent = "\\\\.\\DISPLAY99";
    const uint32_t hash = HashMonitorName(absent, std::strlen(absent));
    for (const platform::MonitorInfo& info : SystemMonitors()) {
        // Checks the precondition first: if a real monitor had this hash, the manager could
        // rightly find it and the defaults below would prove nothing.
        ASSERT_NE(HashOfUpperCased(info), hash) << info.deviceName;
    }
    DisplayManager manager;
    manager.SetMonitorHash(hash);
    manager.EnumerateMonitors();
    testing_support::ExpectDisplayDefaults(manager);
}

}  // namespace
}  // namespace morvane
