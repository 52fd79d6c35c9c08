// The live view must tell a headset builder what the driver will make of the
// block: the angles the rotation stands for, the click the driver sends, the
// rate the companion writes at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "hmd/orientation.h"
#include "tests/support/os.h"
#include "tools/companion/companion.h"
#include "tools/companion/watch.h"

namespace morvane::companion {
namespace {

// The process id goes into the block's name below, so that two test runs at the same time do not
// open each other's block.
const std::string kPid = testing_support::ProcessId();

TEST(WatchAngles, ReadBackTheAnglesTheDriverTurnsIntoItsRotation) {
    // Each row is turned into a rotation by the driver's own conversion and read back, so the view
    // and the driver have to agree on axis order and signs. The rows with two or three angles set
    // would show a wrong order that single turns hide.
    const EulerAngles cases[] = {
        {0, 0.0, 0.0, 0.0}, {0, 40.0, 0.0, 0.0}, {0, -35.0, 6.0, 0.0}, {0, 10.0, -20.0, 30.0}, {0, 170.0, 45.0, -60.0},
    };
    for (const EulerAngles& angles : cases) {
        SCOPED_TRACE(testing::Message() << angles.yaw << " " << angles.pitch << " " << angles.roll);
        const EulerAngles back = BlockAnglesOf(EulerRecordToQuaternion(angles));
        EXPECT_NEAR(back.yaw, angles.yaw, 1e-4);
        EXPECT_NEAR(back.pitch, angles.pitch, 1e-4);
        EXPECT_NEAR(back.roll, angles.roll, 1e-4);
    }
    // Length does not matter; a zero rotation has no angles.
    const EulerAngles scaled = BlockAnglesOf({0.0, 0.0, 2.0, 0.0});
    // A half turn is the same rotation at +180 and at -180, so only the size of the yaw is
    // compared.
    EXPECT_NEAR(std::fabs(scaled.yaw), 180.0, 1e-9);
    EXPECT_TRUE(std::isnan(BlockAnglesOf({0.0, 0.0, 0.0, 0.0}).yaw));
}

TEST(WatchState, CountsHmdChangesOfTheLastSecondOnly) {
    using Clock = WatchState::Clock;
    // Time is passed in by hand, so the test needs no sleeping and the window edges are exact.
    const Clock::time_point t0{};
    WatchState state;
    ProviderData block{};
    state.Sample(block, t0);  // the first sample is the baseline
    for (int i = 1; i <= 10; ++i) {
        block.hmd.position[0] = i;
        state.Sample(block, t0 + std::chrono::milliseconds(100 * i));
        // The same record seen again 50 ms later must add nothing; counting samples instead of
        // changes would run past 10.
        state.Sample(block, t0 + std::chrono::milliseconds(100 * i + 50));  // unchanged
    }
    block.left.axes[2] = 0.5f;  // other records do not count
    state.Sample(block, t0 + std::chrono::milliseconds(1060));
    // The changes came at 100, 200, ... 1000 ms. Seen from 1060 ms the window reaches back to 60
    // ms and holds all ten; the write to the left record would have made it eleven.
    EXPECT_EQ(state.HmdChangesPerSecond(t0 + std::chrono::milliseconds(1060)), 10);
    // From 1550 ms the window starts at 550 ms, which leaves the changes at 600 to 1000 ms. Old
    // changes drop out by the time asked about, without a new sample.
    EXPECT_EQ(state.HmdChangesPerSecond(t0 + std::chrono::milliseconds(1550)), 5);
    EXPECT_EQ(state.HmdChangesPerSecond(t0 + std::chrono::seconds(3)), 0);
}

// Each hand keeps its own click: one trigger held in the band between the
// edges stays as it was, the other follows its own history.
TEST(WatchState, ClicksEachTriggerByTheDriversRule) {
    WatchState state;
    ProviderData block{};
    // All samples carry the same time: a click follows from the order of the values, not from the
    // clock.
    const WatchState::Clock::time_point now{};
    // One state runs through all rows, so their order matters. The left trigger clicks at 0.96,
    // holds at 0.92 and lets go at 0.89; after that 0.93 is not enough to click again. The right
    // one reads 0.92 without a click because it had not yet been pressed.
    const struct {
        float left, right;
        bool leftClicked, rightClicked;
    } steps[] = {
        {0.0f, 0.0f, false, false},  {0.96f, 0.92f, true, false}, {0.92f, 0.95f, true, true},
        {0.89f, 0.91f, false, true}, {0.93f, 0.5f, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.left << " " << step.right);
        block.left.axes[2] = step.left;
        block.right.axes[2] = step.right;
        state.Sample(block, now);
        EXPECT_EQ(state.LeftClicked(), step.leftClicked);
        EXPECT_EQ(state.RightClicked(), step.rightClicked);
    }
}

// Shared by the frame and command tests. The three records each take a different orientation mode,
// so one frame shows a quaternion, Euler angles and no orientation.
ProviderData ExampleBlock() {
    ProviderData block{};
    block.deviceFlags = kDeviceLeftController | kDeviceRightController;
    block.statusFlags = kStatusExitRequested;
    block.ipd = 0.063f;
    block.hmd.mode = kModeQuaternionBit;
    block.hmd.rotation = ToBlockQuaternion(EulerRecordToQuaternion({0, 30.0, 0.0, 0.0}));
    block.hmd.position[1] = 1.7;
    block.left.head.mode = kModeEuler;
    block.left.head.euler.pitch = 12.5;
    // 0x4 is shown as grip, while 0x100 has no name in the view and must still appear, as bits not
    // interpreted.
    block.left.buttons = 0x4 | 0x100;
    block.left.axes[2] = 0.97f;
    block.right.head.mode = 2;
    block.right.buttons = 0x1 | 0x8000;
    // Half deflection to the left fills five of the ten cells left of the bar's middle, starting
    // from the middle.
    block.right.axes[0] = -0.5f;
    block.right.hapticAmplitude = 0.8f;
    block.distortionK1 = 0.22f;
    block.stretchVertical = 1;
    return block;
}

TEST(WatchFrame, NamesWhatTheDriverMakesOfEachField) {
    const ProviderData block = ExampleBlock();
    WatchState state;
    // The click is held by the state and not by the block, so the state has to see the block
    // before the frame can say "click on" for 0.97.
    state.Sample(block, WatchState::Clock::time_point{});
    WatchHeader header;
    header.blockName = "Local\\Test";
    // This is already a rate: it prints as 997/s and is not divided by the 3.0 seconds below.
    header.hmdChanges = 997;
    header.seconds = 3.0;
    header.sampleHz = 4000.0;
    const std::string frame = RenderWatchFrame(block, state, header, false);
    const char* expected[] = {
        "3.0 s   HMD record changes: 997/s (sampled 4000/s)",
        "0x00000001 exit requested",
        "devices 0x00000006: left right",
        "HMD    mode 1 (quaternion)",
        "angles    yaw    30.000  pitch     0.000  roll     0.000",
        "ipd 0.0630 m",
        "left   mode 0 (Euler angles)",
        "written   yaw     0.000  pitch    12.500",
        "buttons   grip  (bits 0x100 not interpreted)",
        "[###################.]   0.970   click on    haptic 0.000\n",
        "right  mode 2 (no orientation)",
        "buttons   system trackpad-touch",
        "x [.....#####|.........]  -0.500",
        "click off   haptic 0.800 (vibrating)",
        "K 0 0.22 0 0",
        "vertical stretch on",
    };
    for (const char* text : expected) {
        EXPECT_NE(frame.find(text), std::string::npos) << "'" << text << "' missing from\n" << frame;
    }
    EXPECT_EQ(frame.find('\x1b'), std::string::npos);  // readable in a file

    const std::string ansi = RenderWatchFrame(block, state, header, true);
    EXPECT_NE(ansi.find("\x1b[1mHMD"), std::string::npos);
    std::istringstream lines(ansi);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Blank lines need the erase sequence too: on a line shorter than three characters substr
        // throws, which also fails the test.
        EXPECT_EQ(line.substr(line.size() - 3), "\x1b[K") << line;  // clears what the last frame left
    }
    EXPECT_EQ(count, static_cast<int>(std::count(frame.begin(), frame.end(), '\n')));
}

TEST(WatchCommand, OnceShowsTheBlockAndAMissingBlockIsAnError) {
    const std::string name = "Local\\morvane-watch-test-" + kPid;
    std::ostringstream out;
    std::ostringstream err;
    // The exit codes are told apart: 1 for a missing block, 0 for a frame shown, 2 for an option
    // the command does not know.
    EXPECT_EQ(RunCommand({"--name", name, "watch", "--once"}, out, err), 1);
    EXPECT_NE(err.str().find("no object has the name"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    // Attaching must not have made one.
    EXPECT_THROW(Block(name, Block::Access::AttachOnly), std::runtime_error);
    {
        // Opened without AttachOnly, this creates the block the command then attaches to, and it
        // has to stay open while the command runs.
        Block probe(name);
        const ProviderData example = ExampleBlock();
        std::memcpy(probe.Data(), &example, sizeof example);
        err.str("");
        EXPECT_EQ(RunCommand({"--name", name, "watch", "--once"}, out, err), 0) << err.str();
        EXPECT_NE(out.str().find("right  mode 2 (no orientation)"), std::string::npos) << out.str();
        // The block was filled before the command started and nobody writes to it after, so no
        // change is counted.
        EXPECT_NE(out.str().find("HMD record changes: 0/s (sampled "), std::string::npos) << out.str();
        EXPECT_EQ(RunCommand({"--name", name, "watch", "--twice"}, out, err), 2);
    }
    // The checks above are EXPECT and not ASSERT, so a failed one still lets the test reach this
    // line and remove the name.
    Block::Unlink(name);
}

}  // namespace
}  // namespace morvane::companion
