#pragma once
// What morvane-runtime shows of a running driver, kept as it comes in: the
// devices' poses, every input by name, the property writes folded, the
// vibrations it sent and the display's answers. Plain state and text, so the
// view and the summary are the same functions the tests call.
#include <openvr_driver.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/runtime/records.h"

namespace morvane::standin {

// The property's name without "Prop_" (DeviceBatteryPercentage_Float), from
// the OpenVR header the build used; "property 1234" for a number it lacks.
std::string PropertyName(vr::ETrackedDeviceProperty prop);

// A written value as text: 1.0, 42, 0x1f, true, "text"; for a tag of no
// known type, or a size that does not fit its tag, what was written.
std::string PropertyValueText(const PropertyWrite& write);

// The property writes of a session; writes of the same value to the same
// property of the same container are one entry with a count.
class PropertyLog {
public:
    struct Entry {
        vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
        vr::ETrackedDeviceProperty prop = vr::Prop_Invalid;
        std::string value;
        std::size_t count = 0;
    };

    // True when this write is the first of its entry.
    bool Add(const PropertyWrite& write);
    // In the order of each entry's first write.
    const std::vector<Entry>& Entries() const { return entries; }
    std::size_t Writes() const { return writes; }

private:
    std::vector<Entry> entries;
    std::size_t writes = 0;
};

// A vibration the user asked for: at `at` seconds after the first frame,
// the haptic output of that hand gets `amplitude` for `seconds`.
struct Vibration {
    bool left = false;
    float amplitude = 0.0f;
    float seconds = 0.0f;
    double at = 0.0;
    enum class State { Waiting, Sent, NoController } state = State::Waiting;
};

// "HAND:AMP:SECONDS[:AT]": false with the reason when it is not one.
bool ParseVibration(const std::string& text, Vibration& out, std::string& error);

// Every input component the driver created, by handle, with what it got.
class InputTable {
public:
    struct Input {
        uint32_t device = vr::k_unTrackedDeviceIndexInvalid;
        std::string path;
        ComponentKind kind = ComponentKind::Boolean;
        std::size_t updates = 0;
        bool value = false;
        float scalar = 0.0f;
        bool everTrue = false;
        float min = 0.0f, max = 0.0f;
    };

    void Created(const ComponentCreated& component);
    // An update of a handle never created is ignored.
    void Update(const InputUpdate& update);
    // The haptic output of a device, if it has one.
    std::optional<vr::VRInputComponentHandle_t> HapticOf(uint32_t device) const;
    // In the order of creation.
    std::vector<const Input*> Inputs() const;

private:
    std::map<vr::VRInputComponentHandle_t, Input> inputs;
    std::vector<vr::VRInputComponentHandle_t> order;
};

struct DisplayAnswers {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    bool onDesktop = false, realDisplay = false;
    uint32_t renderWidth = 0, renderHeight = 0;
    uint32_t viewport[2][4] = {};
    float projection[2][4] = {};
    // Not asked of a Windows driver: its slot has the MSVC layout, which a
    // MinGW caller does not use.
    std::optional<vr::DistortionCoordinates_t> centre, corner;
};

DisplayAnswers AskDisplay(vr::IVRDisplayComponent& display);

struct DeviceView {
    uint32_t index = 0;
    std::string serial;
    vr::ETrackedDeviceClass deviceClass = vr::TrackedDeviceClass_Invalid;
    std::optional<vr::DriverPose_t> pose;  // the last one pushed
    std::size_t poses = 0;
    double posesPerSecond = 0.0;
};

// The block's haptic fields as the companion reads them; empty when the
// block could not be read.
struct BlockHaptics {
    float left = 0.0f, right = 0.0f;
};

struct ViewState {
    std::string driver;  // the library loaded
    double seconds = 0.0;
    long frames = 0;
    double rate = 0.0;
    std::vector<DeviceView> devices;
    const InputTable* inputs = nullptr;
    const std::vector<Vibration>* vibrations = nullptr;
    std::optional<BlockHaptics> block;
    std::string blockProblem;  // why the block could not be read
    std::optional<DisplayAnswers> display;
    const PropertyLog* properties = nullptr;
};

const char* ClassName(vr::ETrackedDeviceClass deviceClass);
// "valid" or "invalid", with the tracking result when it is not running OK
// and "disconnected" when the device says so.
std::string Validity(const vr::DriverPose_t& pose);

// The live view: a screen of at most 120 columns.
std::string ViewText(const ViewState& state);

// The closing summary. Poses are printed exactly (%.17g), so a companion's
// test can compare them with what it wrote.
std::string SummaryText(const ViewState& state, std::size_t logLines, const std::vector<std::string>& notServed);

}  // namespace morvane::standin
