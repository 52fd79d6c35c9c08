#pragma once
// Lens distortion: radial polynomial about a lens centre mirrored between the
// eyes, per-channel factors for red and blue, optional vertical stretch and a
// final zoom. Single precision in a fixed order, reproducible to the bit.
#include <openvr_driver.h>

#include <cstdint>

#include "provider/provider_data.h"

namespace morvane {

struct LensParameters {
    float scale;           // distortionScale
    float zoom;            // distortionZoom
    float k0, k1, k2, k3;  // distortionK0..K3
    float centerOffsetX;   // lensCenterOffsetX
    float centerOffsetY;   // lensCenterOffsetY
    float red0, red1;      // chromaRed0, chromaRed1
    float blue0, blue1;    // chromaBlue0, chromaBlue1
    float aspect;          // distortionAspect
    uint8_t stretchVertical;
};

// The fourteen lens fields of a block, one at a time (the lens tool's reading
// of a block it holds; the HMD copies the range from its snapshot instead).
LensParameters ReadLensParameters(const ProviderData& block);

// The lens centre of `eye` in its viewport's 0-to-1 coordinates: the point
// the radial function is centred on, mirrored horizontally between the eyes.
// Eyes other than Eye_Left are treated as the right eye.
void LensCenter(const LensParameters& lens, vr::EVREye eye, float& cx, float& cy);

// Where to sample the rendered eye image for the viewport point (u, v). Eyes
// other than Eye_Left are treated as the right eye. A channel whose result
// would not be finite gets (u, v) instead.
vr::DistortionCoordinates_t ComputeLensDistortion(const LensParameters& lens, vr::EVREye eye, float u, float v);

}  // namespace morvane
