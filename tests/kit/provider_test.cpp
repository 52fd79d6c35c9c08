// The morvane_provider library through its C interface: where each write
// lands and what every function does with bad arguments. What opening refuses
// is in provider_linux_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "display/monitor_hash.h"
#include "morvane/provider.h"
#include "tests/kit/provider_fixture.h"

namespace {

using morvane::kit_testing::At;
using morvane::kit_testing::ProviderTest;
using morvane::kit_testing::Put;

// The second handle is opened under the fixture's own name. Its write is then read back through
// the fixture's data pointer, which only works if both handles reach the same memory and not two
// copies.
TEST_F(ProviderTest, NewBlockIsZeroAndASecondOpenSharesIt) {
    // This has to run before anything is written. ASSERT stops at the first non-zero byte, so a
    // dirty block gives one failure instead of one for each byte.
    for (unsigned char byte : Snapshot()) {
        ASSERT_EQ(byte, 0);
    }
    MorvaneBlock* other = nullptr;
    ASSERT_EQ(morvane_open(name.c_str(), &other), MORVANE_OK);
    ASSERT_EQ(morvane_set_ipd(other, 0.064f), MORVANE_OK);
    EXPECT_EQ(At<float>(data, 16), 0.064f);
    // Closing takes the address of the handle and sets it to null. That is why the second close
    // below sees a handle that is not open and reports it, instead of releasing the view twice.
    EXPECT_EQ(morvane_close(&other), MORVANE_OK);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(morvane_close(&other), MORVANE_ERROR_NOT_OPEN);
    EXPECT_EQ(At<float>(data, 16), 0.064f);  // the first view is still good
}

// Every setter runs before the first read, so a setter that spilled over an earlier field would
// show up in the checks. The reads use raw byte offsets, not struct members, so a shift in the
// struct's layout fails here even if setters and struct moved together.
TEST_F(ProviderTest, WritesLandAtTheBlockOffsets) {
    ASSERT_EQ(morvane_set_devices(block, MORVANE_DEVICE_LEFT_CONTROLLER | MORVANE_DEVICE_RIGHT_CONTROLLER), MORVANE_OK);
    ASSERT_EQ(morvane_set_display(block, 0x2FCAF87Au, 0.011f), MORVANE_OK);
    ASSERT_EQ(morvane_set_ipd(block, 0.063f), MORVANE_OK);
    ASSERT_EQ(morvane_set_rotation_smoothing(block, 0.25f), MORVANE_OK);
    // The initialisers fill the struct in declaration order, and lensFields below lists the same
    // fifteen floats in the same order. Their values all differ, so two swapped fields would be
    // noticed. The last member, 1, is stored as a single byte.
    const MorvaneLens lens = {0.1f,  0.2f,  1.1f,  0.9f,   1.0f,  0.22f,  0.24f, 0.01f,
                              0.03f, 0.04f, 0.99f, 0.001f, 1.01f, 0.002f, 0.8f,  1};
    ASSERT_EQ(morvane_set_lens(block, &lens), MORVANE_OK);
    ASSERT_EQ(morvane_set_hmd_quaternion(block, 0.5, 0.5, -0.5, 0.5), MORVANE_OK);
    ASSERT_EQ(morvane_set_hmd_position(block, 0.1, 1.7, -0.3), MORVANE_OK);
    // The left controller gets an Euler rotation and no quaternion at all, so the slot for w in
    // its record must still be zero when the untouched ranges are checked.
    ASSERT_EQ(morvane_set_controller_euler(block, MORVANE_LEFT, 10.0, 20.0, 30.0), MORVANE_OK);
    ASSERT_EQ(morvane_set_controller_position(block, MORVANE_LEFT, -0.2, 1.0, -0.4), MORVANE_OK);
    ASSERT_EQ(morvane_set_controller_quaternion(block, MORVANE_RIGHT, 0.0, 0.0, 1.0, 0.0), MORVANE_OK);
    ASSERT_EQ(morvane_set_buttons(block, MORVANE_RIGHT, MORVANE_BUTTON_A | MORVANE_BUTTON_TRACKPAD_TOUCH), MORVANE_OK);
    ASSERT_EQ(morvane_set_axes(block, MORVANE_RIGHT, -0.5f, 0.25f, 0.75f), MORVANE_OK);

    // The two controller bits combine to 6, so bit 0 stays clear.
    EXPECT_EQ(At<uint32_t>(data, 4), 6u);
    EXPECT_EQ(At<uint32_t>(data, 8), 0x2FCAF87Au);
    EXPECT_EQ(At<float>(data, 12), 0.011f);
    EXPECT_EQ(At<float>(data, 16), 0.063f);
    const float lensFields[] = {0.1f,  0.2f,  1.1f,  0.9f,   1.0f,  0.22f,  0.24f, 0.01f,
                                0.03f, 0.04f, 0.99f, 0.001f, 1.01f, 0.002f, 0.8f};
    // The last float, i = 14, sits at 20 + 56 = 76 and ends at 80, where the one-byte member
    // follows.
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(At<float>(data, 20 + 4 * i), lensFields[i]) << "lens field at " << 20 + 4 * i;
    }
    // Only one byte is written here. Bytes 81 to 83 pad up to the smoothing float at 84 and are
    // expected to stay zero.
    EXPECT_EQ(At<uint8_t>(data, 80), 1);
    EXPECT_EQ(At<float>(data, 84), 0.25f);

