// The render target size from the renderWidth and renderHeight settings,
// read when the HMD is made: through the real driver, a load per setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/device_fixture.h"

namespace morvane::integration {
namespace {

constexpr const char* kSection = "driver_morvane";

// What the host returns for one setting. The value is handed over even when an error comes with
// it, so the 2160 with a failed read shows that the driver goes by the error and not by the
// number.
struct Answer {
    int32_t value;
    vr::EVRSettingsError error = vr::VRSettingsError_None;
};

// Each case loads the driver anew, plants its answers in the host and runs Init, then checks the
// size twice: in the log line and through the display component. The upper bound is inclusive and
// nothing is clamped: 8192 is taken as it is, while 8193 falls back to 1080 rather than to 8192.
TEST_F(DeviceTest, RenderTargetSizeComesFromTheSettingsWithinItsRange) {
    struct Case {
        std::optional<Answer> width;  // none: the host has no such setting
        std::optional<Answer> height;
        uint32_t expectedWidth;
        uint32_t expectedHeight;
        // The bracketed end of the expected log line, which also labels the case in a failure.
        std::string line;
    };
    // The absent case first: an answer, once given, stays for later loads.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 1920, 1080, "(no renderWidth keeps 1920, no renderHeight keeps 1080)"},
        {Answer{0}, Answer{0}, 1920, 1080, "(renderWidth 0 keeps 1920, renderHeight 0 keeps 1080)"},
        {Answer{2160}, Answer{1200}, 2160, 1200, "(renderWidth 2160, renderHeight 1200)"},
        {Answer{2160, vr::VRSettingsError_ReadFailed}, Answer{1440}, 1920, 1440,
         "(no renderWidth keeps 1920, renderHeight 1440)"},
        {Answer{-3000}, Answer{1600}, 1920, 1600, "(renderWidth -3000 is negative and keeps 1920, renderHeight 1600)"},
        {Answer{8192}, Answer{8193}, 8192, 1080, "(renderWidth 8192, renderHeight 8193 is above 8192 and keeps 1080)"},
        {Answer{1}, Answer{-1}, 1, 1080, "(renderWidth 1, renderHeight -1 is negative and keeps 1080)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        runtime.Unload();
        std::string error;
        ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
        // The answers go in between Load and Init, because Init makes the HMD and the sizes are
        // read then. A later answer would not count for this case.
        if (c.width) {
            Host().AnswerInt32(kSection, "renderWidth", c.width->value, c.width->error);
        }
        if (c.height) {
            Host().AnswerInt32(kSection, "renderHeight", c.height->value, c.height->error);
        }
        // The log still holds lines from earlier cases, so only those written from here on are
        // searched.
        const std::size_t logged = LogLines().size();
        ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
        const std::vector<std::string> lines = LogLinesAfter(logged);
        std::vector<std::string> sizeLines;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(sizeLines),
                     [](const std::string& line) { return line.find("Render target size") != std::string::npos; });
        const std::string expected = "[INF] Render target size: " + std::to_string(c.expectedWidth) + " x " +
                                     std::to_string(c.expectedHeight) + " " + c.line + "\n";
        // Comparing the whole list also fails the case when the line is missing or written twice.
        EXPECT_EQ(sizeLines, std::vector<std::string>{expected});

        auto* device = runtime.Device(kHmdIndex);
        ASSERT_NE(device, nullptr);
        auto* display =
            static_cast<vr::IVRDisplayComponent*>(device->GetComponent(expectations::kDisplayComponentName));
        ASSERT_NE(display, nullptr);
        uint32_t width = 0;
        uint32_t height = 0;
        display->GetRecommendedRenderTargetSize(&width, &height);
        EXPECT_EQ(std::vector<uint32_t>({width, height}), std::vector<uint32_t>({c.expectedWidth, c.expectedHeight}));
        // The window stays the monitor's: only the render target follows the settings.
        int32_t x = -1;
        int32_t y = -1;
        display->GetWindowBounds(&x, &y, &width, &height);
        // int64_t holds both the signed position and the unsigned size, so all four fit one list
        // without narrowing.
        EXPECT_EQ(std::vector<int64_t>({x, y, width, height}), expectations::kWindowBounds);
    }
}

}  // namespace
}  // namespace morvane::integration
