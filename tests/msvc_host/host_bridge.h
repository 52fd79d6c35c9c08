#pragma once
// The MinGW side of the seam's host functions: each hands its arguments to a
// recording FakeHost, so the MSVC-ABI host records exactly what the runtime
// stand-in records on Linux.
#include "tools/runtime/fake_host.h"

namespace morvane::msvc_host {

// The host behind the seam; null refuses every interface and drops every call.
void SetBridgeHost(standin::FakeHost* host);

}  // namespace morvane::msvc_host
