#include "controller/input_map.h"

#include <cmath>
#include <limits>

namespace morvane {

void ButtonCodesFromBits(uint64_t buttons, uint16_t (&codes)[kButtonCodeSlots]) {
    for (uint16_t& code : codes) {
        code = kCodeReleased;
    }
    for (const ButtonBit& mapping : kButtonBits) {
        if ((buttons & mapping.bit) != 0) {
            codes[mapping.codeSlot] = kCodePressed;
        }
    }
    if (codes[kTrackpadSlot] != kCodeReleased) {
        codes[kTrackpadSlot] = kCodeTouched;
    }
}

bool TriggerClicked(bool wasClicked, float trigger) {
    return trigger >= (wasClicked ? kTriggerClickRelease : kTriggerClickPress);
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
    if (milliseconds < -kLimit) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(milliseconds);
}

}  // namespace morvane
