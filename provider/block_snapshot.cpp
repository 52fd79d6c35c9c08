#include "provider/block_snapshot.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace morvane {

bool BlockSnapshot::Store(const ProviderData& block, int64_t readStamp) {
    uint32_t start = 0;
    for (unsigned attempt = 1;; ++attempt) {
        if (stamp.load(std::memory_order_relaxed) >= readStamp) {
            return false;
        }
        if (sequence.TryBegin(start)) {
            break;
        }
        Wait(attempt);
    }
    if (stamp.load(std::memory_order_relaxed) >= readStamp) {
        sequence.End(start);
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
    bool same = true;
    for (std::size_t i = 0; i < kWords && same; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + i * sizeof word, sizeof word);
        same = words[i].load(std::memory_order_relaxed) == word;
    }
    if (same) {
        // Bytes held already (another thread may have stored them since
        // this one compared): the words stay, on every reader's core.
        stamp.store(readStamp, std::memory_order_release);
        sequence.End(start);
        return false;
    }
    // Each word is stored with release, so a load that sees it also sees the
    // odd sequence. (Release stores and acquire loads of the words instead of
    // fences: ThreadSanitizer does not model fences.)
    for (std::size_t i = 0; i < kWords; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + i * sizeof word, sizeof word);
        words[i].store(word, std::memory_order_release);
    }
    stamp.store(readStamp, std::memory_order_release);
    sequence.End(start);
    return true;
}

bool BlockSnapshot::Holds(const ProviderData& block, uint32_t* version) const {
    uint32_t start = 0;
    if (!sequence.BeginRead(start)) {
        return false;
    }
    // Every word, without a branch per word: the reads differ rarely, and
    // a loop that can leave at each word waits for each comparison.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
    uint64_t differ = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + i * sizeof word, sizeof word);
        differ |= words[i].load(std::memory_order_acquire) ^ word;
    }
    // Unless a store came in between, the words compared are the words stored.
    if (!sequence.EndRead(start) || differ != 0) {
        return false;
    }
    if (version != nullptr) {
        *version = start;
    }
    return true;
}

void BlockSnapshot::Load(std::size_t offset, std::size_t size, ProviderData& out) const {
    if (offset >= sizeof(ProviderData) || size == 0) {
        return;
    }
    const std::size_t first = offset / sizeof(uint64_t);
    const std::size_t end = std::min(kWords, (offset + size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto* bytes = reinterpret_cast<unsigned char*>(&out);
    for (unsigned attempt = 1;; ++attempt) {
        uint32_t before = 0;
        if (sequence.BeginRead(before)) {
            // Acquire keeps the second sequence load after every word load.
            for (std::size_t i = first; i < end; ++i) {
                const uint64_t word = words[i].load(std::memory_order_acquire);
                std::memcpy(bytes + i * sizeof word, &word, sizeof word);
            }
            if (sequence.EndRead(before)) {
                return;
            }
        }
        Wait(attempt);
    }
}

void BlockSnapshot::Wait(unsigned attempt) {
    if (attempt % 64 == 0) {
        std::this_thread::yield();
    }
}

}  // namespace morvane
