/*
 * Turns fuzz bytes into calls on a real provider and its devices, and aborts the process when an
 * answer breaks a numeric rule. Input is consumed front to back, so the order of reads decides
 * which bytes feed which argument. A session owns a host and a server, and Init copies newly
 * registered device pointers from the host into a list that runs in step with the active flags.
 * Device calls go through that list, which is emptied whenever the provider deletes its devices.
 * Haptic and other events go the other way, waiting in the host's queue until the driver polls
 * them.
 */
#include "tests/fuzz/session.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvane::fuzz {

uint8_t Input::Byte() { return offset_ < size_ ? data_[offset_++] : 0; }

// Input may run out midway: a float read with two bytes left gets those two and then two zeros.
void Input::Bytes(void* out, std::size_t count) {
    auto* bytes = static_cast<uint8_t*>(out);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = Byte();
    }
}

// The server's name member is a plain pointer, so the string has to outlive every server built
// from its c_str(); a function-local static does.
const std::string& Session::BlockName() {
    static const std::string name = "Local\\Velyra-fuzz-" + std::to_string(getpid());
    return name;
}

companion::Block& Session::SharedBlock() {
    static companion::Block block(BlockName());
    return block;
}

Session::Session() : host(std::make_unique<FuzzHost>()), server(std::make_unique<Server>(BlockName().c_str())) {}

Session::~Session() {
    server.reset();  // the tracking thread ends here at the latest
    // A new load of the library starts with no host at all.
    host::Acquire(nullptr);
    // The host goes last because the devices and the tracking thread may call it until the server
    // is destroyed.
    host.reset();
}

void Session::Init() {
    // The host's list only grows, so entries from earlier Inits stay in front, possibly pointing
    // to deleted devices. If it held 3 entries before and 6 after, only indices 3 to 5 are taken.
    const std::size_t before = host->serverDriverHost.Devices().size();
    if (server->Init(host.get()) != vr::VRInitError_None) {
        return;
    }
    const auto added = host->serverDriverHost.Devices();
    for (std::size_t i = before; i < added.size(); ++i) {
        devices.push_back(added[i]);
        active.push_back(false);
    }
}

void Session::Cleanup() {
    server->Cleanup();
    devices.clear();
    active.clear();
}

void Session::RunFrame() { server->RunFrame(); }

void Session::Standby() {
    server->ShouldBlockStandbyMode();
    server->EnterStandby();
    server->LeaveStandby();
    server->GetInterfaceVersions();
}

void Session::Reload() {
    // Reset comes first because assigning the new server directly would construct it while the old
    // one was still alive.
    server.reset();
    host::Acquire(nullptr);
    server = std::make_unique<Server>(BlockName().c_str());
    devices.clear();
    active.clear();
}

// Wraps any byte onto the list: with 3 devices, 7 picks index 1. The empty check also prevents a
// remainder by zero.
vr::ITrackedDeviceServerDriver* Session::Device(uint8_t which) const {
    return devices.empty() ? nullptr : devices[which % devices.size()];
}

void Session::Activate(uint8_t which) {
    if (vr::ITrackedDeviceServerDriver* device = Device(which)) {
        const std::size_t index = which % devices.size();
        // The position in the list doubles as the runtime's device index, which keeps it distinct
        // among the listed devices.
        device->Activate(static_cast<uint32_t>(index));
        active[index] = true;
    }
}

void Session::Deactivate(uint8_t which) {
    if (vr::ITrackedDeviceServerDriver* device = Device(which)) {
        device->Deactivate();
        active[which % devices.size()] = false;
    }
}

void Session::ActivateAll() {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Activate(static_cast<uint8_t>(i));
    }
}

void Session::DeactivateAll() {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Deactivate itself doesn't look at the flag, so a target can still deactivate an inactive
        // device on purpose; this orderly path skips those.
        if (active[i]) {
            Deactivate(static_cast<uint8_t>(i));
        }
    }
}

void Session::DeviceStandby(uint8_t which) {
    if (vr::ITrackedDeviceServerDriver* device = Device(which)) {
        device->EnterStandby();
    }
}

vr::DriverPose_t Session::Pose(uint8_t which) {
    vr::ITrackedDeviceServerDriver* device = Device(which);
    if (device == nullptr) {
        return {};
    }
    const vr::DriverPose_t pose = device->GetPose();
    CheckPose(pose);
    return pose;
}

bool Session::IsHmd(uint8_t which) const {
    vr::ITrackedDeviceServerDriver* device = Device(which);
    return device != nullptr && device->GetComponent(vr::IVRDisplayComponent_Version) != nullptr;
}

void Session::DebugRequest(uint8_t which) {
    if (vr::ITrackedDeviceServerDriver* device = Device(which)) {
        char response[16];
        // The two remainders vary independently: 6 gives a zero size and the display name, 7 gives
        // 16 bytes and the camera name.
        device->DebugRequest("", response, which % 2 == 0 ? 0u : static_cast<uint32_t>(sizeof response));
        device->GetComponent(which % 3 == 0 ? "IVRDisplayComponent_002" : "IVRCameraComponent_003");
    }
}

