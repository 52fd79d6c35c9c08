/*
 * Turns what a driver did and answered into text: a view of its current state and a closing
 * summary. PropertyLog and InputTable gather recorded property writes, component creations and
 * updates, AskDisplay queries the display component, and ParseVibration reads a --vibrate request.
 * A ViewState carries these results to ViewText, which shows present values and rates, and to
 * SummaryText, which shows totals, extremes and full precision. A component has to reach
 * InputTable::Created before its updates count. The functions here take no lock, so the table and
 * the log must not change while text is being made from them.
 */
#include "tools/runtime/live.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tools/companion/watch.h"
#include "tools/runtime/fake_host.h"

namespace morvane::standin {
namespace {

struct PropertyNameEntry {
    int value;
    const char* name;
};

// Generated from the OpenVR header at configure time.
constexpr PropertyNameEntry kPropertyNames[] = {
#include "property_names.inc"
};

// MinGW's C++ library formats as the C standard says (%zu included), which
// GCC checks as gnu_printf there; its plain printf means Microsoft's rules.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Append(std::string& text, const char* format, ...) {
    // One call adds at most 511 characters; vsnprintf cuts the rest and still terminates the
    // buffer. Callers that can pass long strings append their line break separately, so that a cut
    // doesn't join two lines.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += buffer;
}

// The shortest text that reads back as the same float, with a point so it
// reads as one: 1.0, 60.0, 0.064, 1e-05.
std::string FloatText(float value) {
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the start of the buffer and
    // result.ptr.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    std::string shown(text, result.ptr);
    // 60 comes out as "60" and gets ".0", while 100000 comes out as "1e+05" and stays as it is.
    // The isfinite test keeps infinities and NaN from turning into "inf.0" or "nan.0".
    if (std::isfinite(value) && shown.find_first_of(".e") == std::string::npos) {
        shown += ".0";
    }
    return shown;
}

// Rounded to the digits shown, so that nothing shows as -0.0.
double Shown(double value, int decimals) {
    // Example: -0.0004 at 3 decimals scales to -0.4, rounds to -0.0 and is still -0.0 after the
    // division. Adding 0.0 makes it plain 0.0, so the sign doesn't flicker in the view.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale + 0.0;
}

// The serial comes from the state's device list. An index that isn't listed still gets a usable
// name, its number alone.
std::string DeviceName(const ViewState& state, uint32_t index) {
    for (const DeviceView& device : state.devices) {
        if (device.index == index) {
            return "device " + std::to_string(index) + " " + device.serial;
        }
    }
    return "device " + std::to_string(index);
}

// Works back from the container handle to the device index with FakeHost::IndexOf. A handle that
// belongs to no device is shown in hex.
std::string ContainerName(const ViewState& state, vr::PropertyContainerHandle_t container) {
    const std::optional<vr::TrackedDeviceIndex_t> index = FakeHost::IndexOf(container);
    if (!index) {
        char text[48];
        std::snprintf(text, sizeof text, "container 0x%" PRIx64, container);
        return text;
    }
    return DeviceName(state, *index);
}

// "/input/a/click" as the view shows it: "a/click".
std::string ShortPath(const std::string& path) {
    // Only a leading prefix is removed; a path that starts otherwise is returned whole.
    const std::string prefix = "/input/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// Items joined by two spaces, wrapped before `width` columns; each line
// after the first starts with `indent` spaces.
void AppendWrapped(std::string& text, const std::string& head, const std::vector<std::string>& items, std::size_t width,
                   std::size_t indent) {
    std::string line = head;
    bool first = true;
    for (const std::string& item : items) {
        // The 2 is the separator. With width 118 and 100 characters on the line, an item of 16
        // fits exactly and one of 17 moves to the next line. The test on first means a line takes
        // at least one item, so an item wider than the line is neither split nor preceded by an
        // empty line.
        if (!first && line.size() + 2 + item.size() > width) {
            text += line + "\n";
            line = std::string(indent, ' ');
            first = true;
        }
        line += first ? item : "  " + item;
        first = false;
    }
    text += line + "\n";
}

// Shared by the view and the summary, which each write their own heading first.
void AppendDisplay(std::string& text, const DisplayAnswers& display) {
    Append(text, "  window %d,%d %ux%u, render target %ux%u, on the desktop %s, a real display %s\n", display.x,
           display.y, display.width, display.height, display.renderWidth, display.renderHeight,
           display.onDesktop ? "yes" : "no", display.realDisplay ? "yes" : "no");
    for (const vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        // The eye's enum value, 0 for left and 1 for right, is the index into both arrays, just as
        // AskDisplay filled them.
        const uint32_t* v = display.viewport[eye];
        const float* p = display.projection[eye];
        Append(text, "  %-5s eye: viewport %u,%u %ux%u, projection left %.3f right %.3f top %.3f bottom %.3f\n",
               eye == vr::Eye_Left ? "left" : "right", v[0], v[1], v[2], v[3], static_cast<double>(p[0]),
               static_cast<double>(p[1]), static_cast<double>(p[2]), static_cast<double>(p[3]));
    }
    const auto distortion = [&text](const char* where, const vr::DistortionCoordinates_t& d) {
        Append(text, "  left eye at %-10s red %.4f,%.4f  green %.4f,%.4f  blue %.4f,%.4f\n", where,
               static_cast<double>(d.rfRed[0]), static_cast<double>(d.rfRed[1]), static_cast<double>(d.rfGreen[0]),
               static_cast<double>(d.rfGreen[1]), static_cast<double>(d.rfBlue[0]), static_cast<double>(d.rfBlue[1]));
    };
    // The two samples are optional, and these lines are left out unless both were taken.
    if (display.centre && display.corner) {
        distortion("0.5,0.5:", *display.centre);
        distortion("0,0:", *display.corner);
    }
}

// Gives the request and then its outcome. A state outside the listed cases falls through to the
// request alone.
std::string VibrationText(const Vibration& vibration) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f for %.2f s at %.2f s", vibration.left ? "left" : "right",
                  static_cast<double>(vibration.amplitude), static_cast<double>(vibration.seconds), vibration.at);
    switch (vibration.state) {
        case Vibration::State::Waiting:
            return std::string(text) + ": waiting";
        case Vibration::State::Sent:
            return std::string(text) + ": sent";
        case Vibration::State::NoController:
            return std::string(text) + ": not sent, no such controller";
    }
    return text;
}

}  // namespace

