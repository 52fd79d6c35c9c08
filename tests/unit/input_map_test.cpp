/*
 * Checks the pure functions that turn controller input into what the driver reports: button bits
 * into one code per slot, trigger travel into a click with hysteresis, and seconds of vibration
 * into whole milliseconds. Each is driven by a table of inputs and answers that concentrates on
 * the edges. Only the click depends on earlier input, and its state is passed in by the caller.
 */
#include "controller/input_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace morvane {
namespace {

struct ButtonCase {
    uint64_t buttons;
    std::vector<uint32_t> pressedSlots;  // code 2
    bool touched;                        // slot 32 code 4
};

TEST(ButtonCodes, MapsOnlyTheFiveInterpretedBits) {
    // 0x8087 is 0x8000 + 0x80 + 0x4 + 0x2 + 0x1, the five bits with a meaning. This is the other
    // 59, which must change nothing.
    const uint64_t ignored = ~uint64_t{0x8087};
    const ButtonCase cases[] = {
        {0x0, {}, false},
        {0x1, {vr::k_EButton_System}, false},
        {0x2, {vr::k_EButton_ApplicationMenu}, false},
        {0x4, {vr::k_EButton_Grip}, false},
        {0x80, {vr::k_EButton_A}, false},
        {0x8000, {}, true},
        {0x8087, {vr::k_EButton_System, vr::k_EButton_ApplicationMenu, vr::k_EButton_Grip, vr::k_EButton_A}, true},
        {ignored, {}, false},
        {ignored | 0x4, {vr::k_EButton_Grip}, false},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons 0x" << std::hex << c.buttons);
        uint16_t codes[kButtonCodeSlots];
        for (uint16_t& code : codes) {
            code = 0xFFFF;  // every slot must be rewritten
        }
        ButtonCodesFromBits(c.buttons, codes);
        for (uint32_t slot = 0; slot < kButtonCodeSlots; ++slot) {
            uint16_t expected = kCodeReleased;
            for (uint32_t pressed : c.pressedSlots) {
                if (pressed == slot) {
                    expected = kCodePressed;
                }
            }
            // The touch bit concerns this slot alone and gives it a code of its own, not the
            // pressed one.
            if (slot == kTrackpadSlot && c.touched) {
                expected = kCodeTouched;
            }
            EXPECT_EQ(codes[slot], expected) << "slot " << slot;
        }
    }
}

// One trigger pulled, hovered at the edge, let go and pulled again: each
// value is fed the previous answer, as a controller keeps it frame to frame.
TEST(TriggerClick, PressesAtTheEndOfTravelAndReleasesBelowTheLowerEdge) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float trigger;
        bool clicked;
    } steps[] = {
        {0.0f, false},    {0.9f, false},  {0.9499f, false}, {0.95f, true}, {0.92f, true}, {0.96f, true},  {0.9f, true},
        {0.8999f, false}, {0.93f, false}, {1.0f, true},     {nan, false},  {0.97f, true}, {-1.0f, false}, {2.0f, true},
    };
    bool clicked = false;
    for (const auto& step : steps) {
        // Between the edges the previous answer stands: 0.92 stays clicked after 0.95, while 0.93
        // stays released after 0.8999. A NaN releases.
        clicked = TriggerClicked(clicked, step.trigger);
        EXPECT_EQ(clicked, step.clicked) << "trigger " << step.trigger;
    }
    // The same travel gives either answer, depending only on the state passed in.
    EXPECT_FALSE(TriggerClicked(false, 0.94f));
    EXPECT_TRUE(TriggerClicked(true, 0.94f));
}

TEST(HapticMilliseconds, TruncatesAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float seconds;
        int32_t expected;
    } cases[] = {
        {0.5f, 500},
        {0.0f, 0},
        {0.0009f, 0},
        {0.0509f, 50},
        {-0.25f, -250},
        {-0.0009f, 0},
        {nan, 0},
        {1e7f, std::numeric_limits<int32_t>::max()},
        {inf, std::numeric_limits<int32_t>::max()},
        {-1e7f, std::numeric_limits<int32_t>::min()},
        {-inf, std::numeric_limits<int32_t>::min()},
        {2147483.0f, 2147483008},  // the float product, truncated
    };
    // 0.0509 s is 50.9 ms and becomes 50. 1e7 s would be 1e10 ms, beyond an int32_t, and is
    // clamped. Near 2^31 floats lie 128 apart, so 2147483 * 1000 rounds to 2147483008.
    for (const auto& c : cases) {
        EXPECT_EQ(HapticMilliseconds(c.seconds), c.expected) << "seconds " << c.seconds;
    }
}

}  // namespace
}  // namespace morvane
