// What real companions do to their POSIX object while the runtime runs:
// shorten it, re-create it with O_TRUNC on every start, or unlink it and
// create a new one under the same name. The real library, a real object.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/device_fixture.h"
#include "tests/support/posix_object.h"

namespace morvane::integration {
namespace {

using std::chrono::milliseconds;
using testing_support::PosixObject;

// SetUp and TearDown both remove this name, so an object left by a run that died is not picked up,
// and none is left behind for the next test.
constexpr const char* kObjectName = "/Velyra";
constexpr uint32_t kRightIndex = 1;
constexpr std::size_t kRightAmplitude =
    offsetof(ProviderData, right) + offsetof(ControllerTrackingData, hapticAmplitude);
// Compared with whole log entries, so it must match the driver's text exactly, trailing newline
// included.
constexpr const char* kFollowedLine =
    "[INF] Provider block was re-created by the host application: following the new one\n";

// Each test starts with a running driver attached to the fixture's object, then treats that object
// as a companion would and looks for the effect in the host's records, the log, or the object
// itself. A head position x marks which contents the driver has read: a test writes a new x, and
// HeadReaches runs frames until a pose carries it.
class CompanionRestartTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves just that function, so the failure has to
        // be asked for here before the runtime is used.
        if (HasFatalFailure()) return;
        shm_unlink(kObjectName);
        companion = std::make_unique<PosixObject>(kObjectName);
        ASSERT_TRUE(companion->Valid());
        // The flags must be in the object before Init, which decides from them which controllers
        // to register.
        companion->Put(&ProviderData::deviceFlags, kDeviceLeftController | kDeviceRightController);
        ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
        ASSERT_EQ(runtime.ActivateAll(), vr::VRInitError_None);
    }
    // The base class is torn down first, while the companion's object still exists. A test may
    // have unlinked the name already, so the result of the last call is ignored.
    void TearDown() override {
        DriverTest::TearDown();
        companion.reset();
        shm_unlink(kObjectName);
    }

    standin::Recorder& Records() { return Host().Records(); }

    // The HMD record, Euler mode, at (x, 0, 0): what the companion writes.
    static bool PutHead(PosixObject& object, double x) {
        // Zero-initialised, so the mode is 0 (Euler) and every other number is 0. The whole record
        // is written, leaving nothing of an earlier one.
        HmdTrackingData record{};
        record.position[0] = x;
        return object.Put(offsetof(ProviderData, hmd), &record, sizeof record);
    }
    // Runs a frame per attempt until the latest HMD pose has exactly this x, or returns false at
    // the timeout. Exact comparison works because the tests use small whole numbers that pass
    // through unchanged. An x must differ from the one before it, or an old pose would satisfy the
    // wait.
    bool HeadReaches(double x, milliseconds timeout = milliseconds(5000)) {
        return Eventually(
            [&] {
                runtime.RunFrame();
                const auto last = Records().LastPose(kHmdIndex);
                return last && last->pose.vecPosition[0] == x;
            },
            timeout);
    }

    // What runtime threads do with the block meanwhile: frames, haptics,
    // the pose and display questions.
    void UseEverything(vr::VRInputComponentHandle_t haptic) {
        // At 0.01 s the vibration lasts just 10 ms, so over repeated calls amplitudes are both set
        // and expired while the object changes.
        Host().QueueEvent(standin::MakeHapticVibrationEvent(haptic, 0.5f, 0.01f, 100.0f));
        runtime.RunFrame();
        runtime.Device(kHmdIndex)->GetPose();
        runtime.Device(kRightIndex)->GetPose();
        auto* display = static_cast<vr::IVRDisplayComponent*>(
            runtime.Device(kHmdIndex)->GetComponent(vr::IVRDisplayComponent_Version));
        display->ComputeDistortion(vr::Eye_Left, 0.5f, 0.5f);
        float l, r, t, b;
        display->GetProjectionRaw(vr::Eye_Right, &l, &r, &t, &b);
    }
    // Looks the handle up among the recorded components. Without a match the invalid handle comes
    // back, and a request that carries it moves no controller.
    vr::VRInputComponentHandle_t RightHaptic() {
        for (const auto& c : Records().Of<standin::ComponentCreated>()) {
            if (c.container == standin::FakeHost::ContainerOf(kRightIndex) && c.path == "/output/haptic") {
                return c.handle;
            }
        }
        return vr::k_ulInvalidInputComponentHandle;
    }
    // Reads through the given object and not through the driver, so a test can tell which of two
    // objects received a vibration.
    float AmplitudeIn(const PosixObject& object) {
        ProviderData data{};
        object.Get(data);
        return data.right.hapticAmplitude;
    }
    // Counts over the whole log so far, hence a total for the test and not the lines since the
    // last call.
    long FollowedLines() const {
        const auto lines = LogLines();
        return std::count(lines.begin(), lines.end(), std::string(kFollowedLine));
    }