std::string PropertyName(vr::ETrackedDeviceProperty prop) {
    // The first entry with the value wins, so if the header gives two names to one number, the
    // earlier in the table is shown. A number without a name is printed as it is.
    for (const PropertyNameEntry& entry : kPropertyNames) {
        if (entry.value == static_cast<int>(prop)) {
            return entry.name;
        }
    }
    return "property " + std::to_string(static_cast<int>(prop));
}

// The tag picks the accessor, and each accessor may give nothing. Such a write, like one with an
// unknown tag, breaks out of the switch to the last line, which shows the tag and the byte count
// instead of a value. Quotes inside a string are not escaped.
std::string PropertyValueText(const PropertyWrite& write) {
    char text[64];
    switch (write.tag) {
        case vr::k_unFloatPropertyTag:
            if (const auto value = write.AsFloat()) {
                return FloatText(*value);
            }
            break;
        case vr::k_unInt32PropertyTag:
            if (const auto value = write.AsInt32()) {
                return std::to_string(*value);
            }
            break;
        case vr::k_unUint64PropertyTag:
            if (const auto value = write.AsUint64()) {
                std::snprintf(text, sizeof text, "0x%" PRIx64, *value);
                return text;
            }
            break;
        case vr::k_unBoolPropertyTag:
            if (const auto value = write.AsBool()) {
                return *value ? "true" : "false";
            }
            break;
        case vr::k_unStringPropertyTag:
            if (const auto value = write.AsString()) {
                return "\"" + *value + "\"";
            }
            break;
        default:
            break;
    }
    return "(tag " + std::to_string(write.tag) + ", " + std::to_string(write.value.size()) + " bytes)";
}

