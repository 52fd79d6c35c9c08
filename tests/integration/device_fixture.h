#pragma once
// A fresh driver load with a real shared block in place of the companion
// application, cleared before every scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "provider/provider_data.h"
#include "tests/integration/driver_fixture.h"
#include "tools/companion/companion.h"

namespace morvane::integration {

inline constexpr uint32_t kHmdIndex = expectations::kHmdIndex;

// Polls `condition` until it holds or `timeout` passes.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Angle in degrees between the rotations `a` and `b` stand for (q and -q are one).
inline double RotationAngleDegrees(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
    const double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / 3.14159265358979323846;
}

class DeviceTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_NO_THROW(block = std::make_unique<companion::Block>());
        block->Clear();
    }
    void TearDown() override {
        DriverTest::TearDown();
        block.reset();
    }

    ProviderData& Block() { return *block->Data(); }
    standin::Recorder& Records() { return Host().Records(); }

    void InitAndActivate() {
        ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
    }

    void WriteExampleLens() { expectations::WriteExampleLens(Block()); }

    std::vector<standin::PropertyWrite> PropertiesOf(uint32_t index) const {
        std::vector<standin::PropertyWrite> writes;
        for (const auto& write : runtime.Host().Records().Of<standin::PropertyWrite>()) {
            if (write.container == standin::FakeHost::ContainerOf(index)) {
                writes.push_back(write);
            }
        }
        return writes;
    }

    // The newest pose of `index` once it satisfies `condition`.
    template <typename Condition>
    std::optional<vr::DriverPose_t> PoseWhen(uint32_t index, Condition condition) {
        std::optional<vr::DriverPose_t> found;
        Eventually([&] {
            const auto last = Records().LastPose(index);
            if (last && condition(last->pose)) {
                found = last->pose;
            }
            return found.has_value();
        });
        return found;
    }

    std::unique_ptr<companion::Block> block;
};

}  // namespace morvane::integration
