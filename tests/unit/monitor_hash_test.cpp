#include "display/monitor_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace morvane {
namespace {

// Published MurmurHash2, written from the description one byte at a time with
// 64-bit products reduced by hand, to check the driver's version against.
uint32_t ReferenceMurmur2(const std::vector<unsigned char>& bytes, uint32_t seed) {
    const uint64_t m = 0x5BD1E995u;
    auto mul = [m](uint64_t a) { return (a * m) & 0xFFFFFFFFu; };
    uint64_t h = (seed ^ bytes.size()) & 0xFFFFFFFFu;
    const std::size_t blocks = bytes.size() / 4;
    for (std::size_t b = 0; b < blocks; ++b) {
        uint64_t k = 0;
        for (std::size_t i = 4; i-- > 0;) {
            k = k * 256 + bytes[b * 4 + i];
        }
        k = mul(k);
        k ^= k >> 24;
        k = mul(k);
        h = mul(h) ^ k;
    }
    const std::size_t tail = blocks * 4;
    const std::size_t rest = bytes.size() - tail;
    if (rest >= 3) {
        h ^= uint64_t{bytes[tail + 2]} << 16;
    }
    if (rest >= 2) {
        h ^= uint64_t{bytes[tail + 1]} << 8;
    }
    if (rest >= 1) {
        h = mul(h ^ bytes[tail]);
    }
    h ^= h >> 13;
    h = mul(h);
    h ^= h >> 15;
    return static_cast<uint32_t>(h);
}

TEST(HashMonitorName, KnownValues) {
    EXPECT_EQ(HashMonitorName("abc", 3), 0xD6C20E85u);
    EXPECT_EQ(HashMonitorName("\\\\.\\DISPLAY1", 12), 0x2FCAF87Au);
    EXPECT_EQ(HashMonitorName("", 0), 0x43A61060u);
    EXPECT_EQ(HashMonitorName(nullptr, 0), 0x43A61060u);
}

TEST(HashMonitorName, MatchesReferenceForEveryTailLength) {
    // High bytes in both the 4-byte blocks and the tail catch signed-char reads.
    const char text[] = "\xC9\\.\x80\xFF\xE4Z\x7F\x01\xAA";
    // Start at an odd address: the reads must not assume alignment.
    alignas(8) char buffer[sizeof text + 1];
    std::memcpy(buffer + 1, text, sizeof text);
    for (std::size_t length = 0; length + 1 < sizeof text; ++length) {
        SCOPED_TRACE(length);
        const std::vector<unsigned char> bytes(text, text + length);
        const uint32_t expected = ReferenceMurmur2(bytes, 0x139);
        EXPECT_EQ(HashMonitorName(text, length), expected);
        EXPECT_EQ(HashMonitorName(buffer + 1, length), expected);
    }
}

TEST(HashMonitorName, ReferenceAgreesWithKnownValues) {
    EXPECT_EQ(ReferenceMurmur2({'a', 'b', 'c'}, 0x139), 0xD6C20E85u);
    EXPECT_EQ(ReferenceMurmur2({}, 0x139), 0x43A61060u);
}

}  // namespace
}  // namespace morvane
