#pragma once
// What the demo's companion side writes into the block over the run: a
// timeline of spans over the run's fractions, and the orientation arithmetic
// that both the companion side and the runtime side use to compare notes.
#include <openvr_driver.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "provider/provider_data.h"

namespace morvane::demo {

// A part of the run, as fractions of its duration.
struct Span {
    double begin;
    double end;

    bool Contains(double t) const { return t >= begin && t < end; }
    // 0 at the start of the span, 1 at its end, clamped outside.
    double Progress(double t) const;
};

// The timeline. Trigger and trackpad act on both hands at once; the hands
// press the buttons in opposite orders, so at any moment they hold different ones.
struct Timeline {
    Span eulerHead{0.00, 0.25};       // yaw sweeps left and right, the head nods a little
    Span quaternionHead{0.25, 0.50};  // turns left and up, then holds; held to the end
    double quaternionHold = 0.7;      // progress of quaternionHead after which the head holds still
    Span buttons{0.05, 0.50};         // the five buttons, one after another
    Span trigger{0.50, 0.70};         // ramps 0 to 1 over its first three quarters, then held
    Span trackpad{0.50, 0.80};        // the thumb circles on the trackpad, touching it
    double haptic = 0.55;             // the runtime asks the right hand to vibrate
    double newIpd = 0.70;             // the companion writes the new IPD
    double exit = 0.88;               // the companion asks the runtime to quit
};
inline constexpr Timeline kTimeline{};

inline constexpr double kSweepYaw = 40.0;   // degrees either way in the Euler sweep
inline constexpr double kSweepPitch = 8.0;  // degrees of the nod
inline constexpr double kTurnYaw = -35.0;   // where the quaternion turn ends
inline constexpr double kTurnPitch = 6.0;
inline constexpr float kFirstIpd = 0.063f;
inline constexpr float kSecondIpd = 0.068f;
inline constexpr float kHapticAmplitude = 0.8f;
inline constexpr float kHapticSeconds = 0.5f;

// Button bits in the order they are pressed, with the input each one drives.
struct Button {
    uint64_t bit;
    const char* path;
};
inline constexpr std::array<Button, 5> kButtons = {{
    {0x1, "/input/system/click"},
    {0x2, "/input/application_menu/click"},
    {0x4, "/input/grip/click"},
    {0x80, "/input/a/click"},
    {0x8000, "/input/trackpad/touch"},
}};
// The button a hand presses at `step` of the buttons span: the right hand in
// the order above, the left in reverse.
inline constexpr const Button& ButtonAt(std::size_t step, bool left) {
    return kButtons[left ? kButtons.size() - 1 - step : step];
}

// Angles in degrees as the block holds them: a positive yaw turns right,
// a positive pitch looks up, a positive roll raises the right side.
struct Angles {
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
};

struct Hand {
    std::array<double, 3> position{};
    uint64_t buttons = 0;
    std::array<float, 3> axes{};  // trackpad x, trackpad y, trigger
};

struct Scene {
    bool quaternionMode = false;
    Angles head;
    std::array<double, 3> headPosition{};
    Hand right;
    Hand left;
    float ipd = kFirstIpd;
    bool exitRequested = false;
};

// The scene at fraction `t` of the run.
Scene SceneAt(double t);

// What is written before the runtime starts the driver: the device flags,
// the display figures and the lens; the records stay zero.
void WriteSetup(ProviderData& block);
// The records and the flags the companion keeps up to date. The driver's
// field, hapticAmplitude, is left alone.
void WriteScene(const Scene& scene, ProviderData& block);

// The rotation the block's angles stand for, in the runtime's frame.
vr::HmdQuaternion_t QuaternionOf(const Angles& angles);
// The angles back from a pose's rotation (which need not be of unit length).
Angles AnglesOf(const vr::HmdQuaternion_t& q);
// The angle in degrees between two rotations, whatever their signs.
double DegreesBetween(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b);

}  // namespace morvane::demo
