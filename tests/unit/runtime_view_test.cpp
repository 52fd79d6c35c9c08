// What morvane-runtime makes of the driver's host calls: property writes by
// name and folded, the vibrations it is asked to send, the inputs by name in
// the summary that companion tests read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/runtime/fake_host.h"
#include "tools/runtime/live.h"

namespace morvane::standin {
namespace {

// Stores the raw bytes of the value, as many as T has. The tag is not checked against T, which
// lets a test build a write whose size and tag disagree. Unless told otherwise, the write belongs
// to device 1.
template <typename T>
PropertyWrite Write(vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag, const T& value,
                    vr::PropertyContainerHandle_t container = FakeHost::ContainerOf(1)) {
    PropertyWrite write;
    write.container = container;
    write.prop = prop;
    write.tag = tag;
    write.value.resize(sizeof value);
    std::memcpy(write.value.data(), &value, sizeof value);
    return write;
}

// The stored bytes include the closing zero, so "MorvaneHMD" takes 11 bytes; the expected text
// below shows the name without it. The container keeps the default of PropertyWrite.
PropertyWrite StringWrite(const std::string& text) {
    PropertyWrite write;
    write.prop = vr::Prop_ModelNumber_String;
    write.tag = vr::k_unStringPropertyTag;
    write.value.assign(text.begin(), text.end());
    write.value.push_back(0);
    return write;
}

// The view of one device, the left controller at index 1, with no pose yet.
ViewState LeftControllerView() {
    // The property log and the inputs are left for each test to attach.
    ViewState state;
    state.devices.push_back(DeviceView{1, "MorvaneCtrl_2.0_L", vr::TrackedDeviceClass_Controller, {}, 0, 0.0});
    return state;
}

TEST(RuntimeView, PropertiesByNameWithTheirValuesAsWritten) {
    EXPECT_EQ(PropertyName(vr::Prop_DeviceBatteryPercentage_Float), "DeviceBatteryPercentage_Float");
    EXPECT_EQ(PropertyName(vr::Prop_UserIpdMeters_Float), "UserIpdMeters_Float");
    // A number without a known name must still be printable, as "property" and the number.
    EXPECT_EQ(PropertyName(static_cast<vr::ETrackedDeviceProperty>(99999)), "property 99999");

    struct Case {
        PropertyWrite write;
        std::string text;
    };
    // The literal has no f suffix, so T is double and 8 bytes go out under the float tag. The text
    // must then fall back to the tag and the size instead of reading half a double as a float.
    PropertyWrite wrongSize = Write(vr::Prop_UserIpdMeters_Float, vr::k_unFloatPropertyTag, 0.064);  // a double
    // The size is right for a bool but the byte is neither 0 nor 1, so it must show as raw tag and
    // size, not as true.
    PropertyWrite badBool = Write(vr::Prop_WillDriftInYaw_Bool, vr::k_unBoolPropertyTag, uint8_t{2});
    // Floats are expected in short form, yet recognizable as floats: 1.0f gives "1.0" and not "1",
    // and 0.064f gives "0.064" without the digits a widening to double would add. The unsigned
    // 64-bit value is expected in hex, strings in quotes.
    const Case cases[] = {
        {Write(vr::Prop_DeviceBatteryPercentage_Float, vr::k_unFloatPropertyTag, 1.0f), "1.0"},
        {Write(vr::Prop_DisplayFrequency_Float, vr::k_unFloatPropertyTag, 60.0f), "60.0"},
        {Write(vr::Prop_UserIpdMeters_Float, vr::k_unFloatPropertyTag, 0.064f), "0.064"},
        {Write(vr::Prop_SecondsFromVsyncToPhotons_Float, vr::k_unFloatPropertyTag, 1e-5f), "1e-05"},
        {Write(vr::Prop_EdidVendorID_Int32, vr::k_unInt32PropertyTag, int32_t{-7}), "-7"},
        {Write(vr::Prop_CurrentUniverseId_Uint64, vr::k_unUint64PropertyTag, uint64_t{0x1f}), "0x1f"},
        {Write(vr::Prop_WillDriftInYaw_Bool, vr::k_unBoolPropertyTag, uint8_t{1}), "true"},
        {StringWrite("MorvaneHMD"), "\"MorvaneHMD\""},
        {wrongSize, "(tag 1, 8 bytes)"},
        {badBool, "(tag 4, 1 bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PropertyValueText(c.write), c.text) << PropertyName(c.write.prop);
    }
}

// Writes fold when container, property and value all agree. Five writes go in here and three
// entries come out, with counts 3, 1 and 1.
TEST(RuntimeView, IdenticalWritesFoldIntoOneEntryWithACount) {
    PropertyLog log;
    const PropertyWrite full = Write(vr::Prop_DeviceBatteryPercentage_Float, vr::k_unFloatPropertyTag, 1.0f);
    const PropertyWrite half = Write(vr::Prop_DeviceBatteryPercentage_Float, vr::k_unFloatPropertyTag, 0.5f);
    // Same property and value as the first write, but on device 2, so it must get an entry of its
    // own.
    const PropertyWrite otherHand =
        Write(vr::Prop_DeviceBatteryPercentage_Float, vr::k_unFloatPropertyTag, 1.0f, FakeHost::ContainerOf(2));
    // True only for the first write of each entry: the live view prints those.
    EXPECT_TRUE(log.Add(full));
    EXPECT_FALSE(log.Add(full));
    EXPECT_TRUE(log.Add(half));
    // The repeat comes after a different value and still folds into the first entry, so Add has to
    // look further back than the latest write.
    EXPECT_FALSE(log.Add(full));
    EXPECT_TRUE(log.Add(otherHand));
    // Fatal, because the lines below index the entries. They stand in the order of their first
    // write: full, half, other hand.
    ASSERT_EQ(log.Entries().size(), 3u);
    EXPECT_EQ(log.Writes(), 5u);
    EXPECT_EQ(log.Entries()[0].value, "1.0");
    EXPECT_EQ(log.Entries()[0].count, 3u);
    EXPECT_EQ(log.Entries()[1].value, "0.5");
    EXPECT_EQ(log.Entries()[2].container, FakeHost::ContainerOf(2));

    // The state points at the log and lists device 1 alone. That is why the summary gives device 1
    // its serial and device 2 just its index, and why an entry written once carries no "(1
    // times)".
    ViewState state = LeftControllerView();
    state.properties = &log;
    const std::string summary = SummaryText(state, 0, {});
    EXPECT_NE(summary.find("property writes (5, 3 different):\n"
                           "  device 1 MorvaneCtrl_2.0_L DeviceBatteryPercentage_Float = 1.0 (3 times)\n"
                           "  device 1 MorvaneCtrl_2.0_L DeviceBatteryPercentage_Float = 0.5\n"
                           "  device 2 DeviceBatteryPercentage_Float = 1.0\n"),
              std::string::npos)
        << summary;
}

TEST(RuntimeView, VibrationsTakeHandAmplitudeSecondsAndAStartTime) {
    struct Good {
        const char* text;
        bool left;
        float amplitude, seconds;
        double at;
    };
    // Covers both hands, a start time left out (0.0), given (2.5) and given as zero, and the upper
    // limits themselves: amplitude 1 and 60 seconds are still accepted.
    for (const Good& c : {Good{"left:0.8:0.5", true, 0.8f, 0.5f, 0.0}, Good{"right:1:0.2:2.5", false, 1.0f, 0.2f, 2.5},
                          Good{"right:0.01:60:0", false, 0.01f, 60.0f, 0.0}}) {
        Vibration vibration;
        std::string error;
        ASSERT_TRUE(ParseVibration(c.text, vibration, error)) << c.text << ": " << error;
        EXPECT_EQ(vibration.left, c.left) << c.text;
        EXPECT_EQ(vibration.amplitude, c.amplitude) << c.text;
        EXPECT_EQ(vibration.seconds, c.seconds) << c.text;
        EXPECT_EQ(vibration.at, c.at) << c.text;
        // Parsing alone must not mark a vibration as sent, even when its start time is 0.
        EXPECT_EQ(vibration.state, Vibration::State::Waiting) << c.text;
    }
    struct Bad {
        const char* text;
        const char* error;
    };
    const std::string form = "--vibrate takes HAND:AMPLITUDE:SECONDS[:AT] (HAND left or right), got ";
    // Two kinds of refusal: a wrong hand, a wrong number of fields or a field that is no number
    // gets the general form, while a proper number out of range gets a message with the field's
    // name and the value. "nan" belongs to the first kind, as no range could judge it.
    for (const Bad& c : {
             Bad{"up:0.5:1", "HAND:AMPLITUDE"},
             Bad{"left:0.5", "HAND:AMPLITUDE"},
             Bad{"left:0.5:1:2:3", "HAND:AMPLITUDE"},
             Bad{"left:x:1", "HAND:AMPLITUDE"},
             Bad{"left::1", "HAND:AMPLITUDE"},
             Bad{"left:nan:1", "HAND:AMPLITUDE"},
             Bad{"left:0:1", "--vibrate amplitude must be above 0 and at most 1, got 0"},
             Bad{"left:1.5:1", "--vibrate amplitude must be above 0 and at most 1, got 1.5"},
             Bad{"left:0.5:0", "--vibrate seconds must be above 0 and at most 60, got 0"},
             Bad{"left:0.5:61", "--vibrate seconds must be above 0 and at most 60, got 61"},
             Bad{"left:0.5:1:-1", "--vibrate start time must be between 0 and 86400 seconds, got -1"},
         }) {
        Vibration vibration;
        std::string error;
        EXPECT_FALSE(ParseVibration(c.text, vibration, error)) << c.text;
        // Searches for a part of the message, so the cases can quote just the piece that tells the
        // refusals apart.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

TEST(RuntimeView, TheSummaryNamesEveryInputWithWhatItGot) {
    InputTable inputs;
    // Inputs are created under a container, but updates carry only the handle, so the table has to
    // remember which device and path each handle stands for. The handles here are arbitrary
    // distinct numbers.
    const vr::PropertyContainerHandle_t left = FakeHost::ContainerOf(1);
    inputs.Created(ComponentCreated{left, "/input/a/click", ComponentKind::Boolean, {}, {}, 0x10001, {}});
    inputs.Created(ComponentCreated{left, "/input/trigger/value", ComponentKind::Scalar, {}, {}, 0x10002, {}});
    inputs.Created(ComponentCreated{left, "/output/haptic", ComponentKind::Haptic, {}, {}, 0x10003, {}});
    inputs.Created(ComponentCreated{left, "/input/grip/click", ComponentKind::Boolean, {}, {}, 0x10004, {}});
    // A failed creation hands out no input.
    inputs.Created(
        ComponentCreated{left, "/input/b/click", ComponentKind::Boolean, {}, {}, 0, vr::VRInputError_InvalidParam});
    // Pressed and released again: the last value is false, and the summary must still say that
    // true was seen.
    inputs.Update(InputUpdate{0x10001, ComponentKind::Boolean, true, 0.0f, 0.0});
    inputs.Update(InputUpdate{0x10001, ComponentKind::Boolean, false, 0.0f, 0.0});
    // The largest value comes in the middle, so last (0.5), min (0.25) and max (0.9) all differ
    // and cannot be mixed up unnoticed.
    inputs.Update(InputUpdate{0x10002, ComponentKind::Scalar, false, 0.25f, 0.0});
    inputs.Update(InputUpdate{0x10002, ComponentKind::Scalar, false, 0.9f, 0.0});
    inputs.Update(InputUpdate{0x10002, ComponentKind::Scalar, false, 0.5f, 0.0});
    // An unknown handle must not be credited to another input: the counts below stay at 2 and 3.
    inputs.Update(InputUpdate{0x99999, ComponentKind::Boolean, true, 0.0f, 0.0});  // never created
    // Looked up by device index, not by container; device 2 has no haptic output and gives an
    // empty optional.
    EXPECT_EQ(inputs.HapticOf(1), vr::VRInputComponentHandle_t{0x10003});
    EXPECT_FALSE(inputs.HapticOf(2).has_value());

    ViewState state = LeftControllerView();
    state.inputs = &inputs;
    const std::string summary = SummaryText(state, 0, {});
    // The three lines must follow each other directly, which also shows that the haptic output
    // created between trigger and grip is not listed as an input. The grip was created but never
    // updated, so it reads "none" instead of a made-up false.
    EXPECT_NE(summary.find("inputs:\n"
                           "  device 1 MorvaneCtrl_2.0_L /input/a/click: 2 updates, last false, true seen\n"
                           "  device 1 MorvaneCtrl_2.0_L /input/trigger/value: 3 updates, last 0.5, min 0.25, max 0.9\n"
                           "  device 1 MorvaneCtrl_2.0_L /input/grip/click: 0 updates, none\n"),
              std::string::npos)
        << summary;
    // The input whose creation failed must not appear at all.
    EXPECT_EQ(summary.find("b/click"), std::string::npos) << summary;
    // The live view is terser than the summary: "-" stands for false, scalars have two decimals,
    // and "?" marks an input without an update, so it differs from a released one.
    const std::string view = ViewText(state);
    EXPECT_NE(view.find("a/click -  trigger/value  0.50  grip/click ?"), std::string::npos) << view;
}

}  // namespace
}  // namespace morvane::standin
