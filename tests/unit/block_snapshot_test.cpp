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
    // The bytes it holds: not a change, but the later read's stamp.
    EXPECT_FALSE(snapshot.Store(Filled(0x22), 12));
    EXPECT_EQ(snapshot.Stamp(), 12);
    EXPECT_FALSE(snapshot.Store(Filled(0x33), 12)) << "no later than the stamp";
}

TEST(BlockSnapshot, HoldsOnlyTheBytesStoredLast) {
    BlockSnapshot snapshot;
    ProviderData zeros{};
    EXPECT_TRUE(snapshot.Holds(zeros)) << "zeros before the first store";
    ProviderData stored = Filled(0x33);
    stored.hmd.position[0] = 1.5;
    ASSERT_TRUE(snapshot.Store(stored, 10));
    EXPECT_TRUE(snapshot.Holds(stored));
    EXPECT_FALSE(snapshot.Holds(zeros));
    // A difference in the first word, in the last, and in one bit in between.
    for (std::size_t at : {std::size_t{0}, sizeof stored - 1, offsetof(ProviderData, hmd) + 3}) {
        ProviderData changed = stored;
        reinterpret_cast<unsigned char*>(&changed)[at] ^= 0x10;
        EXPECT_FALSE(snapshot.Holds(changed)) << "byte " << at;
    }
    EXPECT_EQ(snapshot.Stamp(), 10) << "comparing moves nothing";
}

// Two threads store blocks of one repeated byte as fast as they can, two
// others load ranges of every size: a load mixing two stores would show two
// byte values. Under ThreadSanitizer this also shows there is no data race.
// The storing threads refresh as the link does, storing only a block the
// snapshot does not hold, and the values repeat, so both happen.
TEST(BlockSnapshot, LoadsNeverMixTwoStores) {
    BlockSnapshot snapshot;
    std::atomic<bool> done{false};
    std::atomic<int64_t> clock{0};
    auto writer = [&] {
        while (!done.load()) {
            const int64_t stamp = ++clock;
            const ProviderData block = Filled(static_cast<unsigned char>(stamp / 64 % 4));
            if (!snapshot.Holds(block)) {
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