    // Still reaches its object after Unlink, which lets tests write to the old object while
    // another one holds the name.
    std::unique_ptr<PosixObject> companion;
};

TEST_F(CompanionRestartTest, AnObjectShortenedToNothingKeepsTheLastPoseAndIsFollowedWhenWholeAgain) {
    ASSERT_TRUE(PutHead(*companion, 1.0));
    ASSERT_TRUE(HeadReaches(1.0));
    const vr::VRInputComponentHandle_t haptic = RightHaptic();

    // Size 0 discards the contents, and growing to 200 brings back zero bytes, still short of a
    // whole block. An x of 1.0 can therefore come just from what the driver kept; reading the
    // partial block could not give it.
    for (off_t size : {0, 200}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(companion->Resize(size));
        // Taken after the resize, so the ten further poses awaited below were pushed with the
        // object already short.
        const std::size_t before = Records().PoseCount(kHmdIndex);
        // The tracking thread and runtime threads go on reading: through a
        // mapping, each read past the end would raise SIGBUS.
        for (int frame = 0; frame < 20; ++frame) {
            UseEverything(haptic);
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_TRUE(Records().WaitForPoses(before + 10, std::chrono::seconds(5), kHmdIndex));
        EXPECT_EQ(Records().LastPose(kHmdIndex)->pose.vecPosition[0], 1.0) << "the last whole contents";
        EXPECT_EQ(companion->Size(), size) << "the driver does not grow the object back";
    }

    // Growing zero-fills the device flags too. The right controller still takes the vibration at
    // the end, because flags count at Init and not later.
    ASSERT_TRUE(companion->Resize(kProviderBlockSize));
    EXPECT_TRUE(HeadReaches(0.0)) << "the new, zero contents";
    ASSERT_TRUE(PutHead(*companion, 2.0));
    EXPECT_TRUE(HeadReaches(2.0));
    // Ten seconds, so the amplitude cannot expire before it is read back.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(haptic, 0.75f, 10.0f, 100.0f));
    runtime.RunFrame();
    EXPECT_EQ(AmplitudeIn(*companion), 0.75f) << "vibrations reach the whole object again";
}

TEST_F(CompanionRestartTest, RestartsWithOTruncInALoopNeverStopTheDriver) {
    std::atomic<bool> done{false};
    const vr::VRInputComponentHandle_t haptic = RightHaptic();
    // The runtime's frames and questions go on throughout.
    std::thread runtimeThread([&] {
        while (!done.load()) {
            UseEverything(haptic);
        }
    });
    // Every restart empties the object, so flags and head are written anew. Each round has its own
    // x, from 1 to 300. The driver may miss rounds in between; the last one must arrive.
    for (int restart = 1; restart <= 300; ++restart) {
        ASSERT_TRUE(companion->Restart());
        ASSERT_TRUE(companion->Put(&ProviderData::deviceFlags, kDeviceLeftController | kDeviceRightController));
        ASSERT_TRUE(PutHead(*companion, restart));
    }
    done = true;
    runtimeThread.join();
    EXPECT_TRUE(HeadReaches(300.0)) << "the last restart's contents";
    EXPECT_EQ(FollowedLines(), 0) << "the same object all along";
}

TEST_F(CompanionRestartTest, ANewObjectUnderTheNameIsFollowedWithinASecond) {
    ASSERT_TRUE(PutHead(*companion, 1.0));
    ASSERT_TRUE(HeadReaches(1.0));
    const std::size_t devices = Records().Of<standin::DeviceAdded>().size();

    // Gone: the driver keeps what it holds and still follows it.
    ASSERT_TRUE(companion->Unlink());
    ASSERT_TRUE(PutHead(*companion, 2.0));
    EXPECT_TRUE(HeadReaches(2.0));

    // A new object, with other device flags that must change nothing.
    PosixObject renewed(kObjectName);
    ASSERT_TRUE(renewed.Valid());
    renewed.Put(&ProviderData::deviceFlags, 0u);
    ASSERT_TRUE(PutHead(renewed, 3.0));
    // Started after the new contents are complete, so the time measured is the driver's delay in
    // noticing the object.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(HeadReaches(3.0, milliseconds(1000)));
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 1000) << "ms until the new object was followed";
    EXPECT_EQ(FollowedLines(), 1);

    // The first vibration of this test, so the old object's amplitude must still be 0 afterwards.
    Host().QueueEvent(standin::MakeHapticVibrationEvent(RightHaptic(), 0.25f, 10.0f, 100.0f));
    runtime.RunFrame();
    EXPECT_EQ(AmplitudeIn(renewed), 0.25f) << "vibrations go to the new object";
    EXPECT_EQ(AmplitudeIn(*companion), 0.0f) << "and not to the old one";
    EXPECT_EQ(Records().Of<standin::DeviceAdded>().size(), devices);
    for (int frame = 0; frame < 50; ++frame) runtime.RunFrame();
    EXPECT_EQ(FollowedLines(), 1) << "one line per new object";
}

