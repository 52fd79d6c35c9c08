#include "provider/provider_link.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace morvane {
namespace {

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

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

bool ProviderLink::ReadObject(ProviderData& out) const { return map.Read(&out, sizeof out); }

void ProviderLink::Refresh(std::chrono::nanoseconds maxAge) {
    if (plain != nullptr) {
        return;  // loads read the plain block itself
    }
    const int64_t now = Now();
    if (maxAge.count() > 0) {
        // Fresh: a read that began within maxAge, after the last write, is
        // stored. A read that found the object short is not retried sooner.
        const int64_t stored = snapshot.Stamp();
        if (stored > lastWrite.load(std::memory_order_relaxed) && now - stored < maxAge.count()) {
            return;
        }
        const int64_t shortRead = lastShortRead.load(std::memory_order_relaxed);
        if (shortRead != INT64_MIN && now - shortRead < maxAge.count()) {
            return;
        }
    }
    ProviderData fresh;
    if (ReadObject(fresh)) {
        // Most reads find the object as the last one did: the companion
        // writes a thousand times a second at most, the tracking thread
        // reads ten thousand times. Such a read moves the stamp only once
        // the stored one is kSnapshotMaxAge old: a frame beside the tracking
        // thread then writes nothing the thread reads, and the thread, which
        // reads again at that age anyway, reads no more often.
        if (!snapshot.Confirm(fresh, now, std::chrono::nanoseconds(kSnapshotMaxAge).count())) {
            snapshot.Store(fresh, now);
        }
    } else {
        lastShortRead.store(now, std::memory_order_relaxed);
    }
}

bool ProviderLink::Write(std::size_t offset, const void* bytes, std::size_t size) {
    if (offset > sizeof(ProviderData) || size > sizeof(ProviderData) - offset) {
        return false;
    }
    bool written = false;
    if (plain != nullptr) {
        std::memcpy(reinterpret_cast<unsigned char*>(plain) + offset, bytes, size);
        written = true;
    } else {
        written = map.Write(offset, bytes, size);
    }
    lastWrite.store(Now(), std::memory_order_relaxed);
    return written;
}

ProviderLink::NameChange ProviderLink::FollowName(std::chrono::milliseconds interval, std::string* refusal) {
    if (plain != nullptr || map.Data() == nullptr) {
        return NameChange::None;
    }
    LockGuard<Mutex> lock(followMutex);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (now < nextNameCheck) {
        return NameChange::None;
    }
    nextNameCheck = now + interval;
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