    // The headset record starts at 88 with its mode. Its doubles start 24 bytes in, at 112: four
    // for the quaternion, w first, then three for the position. They end at 168, where the left
    // controller's record begins.
    EXPECT_EQ(At<uint32_t>(data, 88), MORVANE_MODE_QUATERNION);
    const double hmd[] = {0.5, 0.5, -0.5, 0.5, 0.1, 1.7, -0.3};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(At<double>(data, 88 + 24 + 8 * i), hmd[i]) << "hmd double " << i;
    }
    EXPECT_EQ(At<uint32_t>(data, 168), MORVANE_MODE_EULER);
    const double left[] = {10.0, 20.0, 30.0, -0.2, 1.0, -0.4};
    // The Euler angles start 32 bytes into the record, not 24, because they skip the quaternion's
    // w. For the left controller that is 168 + 32 = 200, with the position following at 224.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(At<double>(data, 168 + 32 + 8 * i), left[i]) << "left double " << i;
    }
    // Controller records are 160 bytes apart: 168 + 160 = 328.
    EXPECT_EQ(At<uint32_t>(data, 328), MORVANE_MODE_QUATERNION);
    // The third quaternion argument, y, is the only non-zero one. It lies two doubles after w: 24
    // + 16 = 40 bytes into the record.
    EXPECT_EQ(At<double>(data, 328 + 40), 1.0);
    // The button mask is read as 64 bits, so this also proves that the upper half is zero.
    EXPECT_EQ(At<uint64_t>(data, 328 + 96), 0x8080u);
    EXPECT_EQ(At<float>(data, 328 + 112), -0.5f);
    EXPECT_EQ(At<float>(data, 328 + 116), 0.25f);
    EXPECT_EQ(At<float>(data, 328 + 120), 0.75f);

    // Nothing lands in the ranges the driver does not interpret, nor in the
    // fields only the driver writes.
    const std::pair<std::size_t, std::size_t> untouched[] = {{0, 4},    {81, 3},   {92, 20},  {172, 20}, {192, 8},
                                                             {248, 16}, {272, 8},  {292, 36}, {332, 20}, {408, 16},
                                                             {432, 8},  {452, 36}, {488, 24}};
    // Each pair is an offset and a length. The right controller's ranges are the left's moved by
    // 160, for example 172 to 332 and 292 to 452. The range at 192 has no partner at 352, because
    // there the right controller's quaternion write stored w.
    for (const auto& [offset, length] : untouched) {
        for (std::size_t i = offset; i < offset + length; ++i) {
            EXPECT_EQ(At<uint8_t>(data, i), 0) << "byte " << i;
        }
    }
}

