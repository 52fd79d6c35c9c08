#pragma once
// A private copy of the block that one thread stores and any thread loads,
// each load seeing one stored copy whole (a sequence lock over atomic words,
// so that neither side ever waits for a lock the other holds).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "provider/provider_data.h"

namespace morvane {

class BlockSnapshot {
public:
    BlockSnapshot() = default;
    BlockSnapshot(const BlockSnapshot&) = delete;
    BlockSnapshot& operator=(const BlockSnapshot&) = delete;

    // Stores a copy of `block`. When another thread is storing at the same
    // moment this stores nothing and returns false: that thread's copy was
    // read at the same time and serves as well.
    bool Store(const ProviderData& block);

    // Copies bytes [offset, offset + size) of the last stored copy (zeros
    // before the first) to the same offsets of `out`. Bytes of `out` next to
    // that range, up to the next multiple of 8, may be overwritten too.
    void Load(std::size_t offset, std::size_t size, ProviderData& out) const;

private:
    static constexpr std::size_t kWords = sizeof(ProviderData) / sizeof(uint64_t);
    static_assert(sizeof(ProviderData) % sizeof(uint64_t) == 0, "the block is whole words");

    // Odd while a store is under way.
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint64_t> words[kWords] = {};
};

}  // namespace morvane
