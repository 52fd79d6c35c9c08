#include "provider/provider_link.h"

#include <cstring>
#include <exception>

namespace morvane {
namespace {

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ProviderLink::ProviderLink(ProviderData* plainBlock) : plain(plainBlock) { Refresh(); }

void ProviderLink::Open(const char* name, int size) {
    map.Create(name, size);
    Refresh();
}

bool ProviderLink::IsOpen() const { return plain != nullptr || map.Data() != nullptr; }

bool ProviderLink::ReadObject(ProviderData& out) const {
    if (plain != nullptr) {
        std::memcpy(static_cast<void*>(&out), plain, sizeof out);
        return true;
    }
    return map.Read(&out, sizeof out);
}

void ProviderLink::Refresh(std::chrono::nanoseconds maxAge) {
    const int64_t now = Now();
    const int64_t last = lastRead.load(std::memory_order_relaxed);
    if (maxAge.count() > 0 && last != INT64_MIN && now - last < maxAge.count()) {
        return;
    }
    lastRead.store(now, std::memory_order_relaxed);
    ProviderData fresh;
    if (ReadObject(fresh)) {
        snapshot.Store(fresh);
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
    lastRead.store(INT64_MIN, std::memory_order_relaxed);
    return written;
}

ProviderLink::NameChange ProviderLink::FollowName(std::chrono::milliseconds interval, std::string* refusal) {
    if (plain != nullptr || map.Data() == nullptr) {
        return NameChange::None;
    }
    const auto now = std::chrono::steady_clock::now();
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
    lastRead.store(INT64_MIN, std::memory_order_relaxed);
    Refresh();
    return NameChange::Attached;
}

}  // namespace morvane