// The two forms share bytes; each write leaves the block in its own mode,
// and an Euler write keeps the quaternion's w, which has no Euler meaning.
TEST_F(ProviderTest, SwitchingFormsLeavesTheRightMode) {
    // 0.8 and 0.6 make a unit quaternion, and the non-zero w gives the check after the Euler write
    // something to find.
    ASSERT_EQ(morvane_set_hmd_quaternion(block, 0.8, 0.6, 0.0, 0.0), MORVANE_OK);
    ASSERT_EQ(morvane_set_hmd_euler(block, 90.0, 0.0, -45.0), MORVANE_OK);
    EXPECT_EQ(data->hmd.mode, MORVANE_MODE_EULER);
    EXPECT_EQ(data->hmd.euler.yaw, 90.0);
    EXPECT_EQ(data->hmd.euler.roll, -45.0);
    EXPECT_EQ(data->hmd.rotation.w, 0.8);
    ASSERT_EQ(morvane_set_hmd_quaternion(block, 1.0, 0.0, 0.0, 0.0), MORVANE_OK);
    EXPECT_EQ(data->hmd.mode, MORVANE_MODE_QUATERNION);
    // x occupies the bytes that held the yaw of 90 a moment ago, so reading 0 proves that the
    // quaternion write replaced the angles as well as the mode.
    EXPECT_EQ(data->hmd.rotation.x, 0.0);
    // A record the driver cleared at activation reads as Euler: the next
    // quaternion write sets the mode again.
    std::memset(&data->right, 0, sizeof data->right);
    // A w of zero is fine as long as another component is not zero; only the all-zero quaternion
    // is refused.
    ASSERT_EQ(morvane_set_controller_quaternion(block, MORVANE_RIGHT, 0.0, 1.0, 0.0, 0.0), MORVANE_OK);
    EXPECT_EQ(data->right.head.mode, MORVANE_MODE_QUATERNION);
}

TEST_F(ProviderTest, HapticsAndQuitRequest) {
    // The test plays the driver's part by planting the amplitudes itself. Each lies 152 bytes into
    // its controller's record: 168 + 152 = 320 and 328 + 152 = 480.
    Put(data, 320, 0.4f);
    Put(data, 480, 0.9f);
    // Starting from a value that neither hand holds exposes a getter that returns OK without
    // writing.
    float amplitude = -1.0f;
    ASSERT_EQ(morvane_get_haptic(block, MORVANE_LEFT, &amplitude), MORVANE_OK);
    EXPECT_EQ(amplitude, 0.4f);
    ASSERT_EQ(morvane_get_haptic(block, MORVANE_RIGHT, &amplitude), MORVANE_OK);
    EXPECT_EQ(amplitude, 0.9f);

    data->statusFlags = 0xF0u;  // bits the driver does not read stay as they are
    // The request may only set bit 0, and clearing may only remove it: 0xF0 becomes 0xF1 and then
    // 0xF0 again. A plain store of 1 or 0 would wipe the other bits.
    ASSERT_EQ(morvane_request_quit(block), MORVANE_OK);
    EXPECT_EQ(data->statusFlags, 0xF1u);
    ASSERT_EQ(morvane_clear_quit(block), MORVANE_OK);
    EXPECT_EQ(data->statusFlags, 0xF0u);
}

