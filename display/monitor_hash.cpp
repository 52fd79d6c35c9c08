/*
 * Mixes the name in four bytes at a time, then the one to three left over, then spreads the last
 * bits; the result must equal the companion application's, so no constant, shift or byte order can
 * change here alone.
 */
#include "display/monitor_hash.h"

namespace morvane {

uint32_t HashMonitorName(const char* name, std::size_t length) {
    constexpr uint32_t kSeed = 0x139;
    constexpr uint32_t m = 0x5BD1E995;
    constexpr int r = 24;

    uint32_t h = kSeed ^ static_cast<uint32_t>(length);
    // Unsigned, so that a byte of 0x80 or more is not sign-extended when widened.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(name);

    while (length >= 4) {
        // Byte assembly keeps the read little-endian and alignment-free.
        uint32_t k = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        length -= 4;
    }

    // From 0 to 3 bytes remain; a name of 12 bytes has no tail.
    switch (length) {
        case 3:
            h ^= static_cast<uint32_t>(data[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= static_cast<uint32_t>(data[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= static_cast<uint32_t>(data[0]);
            h *= m;
            break;
        default:
            break;
    }

    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

}  // namespace morvane