TEST_F(CompanionRestartTest, ANewObjectThatFailsTheChecksIsRefusedOnceAndTheOldOneKept) {
    ASSERT_TRUE(companion->Unlink());
    // Mode 0666 lets every user write to the object, which is what makes the driver refuse it.
    PosixObject writableByAll(kObjectName, 0666);
    ASSERT_TRUE(writableByAll.Valid());
    ASSERT_TRUE(PutHead(writableByAll, 5.0));
    const std::string refusal = "[---] Fatal: Pipe creation to Morvane provider failed. Create memory map failed.\n";
    const auto refused = [&] {
        const auto lines = LogLines();
        return std::count(lines.begin(), lines.end(), refusal);
    };
    EXPECT_TRUE(Eventually([&] {
        runtime.RunFrame();
        return refused() == 1;
    }));
    // The refused object holds 5.0 and the old one now gets 4.0, so the pose shows which of them
    // is read.
    ASSERT_TRUE(PutHead(*companion, 4.0));
    EXPECT_TRUE(HeadReaches(4.0)) << "the old object is still followed";
    // The pause and one more frame give a repeated refusal the chance to appear; the count must
    // stay at 1.
    std::this_thread::sleep_for(milliseconds(600));
    runtime.RunFrame();
    EXPECT_EQ(refused(), 1);
    EXPECT_EQ(FollowedLines(), 0);
}

TEST_F(CompanionRestartTest, ANewInitAfterCleanupAttachesTheNewObject) {
    runtime.DeactivateAll();
    runtime.Cleanup();
    ASSERT_TRUE(companion->Unlink());
    PosixObject renewed(kObjectName);
    renewed.Put(&ProviderData::deviceFlags, kDeviceRightController);
    ASSERT_TRUE(PutHead(renewed, 6.0));
    const std::size_t before = Records().Of<standin::DeviceAdded>().size();
    ASSERT_EQ(runtime.Init(), vr::VRInitError_None);
    // Two devices are the HMD and the right controller. The old object's flags would have given
    // three.
    EXPECT_EQ(Records().Of<standin::DeviceAdded>().size(), before + 2) << "the new object's device flags";
}

}  // namespace
}  // namespace morvane::integration
