#pragma once
// The recommended render target: 1920 x 1080 unless the settings
// driver_morvane/renderWidth and renderHeight name another size.
#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

inline constexpr int32_t kDefaultRenderWidth = 1920;
inline constexpr int32_t kDefaultRenderHeight = 1080;
// Either side at most; a larger setting keeps the default.
inline constexpr int32_t kMaxRenderSide = 8192;

struct RenderTarget {
    int32_t width = kDefaultRenderWidth;
    int32_t height = kDefaultRenderHeight;
    std::string line;  // the log line that says which size and why
};

// The two settings as the host answered; none: no such setting, or the host
// could not read it.
struct RenderSettings {
    std::optional<int32_t> width;
    std::optional<int32_t> height;
};

// Each side from its setting: a value from 1 to kMaxRenderSide is taken; 0, a
// negative value, a larger one or none keeps that side's default.
RenderTarget RenderTargetFromSettings(const RenderSettings& settings);

}  // namespace morvane
