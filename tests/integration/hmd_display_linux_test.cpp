// What the HMD tells the runtime about its monitor when the companion names a
// real one: the real library, the real X11 enumeration, a private Xvfb.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/monitor_hash.h"
#include "tests/integration/device_fixture.h"
#include "tests/support/os.h"
#include "tests/support/xvfb.h"

namespace morvane::integration {
namespace {

using testing_support::ScopedDisplay;

// Runs the driver against the monitors of an X server and checks what it derives from the chosen
// one. Each test writes the hash of an upper-case monitor name into the block and then calls Init,
// during which the driver looks for that monitor, so the hash has to be in place first. The
// outcome is read back from the log, the recorded settings and properties, and the display
// component.
uint32_t Hash(const char* upperName) { return HashMonitorName(upperName, std::strlen(upperName)); }

class HmdMonitorTest : public testing_support::XvfbTest {
protected:
    // A skip or fatal failure in the base SetUp only returns from its own body, so both are
    // checked here before going on. The display is put in place ahead of the load and of Init.
    void SetUp() override {
        testing_support::XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string isolation = testing_support::BlockIsolationProblem();
        ASSERT_TRUE(isolation.empty()) << isolation;
        scopedDisplay.emplace(display);
        std::string error;
        ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
        ASSERT_NO_THROW(block = std::make_unique<companion::Block>());
        block->Clear();
    }
    // GoogleTest also calls this after a skipped or failed SetUp, when block and scopedDisplay may
    // still be empty; reset() accepts that. The library goes first, while the block and the
    // display still exist.
    void TearDown() override {
        runtime.Unload();
        block.reset();
        scopedDisplay.reset();
    }

