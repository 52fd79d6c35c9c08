#pragma once
// What the runtime sees of the driver, shared by every host that drives the
// real library: the Linux integration tests through the runtime stand-in and
// the Windows host whose OpenVR-facing half is compiled for MSVC's ABI. Each
// entry pairs what a test writes into the block with what must come back.
#include <openvr_driver.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/interface_versions.h"
#include "tools/runtime/records.h"

namespace morvane::expectations {

// ---- HmdDriverFactory ----

inline constexpr const char* kProviderVersion = "IServerTrackedDeviceProvider_004";
// Each answered with null and VRInitError_Init_InterfaceNotFound.
inline const std::vector<const char*> kRefusedFactoryNames = {
    "IVRWatchdogProvider_001",
    "IServerTrackedDeviceProvider_003",
    "IServerTrackedDeviceProvider_005",
    "iservertrackeddeviceprovider_004",
    "ISERVERTRACKEDDEVICEPROVIDER_004",
    "IServerTrackedDeviceProvider",
    "IServerTrackedDeviceProvider_0040",
    "IServerTrackedDeviceProvider_004 ",
    " IServerTrackedDeviceProvider_004",
    "",
    nullptr,
};

// ---- the provider ----

// Asked for by Init, in this order; the driver input interface only at first use.
inline const std::vector<std::string> kStartupInterfaces = {"IVRServerDriverHost_005", "IVRSettings_002",
                                                            "IVRProperties_001",       "IVRDriverLog_001",
                                                            "IVRDriverManager_001",    "IVRResources_001"};
inline constexpr const char* kDriverInputInterface = "IVRDriverInput_003";

// GetInterfaceVersions: this many entries before its null one, among them
// once each the versions the driver implements and the settings version it speaks.
inline constexpr std::size_t kInterfaceVersionCount = 11;
inline const std::vector<std::string> kInterfaceVersionsListedOnce = {
    kServerTrackedDeviceProviderVersion, kTrackedDeviceServerDriverVersion, kDisplayComponentVersion, kSettingsVersion};

inline constexpr const char* kStartingUpLine = "[INF] Server starting up\n";
inline constexpr const char* kServerEnteringStandbyLine = "[DBG] Server entering standby\n";
inline constexpr const char* kServerLeavingStandbyLine = "[DBG] Server leaving standby\n";
// Cleanup's first line, and one that follows it.
inline constexpr const char* kCleaningUpLine = "[INF] Server cleaning up\n";
inline constexpr const char* kDisplayManagerCleaningUpLine = "[INF] DisplayManager cleaning up..\n";

// ---- devices ----

inline constexpr const char* kHmdSerial = "MorvaneHMD_2.0";
inline constexpr const char* kRightSerial = "MorvaneCtrl_2.0_R";
inline constexpr const char* kLeftSerial = "MorvaneCtrl_2.0_L";
// With both controllers: HMD 0, right 1, left 2 (registration order).
inline constexpr uint32_t kHmdIndex = 0;
inline constexpr uint32_t kRightIndex = 1;
inline constexpr uint32_t kLeftIndex = 2;

// Init with this block and no monitor of that hash: the lines of the HMD's
// construction and its one settings write.
inline constexpr float kStartupIpd = 0.0635f;
inline constexpr float kStartupSecondsFromVsyncToPhotons = 0.011f;
inline constexpr uint32_t kUnmatchedMonitorHash = 0x12345678;
inline const std::vector<std::string> kHmdStartupLog = {
    "[INF] Server starting up\n",
    "[DBG] creating DisplayManager instance..\n",
    "[DBG] creating HMD instance..\n",
    "[INF] Morvane version: 0.9.9i\n",
    "[INF] Serial Number: MorvaneHMD_2.0\n",
    "[INF] Model Number: MorvaneHMD\n",
    "[DBG] Window: 0 0 1920 1080\n",
    "[INF] Render target size: 1920 x 1080 (no renderWidth keeps 1920, no renderHeight keeps 1080)\n",
    "[DBG] Render Target: 1920 1080\n",
    "[DBG] Seconds from Vsync to Photons: 0.011000\n",
    "[DBG] Display Frequency: 60.000000\n",
    "[DBG] IPD: 0.063500\n",
    "[DBG] Tracking data pointer valid: true\n",
};
inline constexpr const char* kRefreshRateSection = "steamvr";
inline constexpr const char* kRefreshRateKey = "preferredRefreshRate";
inline constexpr float kFallbackRefreshRate = 60.0f;

// Lines about monitors that did not match depend on the machine's display.
inline std::vector<std::string> WithoutMonitorLines(std::vector<std::string> lines) {
    std::vector<std::string> kept;
    for (std::string& line : lines) {
        if (line.rfind("[DBG] detected a display", 0) != 0 &&
            line.find("not the desired monitor") == std::string::npos) {
            kept.push_back(std::move(line));
        }
    }
    return kept;
}

struct PropertyExpectation {
    vr::ETrackedDeviceProperty prop;
    vr::PropertyTypeTag_t tag;
    std::string text;  // the value, printed as PropertyText prints it
};

// The value of a recorded write, printed; "?" for a tag and size that match no type.
inline std::string PropertyText(const standin::PropertyWrite& write) {
    if (auto v = write.AsString()) return *v;
    if (auto v = write.AsFloat()) return std::to_string(*v);
    if (auto v = write.AsInt32()) return std::to_string(*v);
    if (auto v = write.AsUint64()) return std::to_string(*v);
    if (auto v = write.AsBool()) return *v ? "true" : "false";
    return "?";
}

// Activate's writes, in order, from a block with this IPD and latency.
inline std::vector<PropertyExpectation> HmdProperties(float ipd, float secondsFromVsyncToPhotons) {
    return {
        {vr::Prop_RenderModelName_String, vr::k_unStringPropertyTag, "MorvaneHMD"},
        {vr::Prop_UserIpdMeters_Float, vr::k_unFloatPropertyTag, std::to_string(ipd)},
        {vr::Prop_UserHeadToEyeDepthMeters_Float, vr::k_unFloatPropertyTag, std::to_string(0.0f)},
        {vr::Prop_DisplayFrequency_Float, vr::k_unFloatPropertyTag, std::to_string(60.0f)},
        {vr::Prop_SecondsFromVsyncToPhotons_Float, vr::k_unFloatPropertyTag, std::to_string(secondsFromVsyncToPhotons)},
        {vr::Prop_CurrentUniverseId_Uint64, vr::k_unUint64PropertyTag, "3"},
        {vr::Prop_WillDriftInYaw_Bool, vr::k_unBoolPropertyTag, "false"},
        {vr::Prop_DeviceIsWireless_Bool, vr::k_unBoolPropertyTag, "false"},
        {vr::Prop_BlockServerShutdown_Bool, vr::k_unBoolPropertyTag, "false"},
        {vr::Prop_ModelNumber_String, vr::k_unStringPropertyTag, "Vive MV HTC LHR-00000000"},
        {vr::Prop_ManufacturerName_String, vr::k_unStringPropertyTag, "HTC"},
        {vr::Prop_EdidVendorID_Int32, vr::k_unInt32PropertyTag, "55629"},
        {vr::Prop_EdidProductID_Int32, vr::k_unInt32PropertyTag, "948"},
        {vr::Prop_IsOnDesktop_Bool, vr::k_unBoolPropertyTag, "false"},
        {vr::Prop_DisplayDebugMode_Bool, vr::k_unBoolPropertyTag, "false"},
    };
}

// Activate's first writes for one hand, in order; battery updates follow with every frame.
inline std::vector<PropertyExpectation> ControllerProperties(bool left) {
    return {
        {vr::Prop_RenderModelName_String, vr::k_unStringPropertyTag, "MorvaneCtrl"},
        {vr::Prop_CurrentUniverseId_Uint64, vr::k_unUint64PropertyTag, "3"},
        {vr::Prop_ControllerRoleHint_Int32, vr::k_unInt32PropertyTag, left ? "1" : "2"},
        {vr::Prop_WillDriftInYaw_Bool, vr::k_unBoolPropertyTag, "false"},
        {vr::Prop_DeviceIsWireless_Bool, vr::k_unBoolPropertyTag, "true"},
        {vr::Prop_BlockServerShutdown_Bool, vr::k_unBoolPropertyTag, "false"},
        {vr::Prop_RenderModelName_String, vr::k_unStringPropertyTag, "vr_controller_vive_1_5"},
        {vr::Prop_InputProfilePath_String, vr::k_unStringPropertyTag,
         "{morvane}/input/morvane_controller_profile.json"},
        {vr::Prop_SupportedButtons_Uint64, vr::k_unUint64PropertyTag, "18446744073709551615"},
        {vr::Prop_Axis0Type_Int32, vr::k_unInt32PropertyTag, "1"},
        {vr::Prop_Axis1Type_Int32, vr::k_unInt32PropertyTag, "3"},
        {vr::Prop_DeviceProvidesBatteryStatus_Bool, vr::k_unBoolPropertyTag, "true"},
        {vr::Prop_ViveSystemButtonFixRequired_Bool, vr::k_unBoolPropertyTag, "false"},
        {vr::Prop_ModelNumber_String, vr::k_unStringPropertyTag,
         left ? "Vive Controller MV HTC LHR-00000000" : "Vive Controller MV HTC LHR-00000001"},
    };
}

struct ComponentExpectation {
    const char* path;
    standin::ComponentKind kind;
};
// Each controller's components in creation order; the scalars are absolute
// and normalised two-sided.
inline const std::vector<ComponentExpectation> kControllerComponents = {
    {"/input/system/click", standin::ComponentKind::Boolean},
    {"/input/grip/click", standin::ComponentKind::Boolean},
    {"/input/application_menu/click", standin::ComponentKind::Boolean},
    {"/input/trigger/click", standin::ComponentKind::Boolean},
    {"/input/trackpad/click", standin::ComponentKind::Boolean},
    {"/input/trackpad/touch", standin::ComponentKind::Boolean},
    {"/input/a/click", standin::ComponentKind::Boolean},
    {"/input/trackpad/x", standin::ComponentKind::Scalar},
    {"/input/trackpad/y", standin::ComponentKind::Scalar},
    {"/input/trigger/value", standin::ComponentKind::Scalar},
    {"/output/haptic", standin::ComponentKind::Haptic},
};
inline constexpr vr::EVRScalarType kScalarType = vr::VRScalarType_Absolute;
inline constexpr vr::EVRScalarUnits kScalarUnits = vr::VRScalarUnits_NormalizedTwoSided;
inline constexpr const char* kHapticComponent = "/output/haptic";

// The line a haptic request logs.
inline std::string HapticLine(float amplitude, float durationSeconds, float frequency) {
    char line[160];
    std::snprintf(line, sizeof line, "[TRC] Haptic feedback requested by steamvr: amp=%f, dur=%f, freq=%f\n",
                  static_cast<double>(amplitude), static_cast<double>(durationSeconds), static_cast<double>(frequency));
    return line;
}

// Activate's lines on the runtime's thread, without a trackingRate setting;
// the tracking thread logs kHmdThreadStartLine meanwhile, in no fixed place.
inline const std::vector<std::string> kHmdActivateLines = {
    "[INF] HMD activate..\n", "[INF] Tracking unpaced: no trackingRate setting\n",
    "[INF] HMD velocity estimate: off (no estimateVelocity setting)\n", "[DBG] activation went fine\n"};
inline constexpr const char* kHmdThreadStartLine = "[DBG] Running tracking thread for HMD tracking..\n";
// Deactivate's last two lines.
inline const std::vector<std::string> kHmdDeactivateLines = {"[INF] HMD deactivate\n",
                                                             "[DBG] Stopping tracking thread for HMD tracking..\n"};
inline constexpr const char* kHmdStandbyLine = "[DBG] entering standby\n";
inline constexpr const char* kControllerStandbyLine = "[INF] Controller entering standby..\n";

// ---- poses ----

// A record yaw of +90 degrees in Euler mode turns to the right: this rotation.
inline constexpr double kYawRightDegrees = 90.0;
inline constexpr vr::HmdQuaternion_t kYawRightRotation = {0.7071068, 0.0, -0.7071068, 0.0};
inline constexpr double kRotationTolerance = 1e-6;

// ---- the display component, without a monitor of the block's hash ----

inline constexpr const char* kDisplayComponentName = "IVRDisplayComponent_002";
// Answered with null by the HMD.
inline const std::vector<const char*> kOtherComponentNames = {"IVRDisplayComponent_003", "IVRCameraComponent_003"};

// x, y, width, height.
inline const std::vector<int64_t> kWindowBounds = {0, 0, 1920, 1080};
inline const std::vector<int64_t> kLeftViewport = {0, 0, 960, 1080};
inline const std::vector<int64_t> kRightViewport = {960, 0, 960, 1080};
// Width, height.
inline const std::vector<int64_t> kRenderTargetSize = {1920, 1080};
inline constexpr bool kDisplayOnDesktop = true;
inline constexpr bool kDisplayRealDisplay = true;
inline constexpr const char* kWindowBoundsLine = "[TRC] GetWindowBounds = 1920x1080 @ 0,0\n";

// GetProjectionRaw of both eyes, from the driver's latest read of the block.
inline constexpr float kProjectionX = 0.5f;
inline constexpr float kProjectionY = 0.25f;
// Left, right, top, bottom.
inline const std::vector<float> kProjection = {-1.5f, 1.5f, -1.25f, 1.25f};

// A lens with every kind of term: radial, chromatic, a mirrored centre.
// Any type with the block's lens fields: tests that never open the block include this header too.
template <typename Block>
void WriteExampleLens(Block& p) {
    p.distortionScale = 1.0f;
    p.distortionZoom = 1.0f;
    p.distortionK0 = 1.0f;
    p.distortionK1 = 0.5f;
    p.lensCenterOffsetX = 0.125f;
    p.chromaRed0 = 1.0f;
    p.chromaRed1 = 0.25f;
    p.chromaBlue0 = 0.5f;
    p.distortionAspect = 1.0f;
}

struct DistortionCase {
    vr::EVREye eye;
    float u, v;
    float red[2], green[2], blue[2];
};
// Before the companion has filled the lens: every channel undistorted.
inline constexpr DistortionCase kUndistorted = {vr::Eye_Left,   0.25f,          0.75f,
                                                {0.25f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.75f}};
// The example lens.
inline constexpr DistortionCase kExampleLensDistortion = {
    vr::Eye_Right, 0.75f, 0.5f, {0.92303466796875f, 0.5f}, {0.85546875f, 0.5f}, {0.615234375f, 0.5f}};

// Red, green and blue, u before v, for comparisons that print both sides.
inline std::vector<float> Channels(const vr::DistortionCoordinates_t& d) {
    return {d.rfRed[0], d.rfRed[1], d.rfGreen[0], d.rfGreen[1], d.rfBlue[0], d.rfBlue[1]};
}
inline std::vector<float> Channels(const DistortionCase& c) {
    return {c.red[0], c.red[1], c.green[0], c.green[1], c.blue[0], c.blue[1]};
}

// The response buffer after DebugRequest: untouched when its size is 0, else
// the first byte cleared and the rest kept.
inline constexpr char kDebugResponse[4] = {'x', 'y', 'z', '\0'};

}  // namespace morvane::expectations
