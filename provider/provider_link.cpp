#include "provider/provider_link.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/coarse_clock.h"

namespace morvane {

ProviderLink::ProviderLink(ProviderData* plainBlock) : plain(plainBlock) {}

void ProviderLink::Open(const char* name, int size) {
    map.Create(name, size);
    Refresh();
}

bool ProviderLink::IsOpen() const { return plain != nullptr || map.Data() != nullptr; }

void ProviderLink::LoadPlain(std::size_t offset, std::size_t size, void* out) const {
    if (offset < sizeof(ProviderData)) {
        std::memcpy(out, reinterpret_cast<const unsigned char*>(plain) + offset,
                    std::min(size, sizeof(ProviderData) - offset));
    }
}

bool ProviderLink::ReadObject(ProviderData& out, Reader reader) const {
    return map.Read(
        &out, sizeof out,
        reader == Reader::Tracking ? platform::SharedMemoryReader::Second : platform::SharedMemoryReader::First);
}

bool ProviderLink::Refresh(Reader reader, ProviderData* seen) { return Read(reader, seen, kNoStart); }

bool ProviderLink::RefreshFrom(int64_t startNs, Reader reader, ProviderData* seen) {
    return Read(reader, seen, startNs);
}

bool ProviderLink::Read(Reader reader, ProviderData* seen, int64_t startNs) {
    if (plain != nullptr) {
        // Loads read the plain block itself; only the motion looks at it.
        if (motion[0].Enabled() || motion[1].Enabled() || motion[2].Enabled()) {
            ObserveMotion(*plain, startNs != kNoStart ? startNs : SteadyNanoseconds());
        }
        if (seen != nullptr) {
            std::memcpy(seen, plain, sizeof *seen);
        }
        return false;
    }
    // The look before this one, for the time of a change this one finds.
    // One reader's thread writes it; a load and a store, no locked
    // operation, as the unpaced thread looks some hundred thousand times a
    // second.
    int64_t previousLook = kNoLook;
    if (startNs != kNoStart) {
        std::atomic<int64_t>& look = lastRead[reader == Reader::Tracking ? 1 : 0].lookNs;
        previousLook = look.load(std::memory_order_relaxed);
        look.store(startNs, std::memory_order_relaxed);
    }
    ProviderData local;
    ProviderData& fresh = seen != nullptr ? *seen : local;
    // A short read may have overwritten part of `fresh`: the caller gets the
    // last whole contents instead.
    const auto keepSnapshot = [this, seen] {
        if (seen != nullptr) {
            snapshot.Load(0, sizeof *seen, *seen);
        }
        return false;
    };
    if (!ReadObject(fresh, reader)) {
        return keepSnapshot();
    }
    // Most reads find what the snapshot holds: the companion writes a
    // thousand times a second at most, the unpaced tracking thread reads
    // some hundred thousand times. Such a read writes nothing (readers on
    // other cores keep their copies of the snapshot's lines) and reads no
    // clock.
    if (Held(reader, fresh)) {
        return false;
    }
    // A change: the time, then the object again, unless the caller took the
    // time before this read. A stamp taken before the read it stamps keeps a
    // slow thread's older read from replacing a newer one, whatever the
    // threads' timing.
    int64_t now = startNs;
    if (now == kNoStart) {
        now = SteadyNanoseconds();
        if (!ReadObject(fresh, reader)) {
            return keepSnapshot();
        }
    }
    // The write came after this reader's last look and after the read of
    // the change stored before it (by either reader): had it come sooner,
    // that read would have found it.
    const int64_t lead = WriteLead(std::max(previousLook, snapshot.Stamp()), now);
    // Not stored when another thread stored a later read meanwhile; `fresh`
    // is still one whole read, begun after this call began.
    if (!snapshot.Store(fresh, now)) {
        return false;
    }
    // The records' new samples, stamped with this read's time; a paced look
    // finds a write up to a period after it was made, hence the lead.
    ObserveMotion(fresh, now, lead);
    return true;
}

bool ProviderLink::Held(Reader reader, const ProviderData& fresh) {
    LastRead& last = lastRead[reader == Reader::Tracking ? 1 : 0];
    // Two threads reading as one reader: the second compares with the
    // snapshot itself.
    if (!last.lock.try_lock()) {
        return snapshot.Holds(fresh);
    }
    const auto* freshBytes = reinterpret_cast<const unsigned char*>(&fresh);
    bool held =
        last.valid && last.version == snapshot.Version() && std::memcmp(last.bytes, freshBytes, sizeof last.bytes) == 0;
    if (!held) {
        uint32_t version = 0;
        held = snapshot.Holds(fresh, &version);
        last.valid = held;
        if (held) {
            last.version = version;
            std::memcpy(last.bytes, freshBytes, sizeof last.bytes);
        }
    }
    last.lock.unlock();
    return held;
}

void ProviderLink::ObserveMotion(const ProviderData& block, int64_t stamp, int64_t lead) {
    motion[0].Observe(block.hmd, stamp, lead);
    motion[1].Observe(block.left.head, stamp, lead);
    motion[2].Observe(block.right.head, stamp, lead);
}

RecordMotion& ProviderLink::Motion(std::size_t recordOffset) {
    switch (recordOffset) {
        case kHmdRecordOffset:
            return motion[0];
        case kLeftRecordOffset:
            return motion[1];
        case kRightRecordOffset:
            return motion[2];
        default:
            return motion[3];
    }
}

bool ProviderLink::Write(std::size_t offset, const void* bytes, std::size_t size) {
    if (offset > sizeof(ProviderData) || size > sizeof(ProviderData) - offset) {
        return false;
    }
    if (plain != nullptr) {
        std::memcpy(reinterpret_cast<unsigned char*>(plain) + offset, bytes, size);
        return true;
    }
    return map.Write(offset, bytes, size);
}

ProviderLink::NameChange ProviderLink::FollowName(std::chrono::milliseconds interval, std::string* refusal) {
    if (plain != nullptr || map.Data() == nullptr) {
        return NameChange::None;
    }
    const int64_t now = platform::CoarseMilliseconds();
    if (now < nextNameCheck.load(std::memory_order_relaxed)) {
        return NameChange::None;
    }
    LockGuard<Mutex> lock(followMutex);
    // Another thread may have checked meanwhile.
    if (now < nextNameCheck.load(std::memory_order_relaxed)) {
        return NameChange::None;
    }
    nextNameCheck.store(now + interval.count(), std::memory_order_relaxed);
    const uint64_t replacement = map.ReplacedBy();
    if (replacement == 0 || replacement == refused) {
        return NameChange::None;
    }
    try {
        if (!map.Reattach()) {
            return NameChange::None;
        }
    } catch (const std::exception& failure) {
        refused = replacement;
        if (refusal != nullptr) {
            *refusal = failure.what();
        }
        return NameChange::Refused;
    }
    refused = 0;
    Refresh();
    return NameChange::Attached;
}

}  // namespace morvane