    // Gives null when there is no HMD device or it lacks the component, so callers assert on the
    // result. ASSERT macros need a void function, hence the EXPECT.
    vr::IVRDisplayComponent* InitWithMonitor(uint32_t hash) {
        block->Data()->monitorHash = hash;
        EXPECT_EQ(runtime.Init(), vr::VRInitError_None);
        auto* device = runtime.Device(kHmdIndex);
        return device != nullptr
                   ? static_cast<vr::IVRDisplayComponent*>(device->GetComponent("IVRDisplayComponent_002"))
                   : nullptr;
    }
    std::vector<std::string> Lines() const { return runtime.Host().Records().LogLines(); }
    // Matches a whole line, trailing newline included; a prefix is not enough.
    bool Logged(const std::string& line) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    standin::Runtime runtime;
    std::unique_ptr<companion::Block> block;
    std::optional<ScopedDisplay> scopedDisplay;
};

TEST_F(HmdMonitorTest, ThePrimary90HzMonitorSetsWindowViewportsAndRefreshRate) {
    // The log names this monitor 'screen', yet the hash of "SCREEN" finds it: the match is made on
    // the upper-case form.
    vr::IVRDisplayComponent* component = InitWithMonitor(Hash("SCREEN"));
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(Logged("[DBG] detected a display 'screen' (primary)\n"));
    EXPECT_TRUE(Logged("[DBG] + detected desired monitor\n"));
    EXPECT_TRUE(Logged("[DBG] using display bound (SCREEN): 0, 0, 1920, 1080, frequency=90.000000\n"));
    EXPECT_TRUE(Logged("[DBG] Display Frequency: 90.000000\n"));
    EXPECT_FALSE(Logged("[DBG] detected a display 'HMD-A' (extended)\n")) << "the walk ends at the match";
    const auto settings = runtime.Host().Records().Of<standin::SettingWrite>();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(std::get<float>(settings[0].value), 90.0f);

    int32_t x, y;
    uint32_t w, h;
    component->GetWindowBounds(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int64_t>({x, y, w, h}), std::vector<int64_t>({0, 0, 1920, 1080}));
    ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
    for (const auto& write : runtime.Host().Records().Of<standin::PropertyWrite>()) {
        if (write.prop == vr::Prop_DisplayFrequency_Float) {
            EXPECT_EQ(write.AsFloat(), 90.0f);
        }
    }
}

TEST_F(HmdMonitorTest, AMonitorLeftOfThePrimaryGivesANegativeWindow) {
    vr::IVRDisplayComponent* component = InitWithMonitor(Hash("LEFT-B"));
    ASSERT_NE(component, nullptr);
    // SCREEN is walked before LEFT-B, and a monitor passed over is logged by its hash in decimal.
    EXPECT_TRUE(
        Logged("[TRC] [" + std::to_string(Hash("SCREEN")) + "] not the desired monitor. trying next if any..\n"));
    int32_t x, y;
    uint32_t w, h;
    component->GetWindowBounds(&x, &y, &w, &h);
    // int64_t holds both the signed origin and the unsigned size, so -800 is compared as it is.
    EXPECT_EQ(std::vector<int64_t>({x, y, w, h}), std::vector<int64_t>({-800, 0, 800, 600}));
    EXPECT_EQ(Lines().back(), "[TRC] GetWindowBounds = 800x600 @ -800,0\n");
    uint32_t vx, vy, vw, vh;
    // The right eye gets the right half of the window: 800 / 2 = 400 is both its x offset and its
    // width, at the full height of 600. The offset is relative to the window, not to the desktop's
    // -800.
    component->GetEyeOutputViewport(vr::Eye_Right, &vx, &vy, &vw, &vh);
    EXPECT_EQ(std::vector<uint32_t>({vx, vy, vw, vh}), std::vector<uint32_t>({400, 0, 400, 600}));
}

// An X monitor without an output has no mode and so reports no rate: the
// runtime is told 60 Hz, never 0.
TEST_F(HmdMonitorTest, AMonitorWithoutARateKeeps60Hz) {
    // The two monitors flank the primary: LEFT-B covers x from -800 to 0, and HMD-A starts at
    // 1920, the primary's right edge.
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"LEFT-B",
         "[DBG] using display bound (LEFT-B): -800, 0, 800, 600, frequency=60.000000 (the monitor "
         "reported no rate: the default stands)\n"},
        {"HMD-A",
         "[DBG] using display bound (HMD-A): 1920, 0, 1280, 720, frequency=60.000000 (the monitor "
         "reported no rate: the default stands)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The monitor is picked during Init, so each case needs a new library life. Clearing the
        // records keeps the previous case's setting write out of the count below.
        runtime.Unload();
        runtime.Host().Records().Clear();
        std::string error;
        ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
        ASSERT_NE(InitWithMonitor(Hash(c.name)), nullptr);
        EXPECT_TRUE(Logged(c.line));
        EXPECT_TRUE(Logged("[DBG] Display Frequency: 60.000000\n"));
        const auto settings = runtime.Host().Records().Of<standin::SettingWrite>();
        ASSERT_EQ(settings.size(), 1u);
        EXPECT_EQ(settings[0].key, "preferredRefreshRate");
        EXPECT_EQ(std::get<float>(settings[0].value), 60.0f);
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
        std::vector<std::optional<float>> frequencies;
        for (const auto& write : runtime.Host().Records().Of<standin::PropertyWrite>()) {
            if (write.prop == vr::Prop_DisplayFrequency_Float) {
                frequencies.push_back(write.AsFloat());
            }
        }
        // Comparing the whole list checks the number of writes along with the value: one write, of
        // 60.
        EXPECT_EQ(frequencies, std::vector<std::optional<float>>{60.0f});
    }
}

TEST_F(HmdMonitorTest, NoMatchKeepsTheDefaults) {
    vr::IVRDisplayComponent* component = InitWithMonitor(Hash("NO SUCH MONITOR"));
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(Logged("[DBG] Window: 0 0 1920 1080\n"));
    EXPECT_TRUE(Logged("[DBG] Display Frequency: 60.000000\n"));
    // The walk went on past SCREEN, as it must when nothing matches.
    EXPECT_TRUE(Logged("[DBG] detected a display 'LEFT-B' (extended)\n"));
}

}  // namespace
}  // namespace morvane::integration
