#include "provider/block_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace morvane {
namespace {

ProviderData Filled(unsigned char value) {
    ProviderData block;
    std::memset(static_cast<void*>(&block), value, sizeof block);
    return block;
}

const unsigned char* Bytes(const ProviderData& block) { return reinterpret_cast<const unsigned char*>(&block); }

TEST(BlockSnapshot, LoadsZerosFirstThenTheStoredRangeAtItsOwnOffsets) {
    BlockSnapshot snapshot;
    ProviderData out = Filled(0xEE);
    snapshot.Load(0, sizeof out, out);
    for (std::size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(Bytes(out)[i], 0) << i;

    ProviderData stored{};
    stored.ipd = 0.064f;
    stored.projectionX = 0.5f;
    stored.right.hapticAmplitude = 0.75f;  // the last word of the record
    ASSERT_TRUE(snapshot.Store(stored, 10));
    out = Filled(0xEE);
    snapshot.Load(offsetof(ProviderData, ipd), sizeof(float), out);
    EXPECT_EQ(out.ipd, 0.064f);
    EXPECT_EQ(Bytes(out)[0], 0xEE) << "words before the range stay";
    EXPECT_EQ(Bytes(out)[sizeof out - 1], 0xEE) << "words after the range stay";
    snapshot.Load(offsetof(ProviderData, right), sizeof(ControllerTrackingData), out);
    EXPECT_EQ(out.right.hapticAmplitude, 0.75f);
    snapshot.Load(sizeof out, 8, out);  // past the end: nothing

    // A copy read earlier than the stored one, stored late, is dropped.
    EXPECT_FALSE(snapshot.Store(Filled(0x11), 9));
    EXPECT_FALSE(snapshot.Store(Filled(0x11), 10));
    EXPECT_EQ(snapshot.Stamp(), 10);
    snapshot.Load(0, sizeof out, out);
    EXPECT_EQ(out.ipd, 0.064f);
    EXPECT_TRUE(snapshot.Store(Filled(0x22), 11));
    snapshot.Load(0, sizeof out, out);
    EXPECT_EQ(Bytes(out)[0], 0x22);
}

TEST(BlockSnapshot, ConfirmMovesTheStampOnlyForTheBytesItHolds) {
    BlockSnapshot snapshot;
    ProviderData stored = Filled(0x33);
    stored.hmd.position[0] = 1.5;
    ASSERT_TRUE(snapshot.Store(stored, 10));

    ProviderData changed = stored;
    changed.hmd.position[0] = 2.5;
    EXPECT_FALSE(snapshot.Confirm(changed, 20)) << "one word differs";
    EXPECT_EQ(snapshot.Stamp(), 10);

    EXPECT_TRUE(snapshot.Confirm(stored, 20));
    EXPECT_EQ(snapshot.Stamp(), 20);
    EXPECT_TRUE(snapshot.Confirm(stored, 15)) << "an older read of the same bytes changes nothing";
    EXPECT_EQ(snapshot.Stamp(), 20);
    // The confirmed stamp counts as a stored read: an older read stays out.
    EXPECT_FALSE(snapshot.Store(changed, 19));
    ProviderData out = Filled(0xEE);
    snapshot.Load(0, sizeof out, out);
    EXPECT_EQ(out.hmd.position[0], 1.5);
    EXPECT_TRUE(snapshot.Store(changed, 21));
    snapshot.Load(0, sizeof out, out);
    EXPECT_EQ(out.hmd.position[0], 2.5);

    // With slack, a stamp that recent stays; an older one moves.
    EXPECT_TRUE(snapshot.Confirm(changed, 25, 5));
    EXPECT_EQ(snapshot.Stamp(), 21);
    EXPECT_TRUE(snapshot.Confirm(changed, 26, 5));
    EXPECT_EQ(snapshot.Stamp(), 26);
    EXPECT_FALSE(snapshot.Confirm(stored, 27, 5)) << "other bytes are never confirmed";
}

// Two threads store blocks of one repeated byte as fast as they can, two
// others load ranges of every size: a load mixing two stores would show two
// byte values. Under ThreadSanitizer this also shows there is no data race.
// The storing threads refresh as the link does, confirming a block the
// snapshot holds and storing any other, and the values repeat, so both
// happen.
TEST(BlockSnapshot, LoadsNeverMixTwoStores) {
    BlockSnapshot snapshot;
    std::atomic<bool> done{false};
    std::atomic<int64_t> clock{0};
    auto writer = [&] {
        while (!done.load()) {
            const int64_t stamp = ++clock;
            const ProviderData block = Filled(static_cast<unsigned char>(stamp / 64 % 4));
            if (!snapshot.Confirm(block, stamp)) {
                snapshot.Store(block, stamp);
            }
        }
    };
    std::thread firstWriter(writer);
    std::thread secondWriter(writer);
    auto reader = [&](std::size_t step) {
        for (std::size_t round = 0; round < 20000; ++round) {
            const std::size_t offset = (round * step) % sizeof(ProviderData);
            const std::size_t size = 1 + (round * 7) % (sizeof(ProviderData) - offset);
            ProviderData out;
            snapshot.Load(offset, size, out);
            const std::size_t first = offset / 8 * 8;
            const std::size_t end = std::min(sizeof out, (offset + size + 7) / 8 * 8);
            for (std::size_t i = first; i < end; ++i) {
                ASSERT_EQ(Bytes(out)[i], Bytes(out)[first]) << "offset " << offset << " size " << size << " byte " << i;
            }
        }
    };
    std::thread first(reader, 8);
    std::thread second(reader, 13);
    first.join();
    second.join();
    done = true;
    firstWriter.join();
    secondWriter.join();
}

}  // namespace
}  // namespace morvane
