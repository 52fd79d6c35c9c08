#pragma once
// A byte pattern that differs at every offset of a 512-byte block and
// between seeds, shared by the Win32 mapping tests and their peer process.
#include <cstddef>

namespace morvane::test {

inline unsigned char PatternByte(std::size_t offset, unsigned char seed) {
    return static_cast<unsigned char>((offset * 7u + (offset >> 8) + seed) & 0xFFu);
}

inline void FillPattern(unsigned char* bytes, std::size_t size, unsigned char seed) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = PatternByte(i, seed);
    }
}

inline bool HasPattern(const unsigned char* bytes, std::size_t size, unsigned char seed) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != PatternByte(i, seed)) {
            return false;
        }
    }
    return true;
}

}  // namespace morvane::test