// Every function refuses a missing block, null pointers, an unknown hand and
// values that are no number, and leaves the block as it was.
TEST_F(ProviderTest, BadArgumentsAreRefusedAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const auto bad = static_cast<MorvaneHand>(2);
    // The aspect is set to 1 because a zero aspect is a reason for refusal in itself. nanLens is
    // copied after that, so the NaN is what gets it refused, while noAspect keeps its zero.
    MorvaneLens lens{};
    lens.distortionAspect = 1.0f;
    MorvaneLens noAspect{};
    MorvaneLens nanLens = lens;
    nanLens.distortionK2 = fnan;
    float amplitude = 0.0f;
    MorvaneBlock* none = nullptr;

    struct Case {
        const char* what;
        MorvaneResult expected;
        MorvaneResult result;
    };
    // The snapshot must be taken before the table is built, because the calls under test run while
    // the table is being initialised.
    std::vector<unsigned char> before = Snapshot();
    // Braced initialisers are evaluated in order, so the calls run from top to bottom and their
    // results are kept for the loop below. A new case needs a call that must fail, or the snapshot
    // comparison no longer holds.
    const Case cases[] = {
        {"devices, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_devices(none, 6)},
        {"display, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_display(none, 1, 0.0f)},
        {"display, NaN latency", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_display(block, 1, fnan)},
        {"ipd, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_ipd(none, 0.06f)},
        {"ipd, negative", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_ipd(block, -0.06f)},
        {"ipd, NaN", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_ipd(block, fnan)},
        {"lens, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_lens(none, &lens)},
        {"lens, null", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_lens(block, nullptr)},
        {"lens, aspect 0", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_lens(block, &noAspect)},
        {"lens, NaN", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_lens(block, &nanLens)},
        {"smoothing, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_rotation_smoothing(none, 1.0f)},
        {"smoothing 0", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_rotation_smoothing(block, 0.0f)},
        {"smoothing 1.5", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_rotation_smoothing(block, 1.5f)},
        {"hmd euler, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_hmd_euler(none, 0, 0, 0)},
        {"hmd euler, NaN", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_hmd_euler(block, 0, nan, 0)},
        {"hmd quaternion, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_hmd_quaternion(none, 1, 0, 0, 0)},
        {"hmd quaternion, zero", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_hmd_quaternion(block, 0, 0, 0, 0)},
        {"hmd quaternion, inf", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_hmd_quaternion(block, 1, 0, 0, inf)},
        {"hmd position, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_hmd_position(none, 0, 0, 0)},
        {"hmd position, inf", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_hmd_position(block, inf, 0, 0)},
        {"controller euler, no block", MORVANE_ERROR_NOT_OPEN,
         morvane_set_controller_euler(none, MORVANE_LEFT, 0, 0, 0)},
        {"controller euler, bad hand", MORVANE_ERROR_INVALID_ARGUMENT,
         morvane_set_controller_euler(block, bad, 0, 0, 0)},
        {"controller euler, NaN", MORVANE_ERROR_INVALID_ARGUMENT,
         morvane_set_controller_euler(block, MORVANE_RIGHT, nan, 0, 0)},
        {"controller quaternion, no block", MORVANE_ERROR_NOT_OPEN,
         morvane_set_controller_quaternion(none, MORVANE_LEFT, 1, 0, 0, 0)},
        {"controller quaternion, bad hand", MORVANE_ERROR_INVALID_ARGUMENT,
         morvane_set_controller_quaternion(block, bad, 1, 0, 0, 0)},
        {"controller quaternion, zero", MORVANE_ERROR_INVALID_ARGUMENT,
         morvane_set_controller_quaternion(block, MORVANE_LEFT, 0, 0, 0, 0)},
        {"controller position, no block", MORVANE_ERROR_NOT_OPEN,
         morvane_set_controller_position(none, MORVANE_LEFT, 0, 0, 0)},
        {"controller position, bad hand", MORVANE_ERROR_INVALID_ARGUMENT,
         morvane_set_controller_position(block, bad, 0, 0, 0)},
        {"controller position, NaN", MORVANE_ERROR_INVALID_ARGUMENT,
         morvane_set_controller_position(block, MORVANE_LEFT, 0, 0, nan)},
        {"buttons, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_buttons(none, MORVANE_LEFT, 1)},
        {"buttons, bad hand", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_buttons(block, bad, 1)},
        {"axes, no block", MORVANE_ERROR_NOT_OPEN, morvane_set_axes(none, MORVANE_LEFT, 0, 0, 0)},
        {"axes, bad hand", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_axes(block, bad, 0, 0, 0)},
        {"axes, NaN", MORVANE_ERROR_INVALID_ARGUMENT, morvane_set_axes(block, MORVANE_LEFT, 0, fnan, 0)},
        {"haptic, no block", MORVANE_ERROR_NOT_OPEN, morvane_get_haptic(none, MORVANE_LEFT, &amplitude)},
        {"haptic, bad hand", MORVANE_ERROR_INVALID_ARGUMENT, morvane_get_haptic(block, bad, &amplitude)},
        {"haptic, null out", MORVANE_ERROR_INVALID_ARGUMENT, morvane_get_haptic(block, MORVANE_LEFT, nullptr)},
        {"quit, no block", MORVANE_ERROR_NOT_OPEN, morvane_request_quit(none)},
        {"clear quit, no block", MORVANE_ERROR_NOT_OPEN, morvane_clear_quit(none)},
        {"close, null", MORVANE_ERROR_INVALID_ARGUMENT, morvane_close(nullptr)},
        {"close, not open", MORVANE_ERROR_NOT_OPEN, morvane_close(&none)},
        {"open, null out", MORVANE_ERROR_INVALID_ARGUMENT, morvane_open(name.c_str(), nullptr)},
    };
    // EXPECT lets the loop go on after a mismatch, and the label tells which call it was.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    // One comparison covers all the refused calls together, so it shows that the block changed but
    // not which call did it.
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(morvane_data(nullptr), nullptr);

    MorvaneBlock* opened = block;  // set to null on a failed open
    // opened is a copy of the fixture's handle, so having it set to null does not cost the fixture
    // its block. It starts non-null to prove that the failed open really wrote to it.
    EXPECT_EQ(morvane_open(nullptr, &opened), MORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(opened, nullptr);
    // The loop runs one past MORVANE_ERROR_OUT_OF_MEMORY, so a code beyond that one must get a
    // message too. The null check has to be an ASSERT because strlen cannot take a null pointer.
    for (int result = 0; result <= MORVANE_ERROR_OUT_OF_MEMORY + 1; ++result) {
        const char* message = morvane_result_message(static_cast<MorvaneResult>(result));
        ASSERT_NE(message, nullptr);
        EXPECT_GT(std::strlen(message), 5u);
    }
}

// The hash the driver compares: the name upper-cased, cut to 63 bytes.
TEST(MonitorHash, IsTheDriversHashOfTheUpperCasedName) {
    // Wine's first monitor as the driver saw it.
    EXPECT_EQ(morvane_monitor_hash("\\\\.\\DISPLAY1"), 0x2FCAF87Au);
    EXPECT_EQ(morvane_monitor_hash("\\\\.\\display1"), 0x2FCAF87Au);
    // HashMonitorName is given the upper-cased text and its length, so the change of case is shown
    // to happen in morvane_monitor_hash.
    EXPECT_EQ(morvane_monitor_hash("hdmi-a-0"), morvane::HashMonitorName("HDMI-A-0", 8));
    EXPECT_EQ(morvane_monitor_hash(""), morvane::HashMonitorName("", 0));
    // A null name is hashed like an empty one.
    EXPECT_EQ(morvane_monitor_hash(nullptr), morvane::HashMonitorName("", 0));
    // Of the 70 characters only the first 63 count, so the result equals the hash of 63 capital
    // Qs.
    const std::string longName(70, 'q');
    EXPECT_EQ(morvane_monitor_hash(longName.c_str()), morvane::HashMonitorName(std::string(63, 'Q').c_str(), 63));
}

}  // namespace