// Folds repeats into one entry by container, property and shown text, and returns true only for a
// new combination. Writing 60.0, 90.0 and 60.0 to one property gives three writes and two entries,
// the first counted twice; the third call returns false although the value changed back.
bool PropertyLog::Add(const PropertyWrite& write) {
    ++writes;
    std::string value = PropertyValueText(write);
    // The write type becomes part of the text that is compared, so a write that is not a plain set
    // never merges with a set of the same value.
    if (write.writeType != vr::PropertyWrite_Set) {
        value += " (write type " + std::to_string(static_cast<int>(write.writeType)) + ")";
    }
    for (Entry& entry : entries) {
        if (entry.container == write.container && entry.prop == write.prop && entry.value == value) {
            ++entry.count;
            return false;
        }
    }
    entries.push_back(Entry{write.container, write.prop, std::move(value), 1});
    return true;
}

// Returns false with a message in error on bad input. out is assigned only after every check has
// passed, so a failure leaves it as it was.
bool ParseVibration(const std::string& text, Vibration& out, std::string& error) {
    const std::string form = "--vibrate takes HAND:AMPLITUDE:SECONDS[:AT] (HAND left or right), got '" + text + "'";
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The part after the last colon is pushed before the loop ends, so "left:0.5:2" gives three
    // parts. A trailing colon gives an empty last part, which the number check below refuses.
    for (std::size_t colon = text.find(':');; colon = text.find(':', start)) {
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 4 || (parts[0] != "left" && parts[0] != "right")) {
        error = form;
        return false;
    }
    // An omitted AT keeps its 0.0 here and so means an immediate start.
    double numbers[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        char* end = nullptr;
        numbers[i - 1] = std::strtod(parts[i].c_str(), &end);
        // strtod reads empty text as 0 with end on the terminator, hence the separate test for
        // empty. The test of *end refuses leftovers such as "0.5x", and isfinite refuses "inf" and
        // "nan", which strtod accepts.
        if (parts[i].empty() || *end != '\0' || !std::isfinite(numbers[i - 1])) {
            error = form;
            return false;
        }
    }
    // Always returns false, so that a caller can set the message and leave in one statement.
    const auto outside = [&error](const char* what, const char* range, const std::string& got) {
        error = std::string("--vibrate ") + what + " must be " + range + ", got " + got;
        return false;
    };
    if (!(numbers[0] > 0.0 && numbers[0] <= 1.0)) {
        return outside("amplitude", "above 0 and at most 1", parts[1]);
    }
    if (!(numbers[1] > 0.0 && numbers[1] <= 60.0)) {
        return outside("seconds", "above 0 and at most 60", parts[2]);
    }
    if (!(numbers[2] >= 0.0 && numbers[2] <= 86400.0)) {
        // parts[3] exists whenever this is reached: without an AT the number is 0.0, which is in
        // range.
        return outside("start time", "between 0 and 86400 seconds", parts[3]);
    }
    out = Vibration{};
    out.left = parts[0] == "left";
    out.amplitude = static_cast<float>(numbers[0]);
    out.seconds = static_cast<float>(numbers[1]);
    out.at = numbers[2];
    return true;
}

void InputTable::Created(const ComponentCreated& component) {
    // Failed creations are left out, and a handle seen before keeps its first entry, with the
    // updates counted so far.
    if (component.result != vr::VRInputError_None || inputs.count(component.handle) != 0) {
        return;
    }
    Input input;
    // A container that belongs to no device is kept under the invalid index rather than dropped.
    input.device = FakeHost::IndexOf(component.container).value_or(vr::k_unTrackedDeviceIndexInvalid);
    input.path = component.path;
    input.kind = component.kind;
    inputs.emplace(component.handle, input);
    // Kept beside the lookup by handle so that listings and HapticOf follow the order of creation.
    order.push_back(component.handle);
}

