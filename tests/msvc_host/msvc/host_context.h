#pragma once
// The MSVC-ABI driver context this half hands to the provider's Init, and
// the queue behind its PollNextEvent.
#include <openvr_driver.h>

#include <stdint.h>

namespace morvane::msvc_host {

vr::IVRDriverContext* Context();
// PollNextEvent: the oldest queued event when `size` is MSVC's
// sizeof(vr::VREvent_t); every call is reported to the recording host.
bool TakeEvent(vr::VREvent_t* event, uint32_t size);

}  // namespace morvane::msvc_host
