#include "hmd/distortion.h"

#include <cmath>

namespace morvane {

LensParameters ReadLensParameters(const ProviderData& block) {
    LensParameters lens{};
    lens.scale = block.distortionScale;
    lens.zoom = block.distortionZoom;
    lens.k0 = block.distortionK0;
    lens.k1 = block.distortionK1;
    lens.k2 = block.distortionK2;
    lens.k3 = block.distortionK3;
    lens.centerOffsetX = block.lensCenterOffsetX;
    lens.centerOffsetY = block.lensCenterOffsetY;
    lens.red0 = block.chromaRed0;
    lens.red1 = block.chromaRed1;
    lens.blue0 = block.chromaBlue0;
    lens.blue1 = block.chromaBlue1;
    lens.aspect = block.distortionAspect;
    lens.stretchVertical = block.stretchVertical;
    return lens;
}

namespace {

struct Frame {
    float cx, cy;  // lens centre
    float sx, sy;  // offset scale back to texture coordinates
    float zoom;
    bool stretch;
};

// A channel's distorted offset from the lens centre.
struct Offset {
    float x, y;
};
// A point of the viewport.
struct Point {
    float u, v;
};

// Writes the channel's coordinates, or the undistorted point when the lens
// parameters (an unfilled block, say) make either one non-finite.
void MapChannel(const Frame& f, Offset channel, Point undistorted, float out[2]) {
    float uc = f.cx + f.sx * channel.x;
    float vc = f.cy + f.sy * channel.y;
    if (f.stretch) {
        vc = (vc - 0.5f) / 0.5f + 0.5f;
    }
    uc = (uc - 0.5f) * f.zoom + 0.5f;
    vc = (vc - 0.5f) * f.zoom + 0.5f;
    if (std::isfinite(uc) && std::isfinite(vc)) {
        out[0] = uc;
        out[1] = vc;
    } else {
        out[0] = undistorted.u;
        out[1] = undistorted.v;
    }
}

}  // namespace

void LensCenter(const LensParameters& lens, vr::EVREye eye, float& cx, float& cy) {
    cx = eye == vr::Eye_Left ? 0.5f + lens.centerOffsetX : 0.5f - lens.centerOffsetX;
    cy = 0.5f - lens.centerOffsetY;
}

vr::DistortionCoordinates_t ComputeLensDistortion(const LensParameters& lens, vr::EVREye eye, float u, float v) {
    Frame f{};
    LensCenter(lens, eye, f.cx, f.cy);
    f.sx = 0.5f * lens.scale;
    f.sy = (0.5f * lens.scale) * lens.aspect;
    f.zoom = lens.zoom;
    f.stretch = lens.stretchVertical != 0;
    const float iy = 2.0f / lens.aspect;

    const float x = (u - f.cx) * 2.0f;
    const float y = (v - f.cy) * iy;
    const float r2 = x * x + y * y;
    const float d = ((lens.k0 + lens.k1 * r2) + (lens.k2 * r2) * r2) + ((lens.k3 * r2) * r2) * r2;
    const float xd = x * d;
    const float yd = y * d;
    const float cr = lens.red0 + lens.red1 * r2;
    const float cb = lens.blue0 + lens.blue1 * r2;

    vr::DistortionCoordinates_t out{};
    const Point point{u, v};
    MapChannel(f, {xd * cr, yd * cr}, point, out.rfRed);
    MapChannel(f, {xd, yd}, point, out.rfGreen);
    MapChannel(f, {xd * cb, yd * cb}, point, out.rfBlue);
    return out;
}

}  // namespace morvane