void InputTable::Update(const InputUpdate& update) {
    // Updates for a handle that Created did not accept are ignored.
    const auto found = inputs.find(update.handle);
    if (found == inputs.end()) {
        return;
    }
    Input& input = found->second;
    const float value = update.scalarValue;
    // The first update sets both bounds. Otherwise the initial value of the field would count as a
    // reading: a trigger that only ever sent 0.4 and 0.9 must show min 0.4.
    input.min = input.updates == 0 ? value : std::min(input.min, value);
    input.max = input.updates == 0 ? value : std::max(input.max, value);
    // Both values are copied whatever the kind of component; the text functions choose the one
    // that fits input.kind.
    input.value = update.boolValue;
    input.scalar = value;
    input.everTrue = input.everTrue || update.boolValue;
    ++input.updates;
}

// Gives the haptic component created first when a device has several, and nothing when it has
// none.
std::optional<vr::VRInputComponentHandle_t> InputTable::HapticOf(uint32_t device) const {
    for (const vr::VRInputComponentHandle_t handle : order) {
        const Input& input = inputs.at(handle);
        if (input.device == device && input.kind == ComponentKind::Haptic) {
            return handle;
        }
    }
    return std::nullopt;
}

// The pointers lead into the table itself, so they must not outlive it, and later updates show
// through them.
std::vector<const InputTable::Input*> InputTable::Inputs() const {
    std::vector<const Input*> all;
    for (const vr::VRInputComponentHandle_t handle : order) {
        all.push_back(&inputs.at(handle));
    }
    return all;
}

// Calls straight into the driver's display component, so the answers are those of the moment of
// the call.
DisplayAnswers AskDisplay(vr::IVRDisplayComponent& display) {
    DisplayAnswers a;
    display.GetWindowBounds(&a.x, &a.y, &a.width, &a.height);
    a.onDesktop = display.IsDisplayOnDesktop();
    a.realDisplay = display.IsDisplayRealDisplay();
    display.GetRecommendedRenderTargetSize(&a.renderWidth, &a.renderHeight);
    for (const vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        uint32_t* v = a.viewport[eye];
        display.GetEyeOutputViewport(eye, &v[0], &v[1], &v[2], &v[3]);
        float* p = a.projection[eye];
        display.GetProjectionRaw(eye, &p[0], &p[1], &p[2], &p[3]);
    }
#ifndef _WIN32
    // Samples the middle and one corner of the left eye. On Windows neither call is made, both
    // fields stay unset, and AppendDisplay leaves out the distortion lines.
    a.centre = display.ComputeDistortion(vr::Eye_Left, 0.5f, 0.5f);
    a.corner = display.ComputeDistortion(vr::Eye_Left, 0.0f, 0.0f);
#endif
    return a;
}

const char* ClassName(vr::ETrackedDeviceClass deviceClass) {
    switch (deviceClass) {
        case vr::TrackedDeviceClass_HMD:
            return "HMD";
        case vr::TrackedDeviceClass_Controller:
            return "controller";
        case vr::TrackedDeviceClass_GenericTracker:
            return "tracker";
        case vr::TrackedDeviceClass_TrackingReference:
            return "tracking reference";
        case vr::TrackedDeviceClass_DisplayRedirect:
            return "display redirect";
        default:
            return "invalid";
    }
}

// Validity, tracking result and connection are separate fields of the pose and can disagree, so a
// pose may read "valid (disconnected)".
std::string Validity(const vr::DriverPose_t& pose) {
    std::string text = pose.poseIsValid ? "valid" : "invalid";
    if (pose.result != vr::TrackingResult_Running_OK) {
        text += " (tracking result " + std::to_string(static_cast<int>(pose.result)) + ")";
    }
    if (!pose.deviceIsConnected) {
        text += " (disconnected)";
    }
    return text;
}

