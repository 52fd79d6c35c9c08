// What a companion may do to its POSIX object while the driver holds it:
// shorten it, re-create it with O_TRUNC, or unlink it and create a new one
// under the same name. None of it may fault, and the driver follows. Also
// what a device's activation leaves for readers of the snapshot.
#include "provider/provider_link.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "controller/controller.h"
#include "display/display_manager.h"
#include "hmd/hmd.h"
#include "platform/shared_memory.h"
#include "tests/support/null_host.h"
#include "tests/support/posix_object.h"

namespace morvane {
namespace {

using std::chrono::milliseconds;

using testing_support::PosixObject;

// The right controller's amplitude as the companion reads it; -1 while the
// object is short.
float HapticAmplitude(const PosixObject& companion) {
    ProviderData data{};
    return companion.Get(data) ? data.right.hapticAmplitude : -1.0f;
}

class ProviderLinkTest : public ::testing::Test {
protected:
    void SetUp() override { shm_unlink(objectName.c_str()); }
    void TearDown() override { shm_unlink(objectName.c_str()); }

    const std::string name = "Local\\morvane-link-test-" + std::to_string(getpid());
    const std::string objectName = "/morvane-link-test-" + std::to_string(getpid());
};

TEST_F(ProviderLinkTest, AShortenedObjectKeepsTheLastWholeContentsAndIsFollowedWhenWholeAgain) {
    PosixObject companion(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.061f));
    link.Refresh();
    ASSERT_EQ(link.Get(&ProviderData::ipd), 0.061f);

    // Each length a companion passes through: nothing, a part, all but one byte.
    for (off_t size : {0, 100, kProviderBlockSize - 1}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(companion.Resize(size));
        link.Refresh();  // would be SIGBUS through the view
        link.Refresh(ProviderLink::Reader::Tracking);
        EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f);
        // A frame that works from its own read gets the last whole contents,
        // not what the short read left in its buffer.
        ProviderData seen;
        std::memset(static_cast<void*>(&seen), 0x5A, sizeof seen);
        EXPECT_FALSE(link.Refresh(ProviderLink::Reader::Runtime, &seen));
        EXPECT_EQ(seen.ipd, 0.061f);
        EXPECT_EQ(seen.right.hapticAmplitude, 0.0f);
        const float amplitude = 0.5f;
        const std::size_t offset = kRightRecordOffset + kHapticAmplitudeInRecord;
        EXPECT_EQ(link.Write(offset, &amplitude, sizeof amplitude), offset + sizeof amplitude <= std::size_t(size));
        EXPECT_EQ(companion.Size(), size) << "a write does not grow the object back";
    }
    ASSERT_TRUE(companion.Resize(kProviderBlockSize));
    link.Refresh(ProviderLink::Reader::Tracking);
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.0f) << "the whole object's new contents";
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.066f));
    link.Refresh();
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.066f);
    const float amplitude = 0.25f;
    EXPECT_TRUE(link.Write(kRightRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude));
    EXPECT_EQ(HapticAmplitude(companion), 0.25f);
}

// Whether a refresh found other bytes than the snapshot held: what a reader
// that marks the moment a sample first arrived goes by.
TEST_F(ProviderLinkTest, ARefreshSaysWhetherTheBytesChanged) {
    PosixObject companion(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    EXPECT_FALSE(link.Refresh()) << "Open read the object already";
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.061f));
    EXPECT_TRUE(link.Refresh());
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f);
    EXPECT_FALSE(link.Refresh()) << "read again, unchanged";
    const float amplitude = 0.5f;
    ASSERT_TRUE(link.Write(kLeftRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude));
    EXPECT_TRUE(link.Refresh()) << "the driver's own write is in the object";
    EXPECT_EQ(link.Get(&ProviderData::left).hapticAmplitude, 0.5f);
    ASSERT_TRUE(companion.Resize(100));
    EXPECT_FALSE(link.Refresh()) << "a short object changes nothing";
    ASSERT_TRUE(companion.Resize(kProviderBlockSize));
    EXPECT_TRUE(link.Refresh()) << "whole again, and zero past the cut";
    EXPECT_FALSE(link.Refresh());

    // A reader that read some bytes before must not take them for held when
    // the other reader stored different ones since: X, Y through the
    // tracking reader, X again.
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.062f));
    EXPECT_TRUE(link.Refresh());
    EXPECT_FALSE(link.Refresh()) << "X read again, unchanged";
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.063f));
    EXPECT_TRUE(link.Refresh(ProviderLink::Reader::Tracking));
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.062f));
    ProviderData seen{};
    EXPECT_TRUE(link.Refresh(ProviderLink::Reader::Runtime, &seen)) << "X again after the other reader stored Y";
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.062f);
    EXPECT_EQ(seen.ipd, 0.062f);

    // A caller that read the clock before: that time stamps the change.
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.064f));
    const int64_t start = SteadyNanoseconds();
    EXPECT_TRUE(link.RefreshFrom(start, ProviderLink::Reader::Tracking));
    EXPECT_EQ(link.SnapshotStamp(), start);
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.064f);
    EXPECT_FALSE(link.RefreshFrom(SteadyNanoseconds(), ProviderLink::Reader::Tracking));
    ASSERT_TRUE(companion.Put(&ProviderData::ipd, 0.065f));
    const int64_t before = SteadyNanoseconds();
    EXPECT_TRUE(link.Refresh());
    EXPECT_GE(link.SnapshotStamp(), before) << "a stamp from within the call";

    ProviderData plainBlock{};
    ProviderLink plain(&plainBlock);
    plainBlock.ipd = 0.07f;
    EXPECT_FALSE(plain.Refresh(ProviderLink::Reader::Runtime, &seen)) << "a plain block has no snapshot to change";
    EXPECT_EQ(seen.ipd, 0.07f);
}

