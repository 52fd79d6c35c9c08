#pragma once
// The 512-byte block shared with the companion application. Its one
// definition is the companion kit's header, include/morvane/provider.h, so the
// driver reads exactly the layout that companions write through the kit; that
// header checks every size and offset at compile time. Here the driver's own
// names for its types and constants.
#include <openvr_driver.h>

#include <cstddef>
#include <cstdint>

#include "morvane/provider.h"

namespace morvane {

using ::ControllerTrackingData;
using ::HmdTrackingData;
using ::ProviderData;
// Euler reading of a record's orientation bytes; the first double is the
// quaternion's w and has no Euler meaning.
using EulerAngles = ::MorvaneEulerAngles;

// Values of HmdTrackingData::mode: 0 Euler, bit 0 set quaternion, any other
// value no orientation.
inline constexpr uint32_t kModeEuler = MORVANE_MODE_EULER;
inline constexpr uint32_t kModeQuaternionBit = MORVANE_MODE_QUATERNION;

// Bits of ProviderData::statusFlags and ::deviceFlags.
inline constexpr uint32_t kStatusExitRequested = MORVANE_STATUS_EXIT_REQUESTED;
inline constexpr uint32_t kDeviceLeftController = MORVANE_DEVICE_LEFT_CONTROLLER;
inline constexpr uint32_t kDeviceRightController = MORVANE_DEVICE_RIGHT_CONTROLLER;

inline constexpr const char* kProviderBlockName = MORVANE_BLOCK_NAME;
inline constexpr int kProviderBlockSize = MORVANE_BLOCK_SIZE;

// The block is little-endian and the driver reads it in place.
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block is read in place: little-endian hosts only");
#endif

// The block's quaternion has the runtime's layout (w, x, y, z doubles); the
// driver converts by value where it hands one on.
static_assert(sizeof(vr::HmdQuaternion_t) == sizeof(MorvaneQuaternion), "quaternion is four doubles");
static_assert(offsetof(vr::HmdQuaternion_t, w) == offsetof(MorvaneQuaternion, w));
static_assert(offsetof(vr::HmdQuaternion_t, x) == offsetof(MorvaneQuaternion, x));
static_assert(offsetof(vr::HmdQuaternion_t, y) == offsetof(MorvaneQuaternion, y));
static_assert(offsetof(vr::HmdQuaternion_t, z) == offsetof(MorvaneQuaternion, z));

inline vr::HmdQuaternion_t ToHmdQuaternion(const MorvaneQuaternion& q) { return {q.w, q.x, q.y, q.z}; }
inline MorvaneQuaternion ToBlockQuaternion(const vr::HmdQuaternion_t& q) { return {q.w, q.x, q.y, q.z}; }

}  // namespace morvane