// Builds the whole view as one string. Sections whose pointer is null or whose optional is empty
// are left out.
std::string ViewText(const ViewState& state) {
    std::string text;
    Append(text, "%.1f s, %ld frames at %g per second\n", state.seconds, state.frames, state.rate);
    Append(text, "devices (%zu): validity, position, orientation, poses per second\n", state.devices.size());
    for (const DeviceView& device : state.devices) {
        Append(text, "  %u %-10s %-17s", device.index, ClassName(device.deviceClass), device.serial.c_str());
        // The row was begun without a line break, so this branch has to end it before going on to
        // the next device.
        if (!device.pose) {
            text += " no pose yet\n";
            continue;
        }
        const vr::DriverPose_t& pose = *device.pose;
        const EulerAngles angles = companion::BlockAnglesOf(pose.qRotation);
        // The validity column is 7 wide, enough for "valid" and "invalid". A tracking result or
        // "(disconnected)" is not cut but pushes the rest of the row to the right.
        Append(text, " %-7s x %6.3f y %6.3f z %6.3f m  yaw %6.1f pitch %5.1f roll %6.1f  %7.0f/s\n",
               Validity(pose).c_str(), Shown(pose.vecPosition[0], 3), Shown(pose.vecPosition[1], 3),
               Shown(pose.vecPosition[2], 3), Shown(angles.yaw, 1), Shown(angles.pitch, 1), Shown(angles.roll, 1),
               device.posesPerSecond);
    }
    if (state.inputs != nullptr) {
        // Grouping by index lists devices in rising order, while the items of each keep the order
        // of creation. Inputs without a device carry the invalid index, the largest value, and so
        // come last.
        std::map<uint32_t, std::vector<std::string>> byDevice;
        for (const InputTable::Input* input : state.inputs->Inputs()) {
            char item[96];
            switch (input->kind) {
                case ComponentKind::Boolean:
                    std::snprintf(item, sizeof item, "%s %s", ShortPath(input->path).c_str(),
                                  input->updates == 0 ? "?"
                                  : input->value      ? "ON"
                                                      : "-");
                    break;
                case ComponentKind::Scalar:
                    if (input->updates == 0) {
                        std::snprintf(item, sizeof item, "%s ?", ShortPath(input->path).c_str());
                    } else {
                        std::snprintf(item, sizeof item, "%s %5.2f", ShortPath(input->path).c_str(),
                                      static_cast<double>(input->scalar));
                    }
                    break;
                case ComponentKind::Haptic:
                    // This continues the loop over the inputs, not just the switch, so nothing is
                    // pushed for a haptic component, which has no state to show.
                    continue;
            }
            byDevice[input->device].push_back(item);
        }
        text += "inputs (ON pressed, - released, ? no update yet)\n";
        for (const auto& [device, items] : byDevice) {
            std::string head = "  " + DeviceName(state, device);
            // Pads to 30 columns, or by one space if the name is longer: a head of 14 characters
            // becomes 30, one of 35 becomes 36. Its final size is also the indent, so wrapped
            // lines start below the first item.
            head.resize(std::max<std::size_t>(head.size() + 1, 30), ' ');
            AppendWrapped(text, head, items, 118, head.size());
        }
    }
    if (state.vibrations != nullptr && !state.vibrations->empty()) {
        text += "vibrations sent\n";
        for (const Vibration& vibration : *state.vibrations) {
            text += "  " + VibrationText(vibration) + "\n";
        }
    }
    // Shows the values if the block was read, otherwise the reason it wasn't, and nothing if there
    // is neither.
    if (state.block) {
        Append(text, "hapticAmplitude in the block: left %.2f, right %.2f\n", static_cast<double>(state.block->left),
               static_cast<double>(state.block->right));
    } else if (!state.blockProblem.empty()) {
        text += "hapticAmplitude in the block: " + state.blockProblem + "\n";
    }
    if (state.display) {
        text += "display\n";
        AppendDisplay(text, *state.display);
    }
    return text;
}

