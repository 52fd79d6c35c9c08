#pragma once
// The 512-byte block shared with the companion application. Little-endian,
// every field at a multiple of its width; the reserved ranges are part of the
// format and keep the offsets behind them fixed.
#include <openvr_driver.h>

#include <cstddef>
#include <cstdint>

namespace morvane {

// Euler reading of a record's orientation bytes; the first double is the
// quaternion's w and has no Euler meaning.
struct EulerAngles {
    double unused;
    double yaw;    // degrees, negated before use
    double pitch;  // degrees
    double roll;   // degrees
};

// Values of HmdTrackingData::mode: 0 Euler, bit 0 set quaternion, any other
// value no orientation.
inline constexpr uint32_t kModeEuler = 0;
inline constexpr uint32_t kModeQuaternionBit = 1u << 0;

// The tracking head shared by every record. The quaternion and the Euler
// angles share bytes: `mode` says which reading applies.
struct HmdTrackingData {
    uint32_t mode;
    uint8_t reserved0[20];
    union {
        vr::HmdQuaternion_t rotation;  // w, x, y, z
        EulerAngles euler;
    };
    double position[3];  // metres
};

struct ControllerTrackingData {
    HmdTrackingData head;
    uint8_t reserved1[16];
    uint64_t buttons;  // bit 0 system, 1 application menu, 2 grip, 7 A, 15 trackpad touch
    uint8_t reserved2[8];
    float axes[3];  // trackpad x, trackpad y, trigger
    uint8_t reserved3[28];
    float hapticAmplitude;  // written by the driver only
    uint8_t reserved4[4];
};

// Bits of ProviderData::statusFlags and ::deviceFlags.
inline constexpr uint32_t kStatusExitRequested = 1u << 0;
inline constexpr uint32_t kDeviceLeftController = 1u << 1;
inline constexpr uint32_t kDeviceRightController = 1u << 2;

struct ProviderData {
    uint32_t statusFlags;
    uint32_t deviceFlags;
    uint32_t monitorHash;
    float secondsFromVsyncToPhotons;
    float ipd;  // metres
    float projectionX;
    float projectionY;
    float distortionScale;
    float distortionZoom;
    float distortionK0;
    float distortionK1;
    float distortionK2;
    float distortionK3;
    float lensCenterOffsetX;
    float lensCenterOffsetY;
    float chromaRed0;
    float chromaRed1;
    float chromaBlue0;
    float chromaBlue1;
    float distortionAspect;
    uint8_t stretchVertical;
    uint8_t reserved0[3];
    float rotationSmoothing;
    HmdTrackingData hmd;
    ControllerTrackingData left;
    ControllerTrackingData right;
    uint8_t reserved1[24];
};

inline constexpr const char* kProviderBlockName = "Local\\Velyra";
inline constexpr int kProviderBlockSize = 512;

static_assert(sizeof(vr::HmdQuaternion_t) == 32, "quaternion is four doubles");
static_assert(sizeof(HmdTrackingData) == 80, "HMD record is 80 bytes");
static_assert(sizeof(ControllerTrackingData) == 160, "controller record is 160 bytes");
static_assert(sizeof(ProviderData) == kProviderBlockSize, "block is 512 bytes");

static_assert(offsetof(HmdTrackingData, mode) == 0);
static_assert(offsetof(HmdTrackingData, rotation) == 24);
static_assert(offsetof(HmdTrackingData, euler) + offsetof(EulerAngles, yaw) == 32);
static_assert(offsetof(HmdTrackingData, euler) + offsetof(EulerAngles, pitch) == 40);
static_assert(offsetof(HmdTrackingData, euler) + offsetof(EulerAngles, roll) == 48);
static_assert(offsetof(HmdTrackingData, position) == 56);

static_assert(offsetof(ControllerTrackingData, head) == 0);
static_assert(offsetof(ControllerTrackingData, buttons) == 96);
static_assert(offsetof(ControllerTrackingData, axes) == 112);
static_assert(offsetof(ControllerTrackingData, hapticAmplitude) == 152);

static_assert(offsetof(ProviderData, statusFlags) == 0);
static_assert(offsetof(ProviderData, deviceFlags) == 4);
static_assert(offsetof(ProviderData, monitorHash) == 8);
static_assert(offsetof(ProviderData, secondsFromVsyncToPhotons) == 12);
static_assert(offsetof(ProviderData, ipd) == 16);
static_assert(offsetof(ProviderData, projectionX) == 20);
static_assert(offsetof(ProviderData, projectionY) == 24);
static_assert(offsetof(ProviderData, distortionScale) == 28);
static_assert(offsetof(ProviderData, distortionZoom) == 32);
static_assert(offsetof(ProviderData, distortionK0) == 36);
static_assert(offsetof(ProviderData, distortionK1) == 40);
static_assert(offsetof(ProviderData, distortionK2) == 44);
static_assert(offsetof(ProviderData, distortionK3) == 48);
static_assert(offsetof(ProviderData, lensCenterOffsetX) == 52);
static_assert(offsetof(ProviderData, lensCenterOffsetY) == 56);
static_assert(offsetof(ProviderData, chromaRed0) == 60);
static_assert(offsetof(ProviderData, chromaRed1) == 64);
static_assert(offsetof(ProviderData, chromaBlue0) == 68);
static_assert(offsetof(ProviderData, chromaBlue1) == 72);
static_assert(offsetof(ProviderData, distortionAspect) == 76);
static_assert(offsetof(ProviderData, stretchVertical) == 80);
static_assert(offsetof(ProviderData, rotationSmoothing) == 84);
static_assert(offsetof(ProviderData, hmd) == 88);
static_assert(offsetof(ProviderData, left) == 168);
static_assert(offsetof(ProviderData, right) == 328);
static_assert(offsetof(ProviderData, left) + offsetof(ControllerTrackingData, hapticAmplitude) == 320);
static_assert(offsetof(ProviderData, right) + offsetof(ControllerTrackingData, hapticAmplitude) == 480);

}  // namespace morvane
