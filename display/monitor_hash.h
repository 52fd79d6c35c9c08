#pragma once
#include <cstddef>
#include <cstdint>

namespace morvane {

// 32-bit MurmurHash2, seed 0x139, of the first `length` bytes of `name`. The
// companion application fills ProviderData::monitorHash with this function
// over the upper-cased device name of the headset's monitor.
uint32_t HashMonitorName(const char* name, std::size_t length);

}  // namespace morvane
