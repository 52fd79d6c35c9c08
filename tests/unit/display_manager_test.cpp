/*
 * Checks how DisplayManager picks one monitor by the hash of its name, which bounds and refresh
 * rate it takes over, and what it logs on the way. The monitors are records built by hand, and the
 * fixture's Select passes them through EnumerateMonitors, so no real desktop is involved. Log
 * lines reach the fixture through the process-wide sink, which has to be set before a manager is
 * built because the constructor already logs. The last test checks the conversion of a reported
 * refresh rate without a manager.
 */
#include "display/display_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "display/monitor_hash.h"
#include "driver/driver_log.h"
#include "tests/support/monitor_checks.h"

namespace morvane {

// Host interface implementations stay at namespace scope (see the driver log).
class RecordingLog : public vr::IVRDriverLog {
public:
    void Log(const char* pchLogMessage) override { lines.emplace_back(pchLogMessage); }
    std::vector<std::string> lines;
};

namespace {

using testing_support::ExpectDisplayDefaults;

// Takes a size where the record holds edges: left -1280 with width 1280 gives right 0. The manager
// has to subtract them again, so the size tests cover that step too.
platform::MonitorInfo Monitor(const char* name, int32_t left, int32_t top, int32_t width, int32_t height,
                              uint32_t refreshHz, bool primary = false) {
    platform::MonitorInfo info;
    info.infoAvailable = true;
    std::strncpy(info.deviceName, name, sizeof info.deviceName - 1);
    info.left = left;
    info.top = top;
    info.right = left + width;
    info.bottom = top + height;
    info.primary = primary;
    info.refreshHz = refreshHz;
    return info;
}

// A record with nothing filled in stands for a monitor whose query failed.
platform::MonitorInfo Unreadable() { return platform::MonitorInfo{}; }

// The name must already be in capitals, since the manager compares with the hash of the
// upper-cased name: Hash("HMD") also finds a monitor called "hmd".
uint32_t Hash(const char* upperName) { return HashMonitorName(upperName, std::strlen(upperName)); }

class DisplayManagerTest : public ::testing::Test {
protected:
    void SetUp() override { DriverLog::SetSink(&log); }
    // The log is a member of the fixture, so the sink must let go of it before the fixture is
    // destroyed.
    void TearDown() override { DriverLog::SetSink(nullptr); }

    // Enumerates `monitors` for `hash` and returns the lines it logged.
    std::vector<std::string> Select(DisplayManager& manager, uint32_t hash,
                                    std::vector<platform::MonitorInfo> monitors) {
        // Drops the lines logged earlier, such as the constructor's, so that the result holds this
        // walk only.
        log.lines.clear();
        manager.SetMonitorHash(hash);
        // Fed through the same enumeration entry point the driver uses.
        manager.EnumerateMonitors([this, &monitors](const platform::MonitorVisitor& visit) {
            for (platform::MonitorInfo monitor : monitors) {
                // Counted before the visit, so the monitor that ends the walk is included. The
                // count is not reset between walks.
                ++visited;
                if (!visit(monitor)) {
                    return;
                }
            }
        });
        return log.lines;
    }

    RecordingLog log;
    // How many monitors the walks handed to the display manager.
    std::size_t visited = 0;
};

TEST_F(DisplayManagerTest, ConstructionAndCleanupLogTheirLines) {
    DisplayManager manager;
    manager.Cleanup();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[DBG] creating DisplayManager instance..\n",
                                                   "[INF] DisplayManager cleaning up..\n"}));
    // Cleanup on a manager that never searched leaves the default values in place.
    ExpectDisplayDefaults(manager);
}

TEST_F(DisplayManagerTest, NoMatchKeepsTheDefaultsWithOneTraceLinePerMonitor) {
    DisplayManager manager;
    const auto lines = Select(
        manager, Hash("ELSEWHERE"),
        {Monitor("\\\\.\\DISPLAY1", 0, 0, 2560, 1440, 144, true), Monitor("\\\\.\\DISPLAY2", 2560, 0, 1920, 1080, 90)});
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "[DBG] detected a display '\\\\.\\DISPLAY1' (primary)\n",
            "[TRC] [" + std::to_string(Hash("\\\\.\\DISPLAY1")) + "] not the desired monitor. trying next if any..\n",
            "[DBG] detected a display '\\\\.\\DISPLAY2' (extended)\n",
            "[TRC] [" + std::to_string(Hash("\\\\.\\DISPLAY2")) + "] not the desired monitor. trying next if any..\n",
        }));
    // With no match the walk must go through the whole list.
    EXPECT_EQ(visited, 2u);
    ExpectDisplayDefaults(manager);

    // An empty desktop changes nothing either.
    DisplayManager lonely;
    // With no monitor to visit, not even a line about the missing match is logged.
    EXPECT_TRUE(Select(lonely, 0, {}).empty());
    ExpectDisplayDefaults(lonely);
}

