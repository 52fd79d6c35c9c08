// The HMD's tracking loop under the trackingRate setting, through the real
// driver: which loop each value selects, the rate of a paced one, the
// smoother's step per period however often the runtime asks for the pose,
// and a Deactivate that never waits out a period.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/device_fixture.h"

namespace morvane::integration {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kSection = "driver_morvane";
constexpr const char* kKey = "trackingRate";
constexpr const char* kModePrefix = "[INF] Tracking ";
constexpr const char* kWaitsPrefix = "[DBG] Tracking waits: ";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Angle in degrees between two rotations.
double AngleBetween(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
    const double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / 3.14159265358979323846;
}

class HmdPacingTest : public DeviceTest {
protected:
    void AnswerRate(int32_t value, vr::EVRSettingsError error = vr::VRSettingsError_None) {
        Host().AnswerInt32(kSection, kKey, value, error);
    }

    // The HMD's poses per second over `window`, once it has pushed its first.
    double MeasureRate(milliseconds window) {
        EXPECT_TRUE(Records().WaitForPoses(1, std::chrono::seconds(5), kHmdIndex));
        const std::size_t before = Records().PoseCount(kHmdIndex);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(window);
        const std::size_t after = Records().PoseCount(kHmdIndex);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return static_cast<double>(after - before) / seconds;
    }
};

TEST_F(HmdPacingTest, EachSettingSelectsItsLoopAndSaysSo) {
    struct Case {
        const char* name;
        std::optional<int32_t> value;  // none: the host has no such setting
        vr::EVRSettingsError error;
        std::string line;
        int32_t rate;  // 0: unpaced
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, vr::VRSettingsError_None, "[INF] Tracking unpaced: no trackingRate setting\n", 0},
        {"host error", 250, vr::VRSettingsError_ReadFailed, "[INF] Tracking unpaced: no trackingRate setting\n", 0},
        {"zero", 0, vr::VRSettingsError_None, "[INF] Tracking unpaced: trackingRate is 0\n", 0},
        {"negative", -5, vr::VRSettingsError_None, "[INF] Tracking unpaced: trackingRate is -5\n", 0},
        {"250", 250, vr::VRSettingsError_None, "[INF] Tracking paced: 250 poses per second\n", 250},
        {"above the limit", 20000, vr::VRSettingsError_None,
         "[INF] Tracking paced: 10000 poses per second (trackingRate 20000 is above the limit)\n", 10000},
    };
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value) {
            AnswerRate(*c.value, c.error);
        }
        const std::size_t logged = LogLines().size();
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
        const std::vector<std::string> lines = LogLinesAfter(logged);
        std::vector<std::string> modeLines;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(modeLines),
                     [](const std::string& line) { return StartsWith(line, kModePrefix); });
        EXPECT_EQ(modeLines, std::vector<std::string>{c.line});
        const bool waitsLogged = std::any_of(lines.begin(), lines.end(),
                                             [](const std::string& line) { return StartsWith(line, kWaitsPrefix); });
        EXPECT_EQ(waitsLogged, c.rate > 0);
        if (c.rate > 0) {
            // Never faster than asked (a little slower is the machine's doing).
            const double rate = MeasureRate(milliseconds(300));
            EXPECT_LE(rate, c.rate * 1.1 + 10.0);
        }
        runtime.Deactivate(kHmdIndex);
    }
}

TEST_F(HmdPacingTest, APacedHmdPushesItsRate) {
    constexpr int32_t kRate = 250;
    AnswerRate(kRate);
    InitAndActivate();
    const double rate = MeasureRate(milliseconds(2000));
    RecordProperty("poses_per_second", std::to_string(rate));
    EXPECT_NEAR(rate, kRate, kRate * 0.1);
}

