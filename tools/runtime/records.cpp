/*
 * Decodes the property values a driver wrote and keeps the record list that several threads fill
 * and read. A record comes in through Add, which asks the observer whether to keep it, and goes
 * out as a copy, so readers hold no reference into the list. Poses are also counted and the newest
 * of each device is kept apart from the list, so these answers stay right when a pose is not
 * stored. One mutex guards all of this state.
 */
#include "tools/runtime/records.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace morvane::standin {
namespace {

// Copies the bytes out, as a byte vector need not be aligned for T. Four bytes under the float tag
// give a float; the same bytes read as an int32 give nothing.
template <typename T>
std::optional<T> ReadScalar(const PropertyWrite& write, vr::PropertyTypeTag_t tag) {
    if (write.tag != tag || write.value.size() != sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, write.value.data(), sizeof value);
    return value;
}

}  // namespace

std::optional<float> PropertyWrite::AsFloat() const { return ReadScalar<float>(*this, vr::k_unFloatPropertyTag); }

std::optional<int32_t> PropertyWrite::AsInt32() const { return ReadScalar<int32_t>(*this, vr::k_unInt32PropertyTag); }

std::optional<uint64_t> PropertyWrite::AsUint64() const {
    return ReadScalar<uint64_t>(*this, vr::k_unUint64PropertyTag);
}

std::optional<bool> PropertyWrite::AsBool() const {
    // Read the byte rather than a bool: a byte other than 0 or 1 is a fault
    // the comparison must see.
    std::optional<uint8_t> byte = ReadScalar<uint8_t>(*this, vr::k_unBoolPropertyTag);
    if (!byte || *byte > 1) {
        return std::nullopt;
    }
    return *byte == 1;
}

std::optional<std::string> PropertyWrite::AsString() const {
    if (tag != vr::k_unStringPropertyTag || value.empty() || value.back() != 0) {
        return std::nullopt;
    }
    // The first zero must be the last byte: "ab\0" gives "ab", while "a\0b\0" gives nothing. The
    // check above rules out an empty value, so end() - 1 is valid.
    if (std::find(value.begin(), value.end(), uint8_t{0}) != value.end() - 1) {
        return std::nullopt;
    }
    return std::string(value.begin(), value.end() - 1);
}

bool VendorEvent::DataIsZero() const {
    return std::all_of(data.begin(), data.end(), [](uint8_t byte) { return byte == 0; });
}

Recorder::Recorder(std::size_t limit) : poseLimit(limit) {}

// Counts and last pose are updated whatever the observer answers and however full the list is.
void Recorder::Add(Record record) {
    const PoseUpdate* pose = std::get_if<PoseUpdate>(&record);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool keep = !observer || observer(record);
        if (pose == nullptr) {
            if (keep) {
                records.push_back(std::move(record));
            }
            return;
        }
        ++poseCounts[pose->index];
        // Copied before the record is moved into the list below, because `pose` points into that
        // record.
        lastPoses[pose->index] = *pose;
        if (keep && storedPoses < poseLimit) {
            ++storedPoses;
            records.push_back(std::move(record));
        }
    }
    // Woken after the lock is released, so a waiting thread can take it at once.
    posePushed.notify_all();
}

void Recorder::Observe(Observer newObserver) {
    std::lock_guard<std::mutex> lock(mutex);
    observer = std::move(newObserver);
}

std::vector<Record> Recorder::All() const {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
}

std::size_t Recorder::Size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return records.size();
}

std::vector<std::string> Recorder::LogLines() const {
    std::vector<std::string> lines;
    // Of takes the lock itself, so it must not be held here. It returns copies, which is why their
    // texts can be moved out.
    for (LogLine& line : Of<LogLine>()) {
        lines.push_back(std::move(line.text));
    }
    return lines;
}

// The caller must hold the mutex, which cannot be locked twice by one thread. A device without
// poses counts 0.
std::size_t Recorder::CountLocked(std::optional<uint32_t> index) const {
    if (index) {
        auto found = poseCounts.find(*index);
        return found != poseCounts.end() ? found->second : 0;
    }
    return std::accumulate(poseCounts.begin(), poseCounts.end(), std::size_t{0},
                           [](std::size_t sum, const auto& entry) { return sum + entry.second; });
}

std::size_t Recorder::PoseCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return CountLocked(std::nullopt);
}

std::size_t Recorder::PoseCount(uint32_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    return CountLocked(index);
}

std::optional<PoseUpdate> Recorder::LastPose(uint32_t index) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = lastPoses.find(index);
    return found != lastPoses.end() ? std::optional<PoseUpdate>(found->second) : std::nullopt;
}

std::map<uint32_t, std::size_t> Recorder::PoseCounts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return poseCounts;
}

bool Recorder::WaitForPoses(std::size_t count, std::chrono::milliseconds timeout, std::optional<uint32_t> index) const {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked before waiting, so a count already reached returns at once.
    return posePushed.wait_for(lock, timeout, [&] { return CountLocked(index) >= count; });
}

// The observer stays set, and resetting the stored count makes room for poses up to the limit
// again.
void Recorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    records.clear();
    storedPoses = 0;
    poseCounts.clear();
    lastPoses.clear();
}

void Recorder::ClearPoses() {
    std::lock_guard<std::mutex> lock(mutex);
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const Record& record) { return std::holds_alternative<PoseUpdate>(record); }),
                  records.end());
    storedPoses = 0;
    poseCounts.clear();
    lastPoses.clear();
}

}  // namespace morvane::standin
