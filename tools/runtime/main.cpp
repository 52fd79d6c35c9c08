// morvane-runtime: loads the driver as the runtime does, runs it for a while
// and prints what the runtime saw.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tools/runtime/runtime.h"

#ifndef MORVANE_DRIVER_PATH
#define MORVANE_DRIVER_PATH ""
#endif

namespace {

using namespace morvane::standin;

// A vibration the runtime asks of a controller's haptic output at a frame.
struct Vibration {
    char hand = 'R';  // the last letter of the controller's serial
    int frame = 0;
    float seconds = 0.0f;
    float amplitude = 0.0f;
};

struct Options {
    std::string driver = MORVANE_DRIVER_PATH;
    int frames = 90;
    double rate = 90.0;
    std::vector<Vibration> vibrations;
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: morvane-runtime [--driver PATH] [--frames N] [--rate HZ] [--vibrate HAND:FRAME:S:A]...\n"
                 "  --driver PATH  driver library to load (default: %s)\n"
                 "  --frames N     frames to run after activation (default 90)\n"
                 "  --rate HZ      frames per second (default 90)\n"
                 "  --vibrate left|right:FRAME:SECONDS:AMPLITUDE\n"
                 "                 before that frame, ask that controller to vibrate\n",
                 MORVANE_DRIVER_PATH);
}

bool ParseVibration(const char* text, Options& options) {
    Vibration vibration;
    char hand[8] = {};
    char tail = '\0';
    if (std::sscanf(text, "%5[a-z]:%d:%f:%f%c", hand, &vibration.frame, &vibration.seconds, &vibration.amplitude,
                    &tail) != 4) {
        return false;
    }
    const std::string side = hand;
    if ((side != "left" && side != "right") || vibration.frame < 0 || !(vibration.seconds >= 0.0f) ||
        !(vibration.amplitude >= 0.0f)) {
        return false;
    }
    vibration.hand = side == "left" ? 'L' : 'R';
    options.vibrations.push_back(vibration);
    return true;
}

// 0 to go on, otherwise the exit code.
int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return -1;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "morvane-runtime: %s needs a value\n", arg.c_str());
            return 2;
        }
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--driver") {
            options.driver = value;
        } else if (arg == "--frames") {
            const long frames = std::strtol(value, &end, 10);
            if (*end != '\0' || frames < 0 || frames > 1000000) {
                std::fprintf(stderr, "morvane-runtime: bad frame count '%s'\n", value);
                return 2;
            }
            options.frames = static_cast<int>(frames);
        } else if (arg == "--rate") {
            options.rate = std::strtod(value, &end);
            if (*end != '\0' || !(options.rate > 0.0 && options.rate <= 100000.0)) {
                std::fprintf(stderr, "morvane-runtime: bad rate '%s'\n", value);
                return 2;
            }
        } else if (arg == "--vibrate") {
            if (!ParseVibration(value, options)) {
                std::fprintf(stderr, "morvane-runtime: bad vibration '%s' (left|right:FRAME:SECONDS:AMPLITUDE)\n",
                             value);
                return 2;
            }
        } else {
            std::fprintf(stderr, "morvane-runtime: unknown option %s\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
    }
    if (options.driver.empty()) {
        std::fprintf(stderr, "morvane-runtime: no driver given\n");
        return 2;
    }
    return 0;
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

const char* KindName(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::Boolean:
            return "boolean";
        case ComponentKind::Scalar:
            return "scalar";
        case ComponentKind::Haptic:
            return "haptic";
    }
    return "?";
}

std::string PropertyValue(const PropertyWrite& write) {
    char text[64];
    switch (write.tag) {
        case vr::k_unFloatPropertyTag:
            if (const auto value = write.AsFloat()) {
                std::snprintf(text, sizeof text, "float %g", static_cast<double>(*value));
                return text;
            }
            break;
        case vr::k_unInt32PropertyTag:
            if (const auto value = write.AsInt32()) {
                return "int32 " + std::to_string(*value);
            }
            break;
        case vr::k_unUint64PropertyTag:
            if (const auto value = write.AsUint64()) {
                std::snprintf(text, sizeof text, "uint64 0x%" PRIx64, *value);
                return text;
            }
            break;
        case vr::k_unBoolPropertyTag:
            if (const auto value = write.AsBool()) {
                return *value ? "bool true" : "bool false";
            }
            break;
        case vr::k_unStringPropertyTag:
            if (const auto value = write.AsString()) {
                return "string \"" + *value + "\"";
            }
            break;
        default:
            break;
    }
    // A size that does not fit the tag, or a tag of no known type.
    return "tag " + std::to_string(write.tag) + ", " + std::to_string(write.value.size()) + " bytes";
}

