#pragma once
// The driver's side of the block. The companion may shorten, re-create or
// rewrite its object at any moment, so nothing reads the object's memory
// directly: a refresh reads the whole object in one step into a snapshot,
// every device reads the snapshot, and writes go to the object itself.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "hmd/spin_lock.h"
#include "platform/thread_safety.h"
#include "provider/block_snapshot.h"
#include "provider/memory_map.h"
#include "provider/provider_data.h"
#include "provider/record_motion.h"

namespace morvane {

class ProviderLink {
public:
    // Closed: the snapshot reads zero and writes go nowhere.
    ProviderLink() = default;
    // Over a block in plain memory that the caller keeps (tests and
    // benchmarks of the devices): loads read it as it stands and writes go
    // into it, as through a mapping; there is no snapshot.
    explicit ProviderLink(ProviderData* plainBlock);
    ProviderLink(const ProviderLink&) = delete;
    ProviderLink& operator=(const ProviderLink&) = delete;

    // Runtime thread, once: creates or attaches the named object
    // (MemoryMap::Create, and throws as it does) and refreshes.
    void Open(const char* name, int size);
    bool IsOpen() const;

    // Who reads: the tracking thread reads through a descriptor of its own,
    // so that its reads and a frame's at the same moment do not pass the
    // kernel's count of one descriptor's users between their cores.
    enum class Reader { Runtime, Tracking };

    // Any thread: reads the whole object into the snapshot (one system call;
    // a second, after taking the time, when it changed). True when the bytes
    // read differ from those the snapshot held: of several threads reading
    // one change, the first to store it. While the object is shorter than
    // the block the snapshot keeps the last whole contents, and this is
    // false. `seen`, when given, receives the block as this read found it
    // (the snapshot's copy when the object was short): a caller that works
    // from one read needs no loads of the snapshot after it.
    bool Refresh(Reader reader = Reader::Runtime, ProviderData* seen = nullptr);
    // The same, for a caller that read the steady clock (SteadyNanoseconds)
    // just before: `startNs` stamps a change, and a change costs one read of
    // the object instead of two. For the tracking thread, whose every change
    // is a pose waiting to go; a frame saves the clock read instead. `seen`
    // as for Refresh.
    bool RefreshFrom(int64_t startNs, Reader reader, ProviderData* seen = nullptr);

    // The stamp of the snapshot's copy: when the read that stored it began.
    int64_t SnapshotStamp() const { return snapshot.Stamp(); }

    // Any thread, from the snapshot: bytes [offset, offset + size) into the
    // same offsets of `out`, or one member.
    void Load(std::size_t offset, std::size_t size, ProviderData& out) const {
        if (plain == nullptr) {
            snapshot.Load(offset, size, out);
        } else {
            LoadPlain(offset, size, reinterpret_cast<unsigned char*>(&out) + offset);
        }
    }
    // Bytes [offset, offset + Size) into `out` in stores of `Piece` (see
    // BlockSnapshot::LoadInto).
    template <typename Piece, std::size_t Size>
    void LoadInto(std::size_t offset, void* out) const {
        if (plain == nullptr) {
            snapshot.LoadInto<Piece, Size>(offset, out);
        } else {
            LoadPlain(offset, Size, out);
        }
    }
    template <typename T>
    T Get(T ProviderData::*member) const {
        ProviderData local;
        const auto offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&(local.*member)) -
                                                     reinterpret_cast<const unsigned char*>(&local));
        Load(offset, sizeof(T), local);
        return local.*member;
    }

    // Any thread, into the object; the next refresh reads it. Writes nothing
    // and returns false while the object is shorter than the block.
    bool Write(std::size_t offset, const void* bytes, std::size_t size);

    // Runtime thread: whether the companion has given the name to a new
    // object, checked at most once per `interval`. The new object is attached
    // with the checks of Open; one that fails them is refused once and kept
    // from then on. A name that is gone changes nothing.
    enum class NameChange { None, Attached, Refused };
    NameChange FollowName(std::chrono::milliseconds interval, std::string* refusal = nullptr) EXCLUDES(followMutex);

    // The motion of the tracking record at `recordOffset` (kHmdRecordOffset,
    // kLeftRecordOffset or kRightRecordOffset; any other offset gets a
    // motion that no read feeds). Every refresh that stores a change hands
    // each enabled one its record, stamped with that read's time (over a
    // plain block, every refresh).
    RecordMotion& Motion(std::size_t recordOffset);

private:
    // What one reader read last, and the snapshot's version at which the
    // snapshot held those bytes: while the version stands, a read that finds
    // the same bytes is known to be held with one memcmp of plain memory,
    // where the snapshot's atomic words take a load and a comparison each.
    struct alignas(64) LastRead {
        SpinLock lock;
        bool valid GUARDED_BY(lock) = false;
        uint32_t version GUARDED_BY(lock) = 0;
        // Raw bytes: what the object held, compared as such.
        unsigned char bytes[sizeof(ProviderData)] GUARDED_BY(lock) = {};
        // The start of this reader's last timed read (RefreshFrom), changed
        // or not: a change the next one finds was written after it.
        std::atomic<int64_t> lookNs{kNoLook};
    };
    // Whether the snapshot holds `fresh`, which `reader` just read.
    bool Held(Reader reader, const ProviderData& fresh);
    // Refresh and RefreshFrom; `startNs` kNoStart for Refresh.
    bool Read(Reader reader, ProviderData* seen, int64_t startNs);
    static constexpr int64_t kNoStart = INT64_MIN;
    bool ReadObject(ProviderData& out, Reader reader) const;
    void ObserveMotion(const ProviderData& block, int64_t stamp, int64_t lead = 0);
    void LoadPlain(std::size_t offset, std::size_t size, void* out) const;

    MemoryMap map;
    ProviderData* plain = nullptr;
    BlockSnapshot snapshot;
    // FollowName's own state. Uncontended (the frame's thread is its only
    // caller), so the lock costs a frame two atomic operations.
    Mutex followMutex;
    // platform::CoarseMilliseconds of the next name check: FollowName runs
    // at every frame, and the coarse clock costs next to nothing. Written
    // under followMutex; read first without it, so a frame between checks
    // takes no lock.
    std::atomic<int64_t> nextNameCheck{0};
    uint64_t refused GUARDED_BY(followMutex) = 0;
    // The HMD's record, the left and the right controller's, and the unfed one.
    RecordMotion motion[4];
    // By Reader.
    LastRead lastRead[2];
};

// Offsets of the fields the driver writes.
inline constexpr std::size_t kHmdRecordOffset = offsetof(ProviderData, hmd);
inline constexpr std::size_t kLeftRecordOffset = offsetof(ProviderData, left);
inline constexpr std::size_t kRightRecordOffset = offsetof(ProviderData, right);
inline constexpr std::size_t kHapticAmplitudeInRecord = offsetof(ControllerTrackingData, hapticAmplitude);

}  // namespace morvane