// The hash is taken over the upper-cased name; the first line shows the name
// as the system reported it, the later ones the upper-cased one. A monitor left
// of and above the primary one has negative coordinates.
TEST_F(DisplayManagerTest, MatchTakesTheBoundsAndRefreshRateOfTheUpperCasedName) {
    DisplayManager manager;
    // The hash is written out as a number and not taken from Hash(), so a change to the hash
    // function fails here. In the other tests both sides would change together.
    const auto lines = Select(manager, 0x2FCAF87Au, {Monitor("\\\\.\\Display1", -1280, -200, 1280, 1024, 75)});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[DBG] detected a display '\\\\.\\Display1' (extended)\n",
                         "[DBG] + detected desired monitor\n",
                         "[DBG] using display bound (\\\\.\\DISPLAY1): -1280, -200, 1280, 1024, frequency=75.000000\n",
                     }));
    EXPECT_TRUE(manager.Found());
    EXPECT_EQ(manager.MonitorName(), "\\\\.\\DISPLAY1");
    EXPECT_EQ(manager.GetX(), -1280);
    EXPECT_EQ(manager.GetY(), -200);
    // The size is the distance between the edges, also across zero: 0 - (-1280) = 1280 wide and
    // 824 - (-200) = 1024 high.
    EXPECT_EQ(manager.GetWidth(), 1280);
    EXPECT_EQ(manager.GetHeight(), 1024);
    EXPECT_EQ(manager.GetRefreshRate(), 75.0f);
}

TEST_F(DisplayManagerTest, FirstOfTwoEqualNamesWinsAndTheWalkStops) {
    DisplayManager manager;
    Select(manager, Hash("HMD"),
           {Monitor("desk", 0, 0, 1920, 1080, 60, true), Monitor("hmd", 1920, 0, 2160, 1200, 90),
            Monitor("HMD", 4080, 0, 640, 480, 30), Monitor("other", 0, 1080, 800, 600, 50)});
    // "desk" is passed over and "hmd" matches, which ends the walk at two. The later "HMD" has the
    // same hash, but its 640 x 480 must not replace the first match.
    EXPECT_EQ(visited, 2u);
    EXPECT_EQ(manager.GetX(), 1920);
    EXPECT_EQ(manager.GetWidth(), 2160);
    EXPECT_EQ(manager.GetHeight(), 1200);
    EXPECT_EQ(manager.GetRefreshRate(), 90.0f);
    EXPECT_EQ(manager.MonitorName(), "HMD");
}

TEST_F(DisplayManagerTest, UnreadableMonitorIsSkippedWithItsLine) {
    DisplayManager manager;
    const auto lines = Select(manager, Hash("HMD"), {Unreadable(), Monitor("HMD", 0, 0, 1440, 1440, 120)});
    // One line for the unreadable monitor and three for the match. ASSERT is needed because the
    // lines are indexed next.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[---] could not get monitor info. try next..\n");
    EXPECT_EQ(lines[1], "[DBG] detected a display 'HMD' (extended)\n");
    EXPECT_TRUE(manager.Found());
    EXPECT_EQ(manager.GetWidth(), 1440);
}

// A failed query reports 0 (Windows, an X monitor without an output or a dot
// clock): the default 60 Hz stands, and the line says why.
TEST_F(DisplayManagerTest, AMonitorThatReportsNoRateKeepsTheDefault) {
    const struct {
        uint32_t reported;
        float rate;
        const char* lineEnd;
    } cases[] = {
        {0, 60.0f, "frequency=60.000000 (the monitor reported no rate: the default stands)\n"},
        {59, 59.0f, "frequency=59.000000\n"},
        {240, 240.0f, "frequency=240.000000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        // A fresh manager for each row, so that no row starts from the rate an earlier one stored.
        DisplayManager manager;
        const auto lines = Select(manager, Hash("LEFT-B"), {Monitor("LEFT-B", -800, 0, 800, 600, c.reported)});
        EXPECT_EQ(manager.GetRefreshRate(), c.rate);
        // The flag tells a default of 60 Hz from a monitor that really reports 60, which the rate
        // alone cannot.
        EXPECT_EQ(manager.RefreshRateReported(), c.reported != 0);
        EXPECT_EQ(lines.back(), std::string("[DBG] using display bound (LEFT-B): -800, 0, 800, 600, ") + c.lineEnd);
    }
}

TEST(RefreshRateFromReport, OnlyAPositiveFiniteRateCounts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Usable rates are rounded to the nearest whole number, 59.94 to 60 and 143.9 to 144, but
    // never below 1: 0.25 would otherwise round to 0. Whatever cannot be used gives the default of
    // 60.
    const struct {
        double reported;
        float rate;
    } cases[] = {
        {0.0, 60.0f},  {-0.0, 60.0f},  {-75.0, 60.0f}, {nan, 60.0f},    {inf, 60.0f},
        {-inf, 60.0f}, {1e39, 60.0f},  // no float holds it
        {0.25, 1.0f},  {59.94, 60.0f}, {90.0, 90.0f},  {143.9, 144.0f}, {1e6, 1e6f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefreshRateFromReport(c.reported), c.rate) << c.reported;
        // NaN fails both comparisons and infinity the second, so this one expression gives the
        // expected answer for every row.
        EXPECT_EQ(IsReportedRefreshRate(c.reported), c.reported > 0.0 && c.reported < 1e39) << c.reported;
    }
}

}  // namespace
}  // namespace morvane
