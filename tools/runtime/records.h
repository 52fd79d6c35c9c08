#pragma once
// What the stand-in runtime saw the driver do, in the order it happened.
#include <openvr_driver.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvane::standin {

// One call of the host log, with the exact text passed.
struct LogLine {
    std::string text;
};

struct InterfaceRequest {
    std::string version;
    bool served = false;
};

struct DeviceAdded {
    std::string serial;
    vr::ETrackedDeviceClass deviceClass = vr::TrackedDeviceClass_Invalid;
    vr::ITrackedDeviceServerDriver* driver = nullptr;
};

// One entry of a WritePropertyBatch call, its value bytes copied.
struct PropertyWrite {
    vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
    vr::ETrackedDeviceProperty prop = vr::Prop_Invalid;
    vr::EPropertyWriteType writeType = vr::PropertyWrite_Set;
    vr::PropertyTypeTag_t tag = vr::k_unInvalidPropertyTag;
    std::vector<uint8_t> value;

    // Each is empty unless tag and size match the type, so a wrong tag or a
    // wrong size fails the comparison instead of reading garbage.
    std::optional<float> AsFloat() const;
    std::optional<int32_t> AsInt32() const;
    std::optional<uint64_t> AsUint64() const;
    std::optional<bool> AsBool() const;
    // Also empty unless the bytes end with the one terminator.
    std::optional<std::string> AsString() const;
};

using SettingValue = std::variant<bool, int32_t, float, std::string>;

struct SettingWrite {
    std::string section;
    std::string key;
    SettingValue value;
    bool errorOut = false;  // whether the driver passed an error pointer
};

enum class ComponentKind { Boolean, Scalar, Haptic };

struct ComponentCreated {
    vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
    std::string path;
    ComponentKind kind = ComponentKind::Boolean;
    vr::EVRScalarType scalarType = vr::VRScalarType_Absolute;         // scalars only
    vr::EVRScalarUnits units = vr::VRScalarUnits_NormalizedOneSided;  // scalars only
    vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
    vr::EVRInputError result = vr::VRInputError_None;
};

struct InputUpdate {
    vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
    ComponentKind kind = ComponentKind::Boolean;  // Boolean or Scalar
    bool boolValue = false;
    float scalarValue = 0.0f;
    double timeOffset = 0.0;
};

struct PoseUpdate {
    uint32_t index = vr::k_unTrackedDeviceIndexInvalid;
    vr::DriverPose_t pose{};
    uint32_t size = 0;  // the struct size the driver passed
};

struct VendorEvent {
    uint32_t index = vr::k_unTrackedDeviceIndexInvalid;
    vr::EVREventType type = vr::VREvent_None;
    std::array<uint8_t, sizeof(vr::VREvent_Data_t)> data{};
    double timeOffset = 0.0;

    bool DataIsZero() const;
};

// A PollNextEvent call that handed out an event or passed a wrong size;
// the empty polls that end each drain are not recorded.
struct EventPolled {
    uint32_t eventType = vr::VREvent_None;
    uint32_t size = 0;
    bool delivered = false;
};

// Any other host operation, by "Interface::Operation".
struct HostCall {
    std::string name;
};

using Record = std::variant<LogLine, InterfaceRequest, DeviceAdded, PropertyWrite, SettingWrite, ComponentCreated,
                            InputUpdate, PoseUpdate, VendorEvent, EventPolled, HostCall>;

// The one ordered list of records, shared by the runtime's thread and the
// driver's tracking thread.
class Recorder {
public:
    // The tracking thread pushes poses without pause; beyond this many only
    // the counts go on.
    static constexpr std::size_t kDefaultPoseLimit = 10000;

    explicit Recorder(std::size_t poseLimit = kDefaultPoseLimit);

    void Add(Record record);

    // Sees every record as it is added, in order, on the thread that adds it
    // and under the recorder's lock (so it must not call the recorder). A
    // record it answers false for is not kept: a long-running reader takes
    // what it needs and the list does not grow. A pose still counts and
    // becomes the last pose. An empty function keeps everything again.
    using Observer = std::function<bool(const Record&)>;
    void Observe(Observer observer);

    std::vector<Record> All() const;
    std::size_t Size() const;

    template <typename T>
    std::vector<T> Of() const {
        std::vector<T> found;
        std::lock_guard<std::mutex> lock(mutex);
        for (const Record& record : records) {
            if (const T* item = std::get_if<T>(&record)) {
                found.push_back(*item);
            }
        }
        return found;
    }

    // The log texts alone, in order.
    std::vector<std::string> LogLines() const;

    // Every pose pushed, stored or not.
    std::size_t PoseCount() const;
    std::size_t PoseCount(uint32_t index) const;
    std::map<uint32_t, std::size_t> PoseCounts() const;

    // The newest pose pushed for `index`, stored in the list or not.
    std::optional<PoseUpdate> LastPose(uint32_t index) const;

    // Waits until `count` poses (of `index`, or of any device) have been
    // pushed in all; false when the timeout passes first.
    bool WaitForPoses(std::size_t count, std::chrono::milliseconds timeout,
                      std::optional<uint32_t> index = std::nullopt) const;

    void Clear();
    // Forgets the poses pushed so far, stored and counted; the other records stay.
    void ClearPoses();

private:
    std::size_t CountLocked(std::optional<uint32_t> index) const;

    const std::size_t poseLimit;
    mutable std::mutex mutex;
    Observer observer;
    mutable std::condition_variable posePushed;
    std::vector<Record> records;
    std::size_t storedPoses = 0;
    std::map<uint32_t, std::size_t> poseCounts;
    std::map<uint32_t, PoseUpdate> lastPoses;
};

}  // namespace morvane::standin