std::string SettingText(const SettingValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) {
        return *b ? "bool true" : "bool false";
    }
    if (const int32_t* i = std::get_if<int32_t>(&value)) {
        return "int32 " + std::to_string(*i);
    }
    if (const float* f = std::get_if<float>(&value)) {
        char text[32];
        std::snprintf(text, sizeof text, "float %g", static_cast<double>(*f));
        return text;
    }
    return "string \"" + std::get<std::string>(value) + "\"";
}

std::string DeviceName(const std::vector<DeviceAdded>& devices, std::optional<vr::TrackedDeviceIndex_t> index) {
    if (!index || *index >= devices.size()) {
        return "no device";
    }
    return "device " + std::to_string(*index) + " " + devices[*index].serial;
}

// Per input component: how often it was updated, its last value, and for a
// boolean whether it was ever true, for a scalar its range.
void PrintInputSummary(const Recorder& records, const std::vector<DeviceAdded>& devices) {
    struct Summary {
        std::size_t updates = 0;
        InputUpdate last;
        bool everTrue = false;
        float min = 0.0f, max = 0.0f;
    };
    std::map<vr::VRInputComponentHandle_t, Summary> summaries;
    for (const InputUpdate& update : records.Of<InputUpdate>()) {
        Summary& summary = summaries[update.handle];
        const float value = update.scalarValue;
        summary.min = summary.updates == 0 ? value : std::min(summary.min, value);
        summary.max = summary.updates == 0 ? value : std::max(summary.max, value);
        summary.everTrue = summary.everTrue || update.boolValue;
        summary.last = update;
        ++summary.updates;
    }
    std::printf("inputs:\n");
    for (const ComponentCreated& component : records.Of<ComponentCreated>()) {
        const auto found = summaries.find(component.handle);
        if (found == summaries.end()) {
            continue;
        }
        const Summary& summary = found->second;
        std::printf("  %s %s: %zu updates, ", DeviceName(devices, FakeHost::IndexOf(component.container)).c_str(),
                    component.path.c_str(), summary.updates);
        if (component.kind == ComponentKind::Boolean) {
            std::printf("last %s, %s\n", summary.last.boolValue ? "true" : "false",
                        summary.everTrue ? "true seen" : "never true");
        } else {
            std::printf("last %g, min %g, max %g\n", static_cast<double>(summary.last.scalarValue),
                        static_cast<double>(summary.min), static_cast<double>(summary.max));
        }
    }
}

// The haptic output of the controller whose serial ends in `hand`.
std::optional<vr::VRInputComponentHandle_t> HapticOf(const Runtime& runtime, char hand) {
    for (uint32_t index = 0; index < runtime.DeviceCount(); ++index) {
        const std::string serial = runtime.Serial(index);
        if (serial.empty() || serial.back() != hand) {
            continue;
        }
        for (const ComponentCreated& component : runtime.Host().Records().Of<ComponentCreated>()) {
            if (component.kind == ComponentKind::Haptic && component.container == FakeHost::ContainerOf(index)) {
                return component.handle;
            }
        }
    }
    return std::nullopt;
}

void RunFrames(Runtime& runtime, const Options& options) {
    const auto interval =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(1.0 / options.rate));
    for (int frame = 0; frame < options.frames; ++frame) {
        if (frame > 0) {
            std::this_thread::sleep_for(interval);
        }
        for (const Vibration& vibration : options.vibrations) {
            if (vibration.frame != frame) {
                continue;
            }
            if (const auto haptic = HapticOf(runtime, vibration.hand)) {
                runtime.Host().QueueEvent(
                    MakeHapticVibrationEvent(*haptic, vibration.amplitude, vibration.seconds, 160.0f));
            } else {
                std::fprintf(stderr, "morvane-runtime: no %s controller to vibrate\n",
                             vibration.hand == 'L' ? "left" : "right");
            }
        }
        runtime.RunFrame();
    }
}

