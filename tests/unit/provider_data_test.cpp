/*
 * Pins the byte layout of ProviderData by writing values at literal offsets into a raw block,
 * copying it into the structure with memcpy and comparing fields, then going the other way for the
 * haptic amplitudes. The writing and checking helpers come in pairs that derive the same rising
 * numbers from one start value, so swapped neighbours show up. Put and Get use little-endian bytes
 * while memcpy keeps the host's order, so the field checks hold on a little-endian host.
 */
#include "provider/provider_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace morvane {
namespace {

using Block = unsigned char[kProviderBlockSize];

// Writes `value` little-endian at `offset`, whatever the host's byte order.
template <typename T>
void Put(Block& block, std::size_t offset, T value) {
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint8_t>>;
    // Sizes other than 8 and 4 fall through to uint8_t, so a two-byte type is stopped here instead
    // of being cut short.
    static_assert(sizeof(Bits) == sizeof(T));
    Bits bits = 0;
    // Copies the bit pattern; a cast would convert a float's value to an integer.
    std::memcpy(&bits, &value, sizeof bits);
    for (std::size_t i = 0; i < sizeof bits; ++i) {
        // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
        block[offset + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// The inverse of Put. It reads from the last byte down, so the byte at the lowest offset ends up
// in the lowest bits.
template <typename T>
T Get(const Block& block, std::size_t offset) {
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint8_t>>;
    Bits bits = 0;
    for (std::size_t i = sizeof bits; i-- > 0;) {
        bits = static_cast<Bits>(bits << 8 | block[offset + i]);
    }
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Writes mode at +0, four rotation doubles from +24 and three position doubles from +56. Bytes 4
// to 23 keep what the caller put there.
void PutRecordHead(Block& block, std::size_t base, uint32_t mode, double first) {
    Put(block, base + 0, mode);
    for (std::size_t i = 0; i < 4; ++i) {
        Put(block, base + 24 + 8 * i, first + static_cast<double>(i));
    }
    Put(block, base + 56, first + 10.0);
    Put(block, base + 64, first + 11.0);
    Put(block, base + 72, first + 12.0);
}

// Exact comparison works because the test values are small whole numbers, which a double holds
// without rounding.
void ExpectRecordHead(const HmdTrackingData& head, uint32_t mode, double first) {
    EXPECT_EQ(head.mode, mode);
    EXPECT_EQ(head.rotation.w, first);
    EXPECT_EQ(head.rotation.x, first + 1.0);
    EXPECT_EQ(head.rotation.y, first + 2.0);
    EXPECT_EQ(head.rotation.z, first + 3.0);
    EXPECT_EQ(head.position[0], first + 10.0);
    EXPECT_EQ(head.position[1], first + 11.0);
    EXPECT_EQ(head.position[2], first + 12.0);
}

// A controller record starts with the same head as the headset's and adds its own fields from +96.
// Its amplitude at +152 gives block offsets 320 and 480 for bases 168 and 328.
void PutController(Block& block, std::size_t base, uint32_t mode, double first, uint64_t buttons, float axis0) {
    PutRecordHead(block, base, mode, first);
    Put(block, base + 96, buttons);
    Put(block, base + 112, axis0);
    Put(block, base + 116, axis0 + 1.0f);
    Put(block, base + 120, axis0 + 2.0f);
    Put(block, base + 152, axis0 + 3.0f);
}

void ExpectController(const ControllerTrackingData& c, uint32_t mode, double first, uint64_t buttons, float axis0) {
    ExpectRecordHead(c.head, mode, first);
    EXPECT_EQ(c.buttons, buttons);
    EXPECT_EQ(c.axes[0], axis0);
    EXPECT_EQ(c.axes[1], axis0 + 1.0f);
    EXPECT_EQ(c.axes[2], axis0 + 2.0f);
    EXPECT_EQ(c.hapticAmplitude, axis0 + 3.0f);
}

TEST(ProviderData, BytesAtDocumentedOffsetsReadBackThroughTheStructure) {
    Block bytes;
    // Noise in the ranges nobody interprets must not leak into any field.
    std::memset(bytes, 0xA5, sizeof bytes);
    // Four different bytes, so a wrong byte order cannot go unnoticed.
    Put(bytes, 0, uint32_t{0x01020304});
    Put(bytes, 4, uint32_t{6});
    Put(bytes, 8, uint32_t{0x2FCAF87A});
    Put(bytes, 12, 0.011f);
    Put(bytes, 16, 0.064f);
    for (std::size_t i = 0; i < 15; ++i) {  // projectionX .. distortionAspect
        Put(bytes, 20 + 4 * i, 1.5f + static_cast<float>(i));
    }
    Put(bytes, 80, uint8_t{1});
    Put(bytes, 84, 0.25f);
    PutRecordHead(bytes, 88, 1, 100.0);
    PutController(bytes, 168, 3, 200.0, 0x8087u, 0.5f);
    // Sets the highest and lowest button bits, so a mask cut to 32 bits fails.
    PutController(bytes, 328, 0, 300.0, 0x8000000000000001u, -0.5f);

    ProviderData block;
    // This copies sizeof block bytes and the copy back below takes sizeof out, so the structure
    // and the raw block must have the same size.
    std::memcpy(&block, bytes, sizeof block);

    EXPECT_EQ(block.statusFlags, 0x01020304u);
    EXPECT_EQ(block.deviceFlags, 6u);
    EXPECT_EQ(block.monitorHash, 0x2FCAF87Au);
    EXPECT_EQ(block.secondsFromVsyncToPhotons, 0.011f);
    EXPECT_EQ(block.ipd, 0.064f);
    // Listed in offset order: entry i must be the field at 20 + 4·i.
    const float floats[] = {
        block.projectionX,  block.projectionY,  block.distortionScale, block.distortionZoom,    block.distortionK0,
        block.distortionK1, block.distortionK2, block.distortionK3,    block.lensCenterOffsetX, block.lensCenterOffsetY,
        block.chromaRed0,   block.chromaRed1,   block.chromaBlue0,     block.chromaBlue1,       block.distortionAspect};
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(floats[i], 1.5f + static_cast<float>(i)) << "float field " << i;
    }
    // A one-byte field followed by three noise bytes; reading it any wider would not give 1.
    EXPECT_EQ(block.stretchVertical, 1);
    EXPECT_EQ(block.rotationSmoothing, 0.25f);
    ExpectRecordHead(block.hmd, 1, 100.0);
    ExpectController(block.left, 3, 200.0, 0x8087u, 0.5f);
    ExpectController(block.right, 0, 300.0, 0x8000000000000001u, -0.5f);

    // Driver-written amplitudes land at the offsets the companion reads.
    block.left.hapticAmplitude = 0.75f;
    block.right.hapticAmplitude = 0.125f;
    Block out;
    std::memcpy(out, &block, sizeof out);
    EXPECT_EQ(Get<float>(out, 320), 0.75f);
    EXPECT_EQ(Get<float>(out, 480), 0.125f);
    // Together the three comparisons cover all bytes except 320 to 323 and 480 to 483, so writing
    // the amplitudes must change nothing else, noise included.
    EXPECT_EQ(std::memcmp(out, bytes, 320), 0);
    EXPECT_EQ(std::memcmp(out + 324, bytes + 324, 480 - 324), 0);
    EXPECT_EQ(std::memcmp(out + 484, bytes + 484, sizeof out - 484), 0);
}

TEST(ProviderData, EulerAnglesShareTheQuaternionBytes) {
    Block bytes{};
    Put(bytes, 88 + 24, 0.5);
    Put(bytes, 88 + 32, 30.0);   // yaw
    Put(bytes, 88 + 40, -45.0);  // pitch
    Put(bytes, 88 + 48, 60.0);   // roll
    ProviderData block;
    std::memcpy(&block, bytes, sizeof block);
    // Both views read the same 32 bytes in storage order: the unused slot lies on w, yaw on x,
    // pitch on y and roll on z. The pairing follows position, not the axis an angle turns about.
    EXPECT_EQ(block.hmd.euler.yaw, 30.0);
    EXPECT_EQ(block.hmd.euler.pitch, -45.0);
    EXPECT_EQ(block.hmd.euler.roll, 60.0);
    EXPECT_EQ(block.hmd.rotation.w, 0.5);
    EXPECT_EQ(block.hmd.rotation.x, 30.0);
    EXPECT_EQ(block.hmd.rotation.y, -45.0);
    EXPECT_EQ(block.hmd.rotation.z, 60.0);
}

}  // namespace
}  // namespace morvane