TEST(WriteLeadTest, HalfTheTimeFromTheLookBeforeWhenCloseEnough) {
    struct Case {
        int64_t previous, look, lead;
    };
    const int64_t t = 5'000'000'000;
    for (const Case& c : {Case{t - 1'000'000, t, 500'000}, Case{t - kLookGapNs, t, kLookGapNs / 2},
                          Case{t - kLookGapNs - 1, t, 0}, Case{kNoLook, t, 0}, Case{t + 1, t, 0}, Case{t, t, 0}}) {
        SCOPED_TRACE(testing::Message() << c.previous << " .. " << c.look);
        EXPECT_EQ(WriteLead(c.previous, c.look), c.lead);
    }
}

TEST_F(ProviderLinkTest, APoseIsOlderThanTheLookThatFoundItsSampleByHalfTheTimeFromTheLookBefore) {
    PosixObject companion(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    RecordMotion& motion = link.Motion(kHmdRecordOffset);
    motion.Enable(true, HmdTrackingData{});
    // A timed look every millisecond, each finding a sample 1 mm on.
    const int64_t t = SteadyNanoseconds();
    HmdTrackingData record{};
    EXPECT_FALSE(link.RefreshFrom(t, ProviderLink::Reader::Tracking));
    int64_t look = t;
    for (int k = 1; k <= 20; ++k) {
        record.position[0] = 0.001 * k;
        ASSERT_TRUE(companion.Put(&ProviderData::hmd, record));
        look = t + k * 1'000'000;
        EXPECT_TRUE(link.RefreshFrom(look, ProviderLink::Reader::Tracking));
    }
    const MotionEstimate at = motion.At(look + 200'000, record.position);
    EXPECT_NEAR(at.velocity[0], 1.0, 1e-6);
    EXPECT_NEAR(at.poseTimeOffset, -0.0007, 1e-9) << "0.2 ms since the look, 0.5 before it";

    // A look 5 ms after the one before: no telling when the write came.
    record.position[0] += 0.005;
    ASSERT_TRUE(companion.Put(&ProviderData::hmd, record));
    look += 5'000'000;
    EXPECT_TRUE(link.RefreshFrom(look, ProviderLink::Reader::Tracking));
    EXPECT_NEAR(motion.At(look + 200'000, record.position).poseTimeOffset, -0.0002, 1e-9);
}

TEST_F(ProviderLinkTest, ANewObjectUnderTheNameIsAttachedAndARefusedOneIsReportedOnce) {
    auto companion = std::make_unique<PosixObject>(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None) << "still the same object";

    shm_unlink(objectName.c_str());
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None) << "a name that is gone";
    ASSERT_TRUE(companion->Put(&ProviderData::ipd, 0.061f));
    link.Refresh();
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f) << "the unlinked object is still read";

    // Group-writable: refused with the message of a failed start, once.
    companion = std::make_unique<PosixObject>(objectName, 0660);
    ASSERT_TRUE(companion->Put(&ProviderData::ipd, 0.062f));
    std::string refusal;
    EXPECT_EQ(link.FollowName(milliseconds(0), &refusal), ProviderLink::NameChange::Refused);
    EXPECT_EQ(refusal, "Create memory map failed.");
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None);
    link.Refresh();
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f) << "the refused object is not read";

    shm_unlink(objectName.c_str());
    companion = std::make_unique<PosixObject>(objectName);
    ASSERT_TRUE(companion->Put(&ProviderData::ipd, 0.063f));
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::Attached);
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.063f);
    ASSERT_TRUE(companion->Put(&ProviderData::ipd, 0.064f));
    link.Refresh(ProviderLink::Reader::Tracking);
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.064f) << "the tracking thread's descriptor follows too";
    const float amplitude = 0.75f;
    EXPECT_TRUE(link.Write(kRightRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude));
    EXPECT_EQ(HapticAmplitude(*companion), 0.75f) << "writes reach the new object";
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None);
}