void PrintReport(const Recorder& records) {
    const std::vector<std::string> lines = records.LogLines();
    std::printf("log (%zu lines):\n", lines.size());
    for (const std::string& line : lines) {
        std::printf("  %s", line.c_str());
        if (line.empty() || line.back() != '\n') {
            std::printf("  <no line feed>\n");
        }
    }

    std::printf("interface requests:\n");
    for (const InterfaceRequest& request : records.Of<InterfaceRequest>()) {
        std::printf("  %s%s\n", request.version.c_str(), request.served ? "" : " (not served)");
    }

    const std::vector<DeviceAdded> devices = records.Of<DeviceAdded>();
    std::printf("devices (%zu):\n", devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::printf("  %zu: %s, %s\n", i, devices[i].serial.c_str(), ClassName(devices[i].deviceClass));
    }

    std::map<vr::PropertyContainerHandle_t, std::vector<PropertyWrite>> byContainer;
    for (PropertyWrite& write : records.Of<PropertyWrite>()) {
        byContainer[write.container].push_back(std::move(write));
    }
    std::printf("property writes:\n");
    for (const auto& [container, writes] : byContainer) {
        std::printf("  container 0x%" PRIx64 " (%s), %zu writes:\n", container,
                    DeviceName(devices, FakeHost::IndexOf(container)).c_str(), writes.size());
        for (const PropertyWrite& write : writes) {
            std::printf("    %5d %s%s\n", static_cast<int>(write.prop), PropertyValue(write).c_str(),
                        write.writeType == vr::PropertyWrite_Set ? "" : " (not a set)");
        }
    }

    std::printf("settings:\n");
    for (const SettingWrite& setting : records.Of<SettingWrite>()) {
        std::printf("  %s / %s = %s\n", setting.section.c_str(), setting.key.c_str(),
                    SettingText(setting.value).c_str());
    }

    std::printf("input components:\n");
    for (const ComponentCreated& component : records.Of<ComponentCreated>()) {
        std::printf("  %s: %s %s, handle 0x%" PRIx64,
                    DeviceName(devices, FakeHost::IndexOf(component.container)).c_str(), KindName(component.kind),
                    component.path.c_str(), component.handle);
        if (component.kind == ComponentKind::Scalar) {
            std::printf(", type %d, units %d", static_cast<int>(component.scalarType),
                        static_cast<int>(component.units));
        }
        if (component.result != vr::VRInputError_None) {
            std::printf(", error %d", static_cast<int>(component.result));
        }
        std::printf("\n");
    }
    std::printf("input updates: %zu\n", records.Of<InputUpdate>().size());
    PrintInputSummary(records, devices);

    std::printf("poses:\n");
    for (const auto& [index, count] : records.PoseCounts()) {
        std::printf("  %s: %zu\n", DeviceName(devices, index).c_str(), count);
    }
    // Exact, so a companion's test can compare what it wrote.
    std::printf("last poses:\n");
    for (const auto& [index, count] : records.PoseCounts()) {
        if (const std::optional<PoseUpdate> last = records.LastPose(index)) {
            const vr::DriverPose_t& pose = last->pose;
            std::printf("  %s: %s position %.17g %.17g %.17g rotation %.17g %.17g %.17g %.17g\n",
                        DeviceName(devices, index).c_str(), pose.poseIsValid ? "valid" : "invalid", pose.vecPosition[0],
                        pose.vecPosition[1], pose.vecPosition[2], pose.qRotation.w, pose.qRotation.x, pose.qRotation.y,
                        pose.qRotation.z);
        }
    }

    std::map<std::string, std::size_t> otherCalls;
    for (const HostCall& call : records.Of<HostCall>()) {
        ++otherCalls[call.name];
    }
    std::printf("other host calls:\n");
    for (const auto& [name, count] : otherCalls) {
        std::printf("  %s: %zu\n", name.c_str(), count);
    }

    std::printf("vendor events:\n");
    for (const VendorEvent& event : records.Of<VendorEvent>()) {
        std::printf("  device %" PRIu32 ": type %d, offset %g%s\n", event.index, static_cast<int>(event.type),
                    event.timeOffset, event.DataIsZero() ? "" : ", with data");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int code = ParseOptions(argc, argv, options); code != 0) {
        return code < 0 ? 0 : code;
    }

    Runtime runtime;
    std::string error;
    if (!runtime.Load(options.driver, &error)) {
        std::fprintf(stderr, "morvane-runtime: cannot load %s: %s\n", options.driver.c_str(), error.c_str());
        return 1;
    }
    const vr::EVRInitError initResult = runtime.Init();
    int exitCode = 0;
    if (initResult == vr::VRInitError_None) {
        const vr::EVRInitError activateResult = runtime.ActivateAll();
        if (activateResult != vr::VRInitError_None) {
            std::fprintf(stderr, "morvane-runtime: activation failed with %d\n", static_cast<int>(activateResult));
            exitCode = 1;
        }
        RunFrames(runtime, options);
        runtime.DeactivateAll();
        runtime.Cleanup();
    } else {
        std::fprintf(stderr, "morvane-runtime: Init returned %d\n", static_cast<int>(initResult));
        exitCode = 1;
    }
    runtime.Unload();
    PrintReport(runtime.Host().Records());
    return exitCode;
}
