#pragma once
// A private copy of the block that any thread stores and loads, each load
// seeing one stored copy whole (a sequence lock over atomic words: a load
// never holds anything a store waits for; stores take turns).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/thread_safety.h"
#include "provider/provider_data.h"

namespace morvane {

class BlockSnapshot {
public:
    BlockSnapshot() = default;
    BlockSnapshot(const BlockSnapshot&) = delete;
    BlockSnapshot& operator=(const BlockSnapshot&) = delete;

    // Stores a copy of `block`, read from the object at `stamp` (a clock
    // reading taken before the read began), unless a copy read at `stamp` or
    // later is stored already: the snapshot never goes back in time, however
    // the storing threads are scheduled. True when the bytes stored differ
    // from those held before; for bytes the snapshot holds already only the
    // stamp moves. Another thread's store under way is waited for; it takes
    // as long as copying the block.
    bool Store(const ProviderData& block, int64_t stamp);
    // Whether the stored copy is exactly `block`, seen whole (no store under
    // way or in between). Writes nothing: a read that finds what the
    // snapshot holds leaves every line of it on the cores that read them.
    bool Holds(const ProviderData& block) const { return Holds(block, nullptr); }
    // The same, and on true the version it was held at (see Version).
    bool Holds(const ProviderData& block, uint32_t* version) const;
    // Changes with every store, and only then: while it stays, so do the
    // stored bytes. A reader that saw the snapshot hold some bytes at a
    // version knows it still holds them while the version stands.
    uint32_t Version() const { return sequence.Count(); }
    // The stamp of the copy stored last; the lowest value before the first.
    int64_t Stamp() const { return stamp.load(std::memory_order_acquire); }

    // Copies bytes [offset, offset + size) of the last stored copy (zeros
    // before the first) to the same offsets of `out`. Bytes of `out` next to
    // that range, up to the next multiple of 8, may be overwritten too.
    void Load(std::size_t offset, std::size_t size, ProviderData& out) const;

    // Copies bytes [offset, offset + Size) to `out` in stores of `Piece`;
    // `offset` and `Size` multiples of its width, the range inside the
    // block. For the frequent readers: inline with a fixed length, the copy
    // is a move per piece. `Piece` is the width the caller goes on to read
    // the copy in, or narrower: a read that no single store covers waits
    // for the stores to reach the cache, which costs more than the copy.
    template <typename Piece, std::size_t Size>
    void LoadInto(std::size_t offset, void* out) const {
        static_assert(sizeof(uint64_t) % sizeof(Piece) == 0 && Size % sizeof(Piece) == 0, "whole pieces");
        static_assert(Size <= sizeof(ProviderData), "inside the block");
        if (offset % sizeof(Piece) != 0 || offset > sizeof(ProviderData) - Size) {
            return;
        }
        // The first attempt straight through, the retries out of line: with
        // the loop inline the compiler keeps every piece's address in a
        // register across attempts, and the caller pays for saving them.
        if (!TryLoadInto<Piece, Size>(offset, static_cast<unsigned char*>(out))) {
            RetryLoadInto<Piece, Size>(offset, static_cast<unsigned char*>(out));
        }
    }

private:
    template <typename Piece, std::size_t Size>
    bool TryLoadInto(std::size_t offset, unsigned char* bytes) const {
        uint32_t before = 0;
        if (!sequence.BeginRead(before)) {
            return false;
        }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 64
#endif
        for (std::size_t piece = 0; piece < Size / sizeof(Piece); ++piece) {
            const std::size_t at = offset + piece * sizeof(Piece);
            // Acquire keeps the second sequence load after every word load
            // (no fence: ThreadSanitizer does not model fences; on x86
            // either is a plain move).
            const uint64_t word = words[at / sizeof(uint64_t)].load(std::memory_order_acquire);
            const auto value = static_cast<Piece>(word >> (8 * (at % sizeof(uint64_t))));
            std::memcpy(bytes + piece * sizeof(Piece), &value, sizeof value);
        }
        return sequence.EndRead(before);
    }
    template <typename Piece, std::size_t Size>
    [[gnu::noinline]] void RetryLoadInto(std::size_t offset, unsigned char* bytes) const {
        for (unsigned attempt = 1;; ++attempt) {
            Wait(attempt);
            if (TryLoadInto<Piece, Size>(offset, bytes)) {
                return;
            }
        }
    }

    // Between two attempts of a load: a store takes a few dozen nanoseconds,
    // and a storing thread that was preempted needs the processor back.
    static void Wait(unsigned attempt);

    static constexpr std::size_t kWords = sizeof(ProviderData) / sizeof(uint64_t);
    static_assert(sizeof(ProviderData) % sizeof(uint64_t) == 0, "the block is whole words");

    // The sequence lock's counter, odd while a store is under way, as a
    // capability: a store holds it alone while it writes; a load or a
    // comparison holds it shared for one attempt at reading the words, and
    // the attempt counts only when EndRead finds the counter where BeginRead
    // left it.
    class CAPABILITY("sequence") Sequence {
    public:
        // From an even count, made odd; false when a store is under way or
        // another thread took it first (weak: may fail spuriously).
        bool TryBegin(uint32_t& start) TRY_ACQUIRE(true) {
            start = count.load(std::memory_order_relaxed);
            return (start & 1u) == 0 && count.compare_exchange_weak(start, start + 1, std::memory_order_acquire);
        }
        void End(uint32_t start) RELEASE() { count.store(start + 2, std::memory_order_release); }

        // False, holding nothing, while a store is under way.
        bool BeginRead(uint32_t& before) const TRY_ACQUIRE_SHARED(true) {
            before = count.load(std::memory_order_acquire);
            return (before & 1u) == 0;
        }
        // Whether no store began since BeginRead: the words read meanwhile
        // are one stored copy.
        bool EndRead(uint32_t before) const RELEASE_SHARED() { return count.load(std::memory_order_relaxed) == before; }
        // The count as it stands, odd while a store is under way.
        uint32_t Count() const { return count.load(std::memory_order_acquire); }

    private:
        std::atomic<uint32_t> count{0};
    };

    Sequence sequence;
    std::atomic<int64_t> stamp{INT64_MIN};
    std::atomic<uint64_t> words[kWords] GUARDED_BY(sequence) = {};
};

}  // namespace morvane
