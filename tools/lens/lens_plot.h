#pragma once
// A picture of the lens distortion the driver computes: for each eye, a
// regular grid of the eye's viewport mapped through the driver's own
// ComputeLensDistortion into the rendered image it samples, red, green and
// blue each in its colour, with the lens centre marked.
#include <cstdint>
#include <string>
#include <vector>

#include "hmd/distortion.h"

namespace morvane::lens {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
    bool operator!=(const Rgb& other) const { return !(*this == other); }
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel

    Image() = default;
    Image(int w, int h, Rgb fill);
    Rgb At(int x, int y) const;
    void Set(int x, int y, Rgb colour);
};

// Each eye's panel shows the rendered image's texture coordinates from
// -kPanelMargin to 1 + kPanelMargin both ways (samples may fall outside 0 to
// 1), the left eye on the left; kBorder pixels around and between them.
inline constexpr int kPanelSize = 360;
inline constexpr int kBorder = 12;
inline constexpr float kPanelMargin = 0.5f;
inline constexpr int kGridDivisions = 10;  // grid lines at every tenth of the viewport
// Below the panels: each eye's figures under it, then the parameters.
inline constexpr int kCaptionHeight = 44;
inline constexpr int kImageWidth = 2 * kPanelSize + 3 * kBorder;
inline constexpr int kImageHeight = kPanelSize + kCaptionHeight + 2 * kBorder;

inline constexpr Rgb kBackground{16, 16, 16};
inline constexpr Rgb kTextureFrame{80, 80, 80};  // the 0-to-1 square of each eye's image
inline constexpr Rgb kCaption{200, 200, 200};
inline constexpr Rgb kCentreMark{255, 128, 0};  // a colour no mix of the channels makes
inline constexpr int kMarkRadius = 6;           // the mark: its pixel and a square ring this far out
// A channel's line sets its own component to full; where all three
// coincide (no chromatic spread) the grid is white.
inline constexpr uint8_t kLine = 255;

// The pixel of texture coordinate (u, v) in the panel of `eye`.
void PanelPixel(vr::EVREye eye, float u, float v, int& x, int& y);

struct EyeSummary {
    float centreU = 0, centreV = 0;                                // the lens centre in the viewport
    float markU = 0, markV = 0;                                    // where the driver maps it (green), the mark's place
    float displacement = 0, displacementU = 0, displacementV = 0;  // largest |green - (u, v)| and where
    float spread = 0, spreadU = 0, spreadV = 0;                    // largest |red - blue| and where
};

struct LensPlot {
    Image image;
    EyeSummary eyes[2];  // vr::Eye_Left, vr::Eye_Right
};

// Empty when the tool can draw `lens`, otherwise what is out of range. The
// driver takes any value; these limits keep every sample finite.
std::string CheckLensParameters(const LensParameters& lens);

LensPlot PlotLens(const LensParameters& lens);

// The parameters and each eye's figures, a few lines of text.
std::string DescribeLens(const LensParameters& lens, const LensPlot& plot);

}  // namespace morvane::lens