// A runtime thread asking for the HMD's pose as fast as it can.
class PoseAsker {
public:
    explicit PoseAsker(vr::ITrackedDeviceServerDriver* device)
        : thread([this, device] {
              while (!stop.load()) {
                  device->GetPose();
                  calls.fetch_add(1);
              }
          }) {}
    ~PoseAsker() {
        stop.store(true);
        thread.join();
    }
    PoseAsker(const PoseAsker&) = delete;
    PoseAsker& operator=(const PoseAsker&) = delete;

    std::atomic<uint64_t> calls{0};

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(HmdPacingTest, TheSmoothingFactorStepsOncePerPeriod) {
    AnswerRate(50);
    InitAndActivate();  // clears the record
    // Thousands of the runtime's calls per period, none of which may step.
    const PoseAsker asker(runtime.Device(kHmdIndex));
    HmdTrackingData& hmd = Block().hmd;
    Block().rotationSmoothing = 1.0f;
    hmd.rotation = {1.0, 0.0, 0.0, 0.0};
    hmd.mode = 1;  // quaternion
    ASSERT_TRUE(Records().WaitForPoses(Records().PoseCount(kHmdIndex) + 2, std::chrono::seconds(5), kHmdIndex));

    // Hold the output, then turn the sample a quarter turn about Y; each
    // change waits two periods so that no pose mixes the two.
    Block().rotationSmoothing = 0.0f;
    ASSERT_TRUE(Records().WaitForPoses(Records().PoseCount(kHmdIndex) + 2, std::chrono::seconds(5), kHmdIndex));
    const double s = std::sqrt(0.5);
    const vr::HmdQuaternion_t target{s, 0.0, s, 0.0};
    hmd.rotation = {s, 0.0, s, 0.0};
    ASSERT_TRUE(Records().WaitForPoses(Records().PoseCount(kHmdIndex) + 2, std::chrono::seconds(5), kHmdIndex));
    ASSERT_EQ(Records().LastPose(kHmdIndex)->pose.qRotation.w, 1.0) << "the output is held";

    // Half the arc per pose, so half per period: the step counts poses, not
    // iterations the thread makes between them.
    Block().rotationSmoothing = 0.5f;
    const std::size_t held = Records().PoseCount(kHmdIndex);
    ASSERT_TRUE(Records().WaitForPoses(held + 8, std::chrono::seconds(5), kHmdIndex));
    std::vector<double> remaining;
    for (const auto& update : Records().Of<standin::PoseUpdate>()) {
        const double angle = AngleBetween(update.pose.qRotation, target);
        if (angle < 89.0) {
            remaining.push_back(angle);
        }
    }
    ASSERT_GE(remaining.size(), 6u);
    EXPECT_NEAR(remaining[0], 45.0, 1e-3);
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_NEAR(remaining[i] / remaining[i - 1], 0.5, 1e-3) << "pose " << i;
    }
    EXPECT_GT(asker.calls.load(), 1000u) << "the runtime asked in every period";
}

TEST_F(HmdPacingTest, DeactivateReturnsAtOnceInEitherLoop) {
    // Unpaced, paced with a period far longer than the limit, and at the
    // highest rate.
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    for (const std::optional<int32_t> value :
         {std::optional<int32_t>{}, std::optional<int32_t>{1}, std::optional<int32_t>{10000}}) {
        SCOPED_TRACE(value ? std::to_string(*value) : "unpaced");
        if (value) {
            AnswerRate(*value);
        }
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
        ASSERT_TRUE(Records().WaitForPoses(Records().PoseCount(kHmdIndex) + 1, std::chrono::seconds(5), kHmdIndex));
        // Well inside a wait at one pose per second.
        std::this_thread::sleep_for(milliseconds(50));
        const Clock::time_point begin = Clock::now();
        runtime.Deactivate(kHmdIndex);
        const auto tookUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
        EXPECT_LT(tookUs, 20000) << "Deactivate took " << tookUs << " us";
        const std::size_t after = Records().PoseCount(kHmdIndex);
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(Records().PoseCount(kHmdIndex), after) << "no pose after Deactivate returned";
    }
}

}  // namespace
}  // namespace morvane::integration
