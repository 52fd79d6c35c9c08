/*
 * Settles width and height independently from their settings, while both steps append their
 * reasons to one shared string that ends up in brackets in the log line.
 */
#include "hmd/render_target.h"

namespace morvane {
namespace {

// One side: the value taken, and how the line tells of it.
int32_t Side(const char* key, std::optional<int32_t> value, int32_t fallback, std::string& said) {
    const std::string keep = " keeps " + std::to_string(fallback);
    if (!value) {
        said += std::string("no ") + key + keep;
        return fallback;
    }
    said += std::string(key) + " " + std::to_string(*value);
    // Zero gets no reason of its own: the line just reads "renderWidth 0 keeps 1920".
    if (*value == 0) {
        said += keep;
        return fallback;
    }
    if (*value < 0) {
        said += " is negative and" + keep;
        return fallback;
    }
    // The limit itself is taken: 8192 passes, 8193 keeps the default.
    if (*value > kMaxRenderSide) {
        said += " is above " + std::to_string(kMaxRenderSide) + " and" + keep;
        return fallback;
    }
    return *value;
}

}  // namespace

RenderTarget RenderTargetFromSettings(const RenderSettings& settings) {
    std::string said;
    RenderTarget target;
    // Width goes first because the text grows in call order.
    target.width = Side("renderWidth", settings.width, kDefaultRenderWidth, said);
    said += ", ";
    target.height = Side("renderHeight", settings.height, kDefaultRenderHeight, said);
    target.line = "Render target size: " + std::to_string(target.width) + " x " + std::to_string(target.height) + " (" +
                  said + ")";
    return target;
}

}  // namespace morvane
