/*
 * Turns a controller record's raw values into what the runtime is given: button bits into per-slot
 * codes, the trigger's travel into a click, axes into finite numbers, a vibration request into a
 * bounded amplitude and duration. The functions keep nothing between calls, so the caller stores
 * the trigger's previous answer and passes it back in. The assertions check the component table
 * against its index enum at compile time, so a row moved on one side alone stops the build.
 */
#include "controller/input_map.h"

#include <cmath>
#include <limits>

namespace morvane {
namespace {

// Stops at the first difference or at the end of `a`, so a path that is only a prefix of the other
// compares its terminator with a '/' and is unequal.
constexpr bool SamePath(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The index enum and the table are written apart: each index must name its
// own row, and each scalar the state axis it carries.
static_assert(SamePath(kInputComponents[kSystemClick].path, "/input/system/click"));
static_assert(SamePath(kInputComponents[kGripClick].path, "/input/grip/click"));
static_assert(SamePath(kInputComponents[kApplicationMenuClick].path, "/input/application_menu/click"));
static_assert(SamePath(kInputComponents[kTriggerClick].path, "/input/trigger/click"));
static_assert(SamePath(kInputComponents[kTrackpadClick].path, "/input/trackpad/click"));
static_assert(SamePath(kInputComponents[kTrackpadTouch].path, "/input/trackpad/touch"));
static_assert(SamePath(kInputComponents[kAClick].path, "/input/a/click"));
static_assert(SamePath(kInputComponents[kTrackpadX].path, "/input/trackpad/x"));
static_assert(SamePath(kInputComponents[kTrackpadY].path, "/input/trackpad/y"));
static_assert(SamePath(kInputComponents[kTriggerValue].path, "/input/trigger/value"));
static_assert(SamePath(kInputComponents[kHaptic].path, "/output/haptic"));
static_assert(kInputComponents[kHaptic].kind == InputKind::Haptic);
static_assert(kInputComponents[kTrackpadX].axis == 0 && kInputComponents[kTrackpadX].coordinate == 0);
static_assert(kInputComponents[kTrackpadY].axis == 0 && kInputComponents[kTrackpadY].coordinate == 1);
static_assert(kInputComponents[kTriggerValue].axis == 1 && kInputComponents[kTriggerValue].coordinate == 0);

}  // namespace

void ButtonCodesFromBits(uint64_t buttons, uint16_t (&codes)[kButtonCodeSlots]) {
    for (uint16_t& code : codes) {
        code = kCodeReleased;
    }
    for (const ButtonBit& mapping : kButtonBits) {
        if ((buttons & mapping.bit) != 0) {
            codes[mapping.codeSlot] = kCodePressed;
        }
    }
    // Has to follow the loop, which has just marked the slot pressed: buttons 0x8001 ends with the
    // system slot at 2 and the trackpad slot at 4.
    if (codes[kTrackpadSlot] != kCodeReleased) {
        codes[kTrackpadSlot] = kCodeTouched;
    }
}

bool TriggerClicked(bool wasClicked, float trigger) {
    // At 0.92 a held click stays held, but a released one does not start.
    return trigger >= (wasClicked ? kTriggerClickRelease : kTriggerClickPress);
}

float AxisValue(float axis) { return std::isfinite(axis) ? axis : 0.0f; }

float HapticAmplitude(float requested) {
    if (std::isnan(requested)) {
        return 0.0f;
    }
    return std::fmin(std::fmax(requested, 0.0f), 1.0f);
}

int32_t HapticMilliseconds(float durationSeconds) {
    const float milliseconds = durationSeconds * 1000.0f;
    if (std::isnan(milliseconds)) {
        return 0;
    }
    // 2^31 is exact in float; every float below it converts without overflow.
    constexpr float kLimit = 2147483648.0f;
    if (milliseconds >= kLimit) {
        return std::numeric_limits<int32_t>::max();
    }
    // Strictly below, unlike the upper test: -2^31 itself fits in int32_t, while +2^31 does not.
    if (milliseconds < -kLimit) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(milliseconds);
}

}  // namespace morvane
