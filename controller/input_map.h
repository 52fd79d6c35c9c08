#pragma once
// The controller's input components and how the record's button bits and
// axes reach them: one table that both component creation and updates use.
#include <openvr_driver.h>

#include <cstddef>
#include <cstdint>

namespace morvane {

enum class InputKind { Boolean, Scalar, Haptic };

// Index of each component in InputComponents(), which is creation order.
enum InputComponentIndex : std::size_t {
    kSystemClick,
    kGripClick,
    kApplicationMenuClick,
    kTriggerClick,
    kTrackpadClick,
    kTrackpadTouch,
    kAClick,
    kTrackpadX,
    kTrackpadY,
    kTriggerValue,
    kHaptic,
    kInputComponentCount
};

struct InputComponentEntry {
    const char* path;
    InputKind kind;
    // Booleans: the vr::EVRButtonId slot whose code drives the component.
    uint32_t codeSlot;
    // Scalars: the state axis (0 trackpad, 1 trigger) and its coordinate (0 x, 1 y).
    int axis;
    int coordinate;
};

// Record button bit → code slot.
struct ButtonBit {
    uint64_t bit;
    uint32_t codeSlot;
};

inline constexpr uint16_t kCodeReleased = 0;
inline constexpr uint16_t kCodePressed = 2;
inline constexpr uint16_t kCodeTouched = 4;
inline constexpr std::size_t kButtonCodeSlots = 64;
inline constexpr uint32_t kTrackpadSlot = vr::k_EButton_SteamVR_Touchpad;

inline constexpr InputComponentEntry kInputComponents[kInputComponentCount] = {
    {"/input/system/click", InputKind::Boolean, vr::k_EButton_System, -1, -1},
    {"/input/grip/click", InputKind::Boolean, vr::k_EButton_Grip, -1, -1},
    {"/input/application_menu/click", InputKind::Boolean, vr::k_EButton_ApplicationMenu, -1, -1},
    {"/input/trigger/click", InputKind::Boolean, vr::k_EButton_SteamVR_Trigger, -1, -1},
    {"/input/trackpad/click", InputKind::Boolean, kTrackpadSlot, -1, -1},
    {"/input/trackpad/touch", InputKind::Boolean, kTrackpadSlot, -1, -1},
    {"/input/a/click", InputKind::Boolean, vr::k_EButton_A, -1, -1},
    {"/input/trackpad/x", InputKind::Scalar, 0, 0, 0},
    {"/input/trackpad/y", InputKind::Scalar, 0, 0, 1},
    {"/input/trigger/value", InputKind::Scalar, 0, 1, 0},
    {"/output/haptic", InputKind::Haptic, 0, -1, -1},
};

inline constexpr ButtonBit kButtonBits[] = {
    {0x1, vr::k_EButton_System}, {0x2, vr::k_EButton_ApplicationMenu},
    {0x4, vr::k_EButton_Grip},   {0x80, vr::k_EButton_A},
    {0x8000, kTrackpadSlot},
};

// Order of the updates the runtime receives on every input push.
inline constexpr InputComponentIndex kScalarUpdateOrder[] = {kTriggerValue, kTrackpadX, kTrackpadY};
inline constexpr InputComponentIndex kClickUpdateOrder[] = {kApplicationMenuClick, kGripClick, kTriggerClick,
                                                            kSystemClick, kAClick};

// The record's button bits as per-slot codes: pressed where a mapped bit is
// set, the trackpad slot touched instead; every other slot released.
void ButtonCodesFromBits(uint64_t buttons, uint16_t (&codes)[kButtonCodeSlots]);

// The trigger's click, as a wand's clicks at the end of the trigger's travel:
// pressed once the value reaches kTriggerClickPress and held until it drops
// below kTriggerClickRelease, so a value hovering at the edge does not
// chatter. `wasClicked` is the previous answer for the same controller (false
// before the first). NaN releases.
inline constexpr float kTriggerClickPress = 0.95f;
inline constexpr float kTriggerClickRelease = 0.90f;
bool TriggerClicked(bool wasClicked, float trigger);

// A record's axis as the runtime gets it: as written (no clamp, no dead
// zone), but a value that is not finite reads as 0, centred or released.
float AxisValue(float axis);

// The amplitude written into the block for a requested one: clamped to
// [0, 1], NaN as 0 (no vibration).
float HapticAmplitude(float requested);

// A vibration's duration in whole milliseconds, truncated toward zero and
// saturated: NaN counts as 0, beyond the 32-bit range as its nearest end.
int32_t HapticMilliseconds(float durationSeconds);

}  // namespace morvane