TEST_F(ProviderLinkTest, NameChecksAreRateLimited) {
    PosixObject first(objectName);
    ASSERT_TRUE(first.Valid());
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    EXPECT_EQ(link.FollowName(std::chrono::hours(1)), ProviderLink::NameChange::None);
    shm_unlink(objectName.c_str());
    PosixObject second(objectName);
    ASSERT_TRUE(second.Valid());
    EXPECT_EQ(link.FollowName(std::chrono::hours(1)), ProviderLink::NameChange::None) << "checked a moment ago";
}

TEST_F(ProviderLinkTest, APlainBlockIsReadAndWrittenAsItStands) {
    ProviderData block{};
    block.ipd = 0.06f;
    ProviderLink link(&block);
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.06f);
    block.ipd = 0.07f;
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.07f);
    const float amplitude = 1.0f;
    EXPECT_TRUE(link.Write(kLeftRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude));
    EXPECT_EQ(block.left.hapticAmplitude, 1.0f);
    EXPECT_FALSE(link.Write(sizeof block - 2, &amplitude, sizeof amplitude)) << "past the block";
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None);
}

// Only the test asks for poses.
struct NoThread : HMD::StartHook {
    bool BeforeThreadStart() override { return false; }
};

// Activation clears a device's record in the object; a pose asked for before
// the next refresh must not still come from the record an earlier session left.
TEST_F(ProviderLinkTest, ActivationClearsTheRecordForEveryReaderAtOnce) {
    PosixObject companion(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    HmdTrackingData stale{};
    stale.position[0] = 1.5;
    ControllerTrackingData staleHand{};
    staleHand.head = stale;
    ASSERT_TRUE(companion.Put(&ProviderData::hmd, stale));
    ASSERT_TRUE(companion.Put(&ProviderData::right, staleHand));
    link.Refresh();
    DisplayManager displays;
    NoThread noThread;
    HMD hmd(&link, &displays, &noThread);
    Controller hand(&link, kControllerRight);
    ASSERT_EQ(hmd.GetPose().vecPosition[0], 1.5);
    ASSERT_EQ(hand.GetPose().vecPosition[0], 1.5);
    ASSERT_EQ(hmd.Activate(0), vr::VRInitError_None);
    EXPECT_EQ(hmd.GetPose().vecPosition[0], 0.0);
    ASSERT_EQ(hand.Activate(1), vr::VRInitError_None);
    EXPECT_EQ(hand.GetPose().vecPosition[0], 0.0);
}

// A companion that writes the next HMD position from inside the host's pose
// callback, on the tracking thread, before the thread reads the object again:
// the next pose must carry it. A thread that read the object less often than
// it pushed poses would push the old position.
class RelayingHost final : public testing_support::NullServerDriverHost {
public:
    void TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t& pose, uint32_t) override {
        if (rounds.load() >= kRounds) return;
        if (written != 0.0 && pose.vecPosition[0] != written) stale.fetch_add(1);
        HmdTrackingData record{};
        record.position[0] = written + 1.0;
        if (companion->Put(kHmdRecordOffset, &record, sizeof record)) written = record.position[0];
        rounds.fetch_add(1);
    }

    static constexpr int kRounds = 300;
    std::atomic<int> rounds{0};
    std::atomic<int> stale{0};
    PosixObject* companion = nullptr;

private:
    double written = 0.0;  // the tracking thread's alone
};

TEST_F(ProviderLinkTest, TheUnpacedThreadReadsTheObjectForEveryPose) {
    PosixObject companion(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    testing_support::NullContext<RelayingHost> context;
    context.serverDriverHost.companion = &companion;
    ASSERT_EQ(host::Acquire(&context), vr::VRInitError_None);
    {
        DisplayManager displays;
        HMD hmd(&link, &displays);
        ASSERT_EQ(hmd.Activate(0), vr::VRInitError_None);
        for (int waited = 0; context.serverDriverHost.rounds.load() < RelayingHost::kRounds && waited < 10000;
             ++waited) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        hmd.Deactivate();
    }
    host::Acquire(nullptr);
    ASSERT_EQ(context.serverDriverHost.rounds.load(), RelayingHost::kRounds);
    EXPECT_EQ(context.serverDriverHost.stale.load(), 0) << "poses pushed after a write without it";
}

}  // namespace
}  // namespace morvane