vr::IVRDisplayComponent* Session::Display() const {
    for (vr::ITrackedDeviceServerDriver* device : devices) {
        if (void* display = device->GetComponent(vr::IVRDisplayComponent_Version)) {
            return static_cast<vr::IVRDisplayComponent*>(display);
        }
    }
    return nullptr;
}

void Session::AskDisplay(Input& input) {
    // Without a display no input is consumed; with one, each eye takes two floats, 16 bytes in
    // total.
    vr::IVRDisplayComponent* display = Display();
    if (display == nullptr) {
        return;
    }
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    display->GetWindowBounds(&x, &y, &width, &height);
    display->IsDisplayOnDesktop();
    display->IsDisplayRealDisplay();
    display->GetRecommendedRenderTargetSize(&width, &height);
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        uint32_t vx = 0;
        uint32_t vy = 0;
        display->GetEyeOutputViewport(eye, &vx, &vy, &width, &height);
        float left = 0.0f;
        float right = 0.0f;
        float top = 0.0f;
        float bottom = 0.0f;
        display->GetProjectionRaw(eye, &left, &right, &top, &bottom);
        for (float extent : {left, right, top, bottom}) {
            CheckFinite(extent, "projection extent not finite");
        }
        // The runtime's coordinates are finite; the fuzzer's need not be.
        const float u = input.Value<float>();
        const float v = input.Value<float>();
        // Non-finite coordinates are still passed in, so the call has to survive them, but only
        // finite ones oblige it to give a finite answer.
        const vr::DistortionCoordinates_t given = display->ComputeDistortion(eye, u, v);
        if (std::isfinite(u) && std::isfinite(v)) {
            CheckDistortion(given);
        }
        // Asks at (0, 1), (0.5, 0.5) and (1, 0), so two corners and the centre are checked
        // whatever the input holds.
        for (float uv : {0.0f, 0.5f, 1.0f}) {
            CheckDistortion(display->ComputeDistortion(eye, uv, 1.0f - uv));
        }
    }
}

void Session::QueueHaptic(uint8_t which, float amplitude, float duration, float frequency) {
    vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
    const std::vector<vr::VRInputComponentHandle_t> haptics = host->driverInput.Haptics();
    // With two haptic components, 0 and 2 pick the first and 1 the second, while 3 is sent as a
    // raw handle.
    if (!haptics.empty() && which % 4 != 3) {
        handle = haptics[which % haptics.size()];
    } else {
        handle = which;  // some other component, or none
    }
    vr::VREvent_t event{};
    event.eventType = vr::VREvent_Input_HapticVibration;
    event.data.hapticVibration.componentHandle = handle;
    event.data.hapticVibration.fAmplitude = amplitude;
    event.data.hapticVibration.fDurationSeconds = duration;
    event.data.hapticVibration.fFrequency = frequency;
    host->serverDriverHost.Queue(event);
}

void Session::QueueEvent(uint32_t type, uint8_t which) {
    vr::VREvent_t event{};
    event.eventType = type;
    event.trackedDeviceIndex = which;
    host->serverDriverHost.Queue(event);
}

void CheckDistortion(const vr::DistortionCoordinates_t& c) {
    for (const float* channel : {c.rfRed, c.rfGreen, c.rfBlue}) {
        CheckFinite(channel[0], "distortion coordinate not finite");
        CheckFinite(channel[1], "distortion coordinate not finite");
    }
}

void CheckUnit(const vr::HmdQuaternion_t& q) {
    const double norm = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    // Written as a negated less-than so that a NaN norm, for which every comparison is false, also
    // aborts. The norm is the squared length: a length of 1.00001 gives about 1.00002 and fails.
    if (!(std::fabs(norm - 1.0) < 1e-5)) {
        std::fprintf(stderr, "smoothed orientation is not a rotation: %g %g %g %g\n", q.w, q.x, q.y, q.z);
        std::abort();
    }
}

}  // namespace morvane::fuzz

// Once per process, before the first input, for both targets: the block, and
// the X libraries the monitor enumeration opens at every Init held open, so
// that each Init finds them loaded instead of mapping them anew.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    for (const char* library : {"libX11.so.6", "libXrandr.so.2"}) {
        dlopen(library, RTLD_NOW | RTLD_LOCAL);  // never closed
    }
    // This call finishes constructing the name and the block before the exit handler is
    // registered. Exit runs in reverse order, so the handler still finds the name string alive.
    morvane::fuzz::Session::SharedBlock();
    // The name goes with the process; the object lives on while mapped.
    std::atexit([] { morvane::companion::Block::Unlink(morvane::fuzz::Session::BlockName()); });
    return 0;
}