// Unlike the view, it gives pose counts instead of rates, raw paths and unrounded numbers.
// notServed is printed one line per element, repeats included.
std::string SummaryText(const ViewState& state, std::size_t logLines, const std::vector<std::string>& notServed) {
    std::string text;
    Append(text, "summary: %.1f s, %ld frames at %g per second, %s\n", state.seconds, state.frames, state.rate,
           state.driver.c_str());
    Append(text, "devices (%zu):\n", state.devices.size());
    for (const DeviceView& device : state.devices) {
        Append(text, "  %u: %s, %s, %zu poses\n", device.index, device.serial.c_str(), ClassName(device.deviceClass),
               device.poses);
    }
    text += "last poses:\n";
    for (const DeviceView& device : state.devices) {
        if (!device.pose) {
            Append(text, "  %s: no pose\n", DeviceName(state, device.index).c_str());
            continue;
        }
        const vr::DriverPose_t& pose = *device.pose;
        // 17 significant digits are enough for a double to read back exactly, so poses from two
        // runs can be compared without rounding error.
        Append(text, "  %s: %s position %.17g %.17g %.17g rotation %.17g %.17g %.17g %.17g\n",
               DeviceName(state, device.index).c_str(), pose.poseIsValid ? "valid" : "invalid", pose.vecPosition[0],
               pose.vecPosition[1], pose.vecPosition[2], pose.qRotation.w, pose.qRotation.x, pose.qRotation.y,
               pose.qRotation.z);
    }
    if (state.inputs != nullptr) {
        text += state.inputs->Inputs().empty() ? "inputs: none\n" : "inputs:\n";
        for (const InputTable::Input* input : state.inputs->Inputs()) {
            if (input->kind == ComponentKind::Haptic) {
                continue;
            }
            Append(text, "  %s %s: %zu updates, ", DeviceName(state, input->device).c_str(), input->path.c_str(),
                   input->updates);
            // Without an update the last, min and max fields hold no reading, so they aren't
            // printed.
            if (input->updates == 0) {
                text += "none\n";
            } else if (input->kind == ComponentKind::Boolean) {
                // everTrue keeps a press that was over before the end: true followed by false
                // reads "last false, true seen".
                Append(text, "last %s, %s\n", input->value ? "true" : "false",
                       input->everTrue ? "true seen" : "never true");
            } else {
                Append(text, "last %g, min %g, max %g\n", static_cast<double>(input->scalar),
                       static_cast<double>(input->min), static_cast<double>(input->max));
            }
        }
    }
    if (state.vibrations != nullptr) {
        text += state.vibrations->empty() ? "vibrations: none asked for\n" : "vibrations:\n";
        for (const Vibration& vibration : *state.vibrations) {
            text += "  " + VibrationText(vibration) + "\n";
        }
    }
    if (state.display) {
        text += "display:\n";
        AppendDisplay(text, *state.display);
    }
    if (state.properties != nullptr) {
        // The first number counts all writes and the second the entries left after
        // PropertyLog::Add folded the repeats.
        Append(text, "property writes (%zu, %zu different):\n", state.properties->Writes(),
               state.properties->Entries().size());
        for (const PropertyLog::Entry& entry : state.properties->Entries()) {
            Append(text, "  %s %s = %s", ContainerName(state, entry.container).c_str(),
                   PropertyName(entry.prop).c_str(), entry.value.c_str());
            if (entry.count > 1) {
                Append(text, " (%zu times)", entry.count);
            }
            // Added outside Append, so a string value long enough to be cut still ends its line.
            text += "\n";
        }
    }
    Append(text, "driver log: %zu lines\n", logLines);
    for (const std::string& version : notServed) {
        text += "interface asked for and not served: " + version + "\n";
    }
    return text;
}

}  // namespace morvane::standin
