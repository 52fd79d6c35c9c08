/*
 * Draws how the lens maps each eye's viewport and measures the mapping. PlotLens goes eye by eye:
 * it outlines the texture, sends grid lines through ComputeLensDistortion for the three colour
 * channels, takes the eye's figures with Summarise and marks the lens centre; the captions follow.
 * PanelPixel turns texture coordinates into pixels and InsidePanel clips to the same panel, so the
 * two must agree on the layout. Callers run CheckLensParameters first, as PlotLens does not check
 * the lens itself. DescribeLens prints the figures that PlotLens left in the plot.
 */
#include "tools/lens/lens_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tools/lens/text.h"

namespace morvane::lens {
namespace {

// Where the mapping stretches nothing, neighbouring samples lie about a quarter of a pixel apart
// or less, so the segments between them have gaps to bridge just where the lens magnifies
// strongly.
constexpr int kSamplesPerLine = 4 * kPanelSize;
constexpr int kSummarySteps = 100;  // the figures are taken on a 101 × 101 lattice of the viewport

// Sets channel components of `colour` to full on top of what is there.
void Add(Image& image, int x, int y, Rgb channel) {
    // Image::At and Image::Set index without a bounds check, so the test has to be made here.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        return;
    }
    // The channel argument is a mask: a nonzero component raises that component to kLine and
    // leaves the others. Where red and green lines cross, both are lit and the pixel turns yellow,
    // whichever was drawn first.
    Rgb pixel = image.At(x, y);
    pixel.r = channel.r != 0 ? kLine : pixel.r;
    pixel.g = channel.g != 0 ? kLine : pixel.g;
    pixel.b = channel.b != 0 ? kLine : pixel.b;
    image.Set(x, y, pixel);
}

// The right eye's panel starts one panel and one border further on than the left's. The far edges
// are exclusive.
bool InsidePanel(vr::EVREye eye, int x, int y) {
    const int left = kBorder + (eye == vr::Eye_Left ? 0 : kPanelSize + kBorder);
    return x >= left && x < left + kPanelSize && y >= kBorder && y < kBorder + kPanelSize;
}

// A straight segment between two pixels, kept inside the eye's panel.
void Segment(Image& image, vr::EVREye eye, int x0, int y0, int x1, int y1, Rgb channel) {
    // Stepping along the longer axis leaves no gaps: from (0, 0) to (4, 2) there are 4 steps, with
    // y running 0, 0, 1, 1, 2.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    // Also bounds the loop and the products below, as PanelPixel can return coordinates around a
    // million.
    if (steps > kPanelSize) {
        return;  // a jump across the panel is no line of the grid
    }
    for (int i = 0; i <= steps; ++i) {
        // Two equal end points give 0 steps; the test avoids dividing by zero and still draws the
        // one pixel.
        const int x = steps == 0 ? x0 : x0 + (x1 - x0) * i / steps;
        const int y = steps == 0 ? y0 : y0 + (y1 - y0) * i / steps;
        if (InsidePanel(eye, x, y)) {
            Add(image, x, y, channel);
        }
    }
}

// The numbering matches the order of colours in GridLine. The pointer leads into d, so d must
// outlive its use.
const float* Channel(const vr::DistortionCoordinates_t& d, int channel) {
    return channel == 0 ? d.rfRed : channel == 1 ? d.rfGreen : d.rfBlue;
}

// One grid line of the viewport, u = `fixed` or v = `fixed`, through each
// channel of the driver's mapping.
void GridLine(Image& image, const LensParameters& lens, vr::EVREye eye, float fixed, bool vertical) {
    const Rgb colours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int channel = 0; channel < 3; ++channel) {
        int lastX = 0, lastY = 0;
        for (int i = 0; i <= kSamplesPerLine; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(kSamplesPerLine);
            const vr::DistortionCoordinates_t d =
                ComputeLensDistortion(lens, eye, vertical ? fixed : t, vertical ? t : fixed);
            const float* uv = Channel(d, channel);
            int x = 0, y = 0;
            PanelPixel(eye, uv[0], uv[1], x, y);
            // The first sample has no predecessor and just sets the starting point.
            if (i > 0) {
                Segment(image, eye, lastX, lastY, x, y, colours[channel]);
            }
            lastX = x;
            lastY = y;
        }
    }
}

// Frames the texture's unit square, 0 to 1 both ways. Set is called unchecked, so both corners
// must fall inside the image. It is drawn before the grid, whose lines then add their colour on
// top.
void Outline(Image& image, vr::EVREye eye) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    PanelPixel(eye, 0.0f, 0.0f, x0, y0);
    PanelPixel(eye, 1.0f, 1.0f, x1, y1);
    for (int x = x0; x <= x1; ++x) {
        image.Set(x, y0, kTextureFrame);
        image.Set(x, y1, kTextureFrame);
    }
    for (int y = y0; y <= y1; ++y) {
        image.Set(x0, y, kTextureFrame);
        image.Set(x1, y, kTextureFrame);
    }
}

void Mark(Image& image, vr::EVREye eye, float u, float v) {
    int cx = 0, cy = 0;
    PanelPixel(eye, u, v, cx, cy);
    // Clips to the panel, which also keeps Set in bounds when the lens centre is mapped far
    // outside.
    const auto set = [&](int x, int y) {
        if (InsidePanel(eye, x, y)) {
            image.Set(x, y, kCentreMark);
        }
    };
    set(cx, cy);
    // Two nested square rings make an outline two pixels thick around the centre pixel.
    for (int ring = kMarkRadius; ring <= kMarkRadius + 1; ++ring) {
        for (int d = -ring; d <= ring; ++d) {
            set(cx + d, cy - ring);
            set(cx + d, cy + ring);
            set(cx - ring, cy + d);
            set(cx + ring, cy + d);
        }
    }
}

float Distance(const float* a, float u, float v) { return std::hypot(a[0] - u, a[1] - v); }

EyeSummary Summarise(const LensParameters& lens, vr::EVREye eye) {
    EyeSummary s;
    LensCenter(lens, eye, s.centreU, s.centreV);
    const vr::DistortionCoordinates_t centre = ComputeLensDistortion(lens, eye, s.centreU, s.centreV);
    // The mark goes where the green channel sends the lens centre, in the same space as the drawn
    // grid lines; centreU and centreV stay in viewport coordinates.
    s.markU = centre.rfGreen[0];
    s.markV = centre.rfGreen[1];
    for (int j = 0; j <= kSummarySteps; ++j) {
        for (int i = 0; i <= kSummarySteps; ++i) {
            const float u = static_cast<float>(i) / kSummarySteps;
            const float v = static_cast<float>(j) / kSummarySteps;
            const vr::DistortionCoordinates_t d = ComputeLensDistortion(lens, eye, u, v);
            const float moved = Distance(d.rfGreen, u, v);
            // Strictly greater, so of several equal peaks the first is kept: the one with the
            // lowest v, then the lowest u. Displacement follows the green channel alone, while the
            // spread below is the distance from red to blue.
            if (moved > s.displacement) {
                s.displacement = moved;
                s.displacementU = u;
                s.displacementV = v;
            }
            const float spread = Distance(d.rfRed, d.rfBlue[0], d.rfBlue[1]);
            if (spread > s.spread) {
                s.spread = spread;
                s.spreadU = u;
                s.spreadV = v;
            }
        }
    }
    return s;
}

// Declared separately because GCC does not accept the attribute in this place on a definition. It
// makes the compiler check the arguments against the format.
std::string Printed(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string Printed(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Bounded by the buffer: longer text is cut to 511 characters and still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string ParameterLine(const LensParameters& lens) {
    return Printed(
        "scale %g  zoom %g  K %g %g %g %g  centre offset %g %g  red %g %g  blue %g %g  aspect %g  "
        "vertical stretch %s",
        static_cast<double>(lens.scale), static_cast<double>(lens.zoom), static_cast<double>(lens.k0),
        static_cast<double>(lens.k1), static_cast<double>(lens.k2), static_cast<double>(lens.k3),
        static_cast<double>(lens.centerOffsetX), static_cast<double>(lens.centerOffsetY),
        static_cast<double>(lens.red0), static_cast<double>(lens.red1), static_cast<double>(lens.blue0),
        static_cast<double>(lens.blue1), static_cast<double>(lens.aspect), lens.stretchVertical != 0 ? "on" : "off");
}

// "largest WHAT 0.1234 at (u, v)"; a figure that prints as zero is rounding
// noise, and where it peaks means nothing.
std::string Largest(const char* what, float value, float u, float v) {
    // Below this the value would print as 0.0000 with four decimals; 0.00004 does, for example.
    if (value < 5e-5f) {
        return Printed("largest %s 0.0000 (none)", what);
    }
    return Printed("largest %s %.4f at (%.2f, %.2f)", what, static_cast<double>(value), static_cast<double>(u),
                   static_cast<double>(v));
}

// Three lines of an eye's figures.
std::vector<std::string> EyeLines(const char* eye, const EyeSummary& s) {
    // The order and number matter: DescribeLens picks the lines by index, and PlotLens puts the
    // parameter line in the row after the third.
    return {Printed("%s eye  lens centre (%.4f, %.4f)", eye, static_cast<double>(s.centreU),
                    static_cast<double>(s.centreV)),
            Largest("displacement", s.displacement, s.displacementU, s.displacementV),
            Largest("chromatic spread", s.spread, s.spreadU, s.spreadV)};
}

bool Within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

// Pixels are stored row by row, three values each. Width and height are widened before
// multiplying, so a large image can't overflow int.
Image::Image(int w, int h, Rgb fill)
    : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = fill.r;
        rgb[i + 1] = fill.g;
        rgb[i + 2] = fill.b;
    }
}

// The caller must keep x and y inside the image. In an image 10 wide, pixel (3, 2) starts at (2 *
// 10 + 3) * 3 = 69.
Rgb Image::At(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void Image::Set(int x, int y, Rgb colour) {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    rgb[i] = colour.r;
    rgb[i + 1] = colour.g;
    rgb[i + 2] = colour.b;
}

void PanelPixel(vr::EVREye eye, float u, float v, int& x, int& y) {
    const int left = kBorder + (eye == vr::Eye_Left ? 0 : kPanelSize + kBorder);
    // The panel shows the texture with kPanelMargin around it: a coordinate of -kPanelMargin lands
    // on the panel's first pixel and 1 + kPanelMargin on its last.
    const float scale = static_cast<float>(kPanelSize - 1) / (1.0f + 2.0f * kPanelMargin);
    // Far outside values are clamped well off the panel, where nothing is drawn.
    const auto place = [&](float t) {
        const float p = std::clamp((t + kPanelMargin) * scale, -1e6f, 1e6f);
        return static_cast<int>(std::lround(p));
    };
    x = left + place(u);
    y = kBorder + place(v);
}

// Returns a message for the first value out of range, or an empty string if the lens can be drawn.
// The limits are inclusive. stretchVertical is not listed, as any value counts as either on or
// off.
std::string CheckLensParameters(const LensParameters& lens) {
    const struct {
        const char* name;
        float value;
        float low, high;
    } limits[] = {
        {"distortionScale", lens.scale, 1e-3f, 100.0f},         {"distortionZoom", lens.zoom, 1e-3f, 100.0f},
        {"distortionK0", lens.k0, -1000.0f, 1000.0f},           {"distortionK1", lens.k1, -1000.0f, 1000.0f},
        {"distortionK2", lens.k2, -1000.0f, 1000.0f},           {"distortionK3", lens.k3, -1000.0f, 1000.0f},
        {"lensCenterOffsetX", lens.centerOffsetX, -0.5f, 0.5f}, {"lensCenterOffsetY", lens.centerOffsetY, -0.5f, 0.5f},
        {"chromaRed0", lens.red0, -1000.0f, 1000.0f},           {"chromaRed1", lens.red1, -1000.0f, 1000.0f},
        {"chromaBlue0", lens.blue0, -1000.0f, 1000.0f},         {"chromaBlue1", lens.blue1, -1000.0f, 1000.0f},
        {"distortionAspect", lens.aspect, 0.05f, 20.0f},
    };
    for (const auto& limit : limits) {
        // Scale, zoom and aspect have lower limits above 0, so a zeroed field is refused there,
        // while the K and chroma factors may be zero or negative.
        if (!Within(limit.value, limit.low, limit.high)) {
            char text[160];
            std::snprintf(text, sizeof text, "%s = %g is out of range: it must be finite, from %g to %g", limit.name,
                          static_cast<double>(limit.value), static_cast<double>(limit.low),
                          static_cast<double>(limit.high));
            return text;
        }
    }
    return "";
}

LensPlot PlotLens(const LensParameters& lens) {
    LensPlot plot;
    plot.image = Image(kImageWidth, kImageHeight, kBackground);
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        Outline(plot.image, eye);
        // Runs to kGridDivisions inclusive, so both edges of the viewport get a line.
        for (int k = 0; k <= kGridDivisions; ++k) {
            const float fixed = static_cast<float>(k) / kGridDivisions;
            GridLine(plot.image, lens, eye, fixed, true);
            GridLine(plot.image, lens, eye, fixed, false);
        }
        // Index 0 is the left eye and 1 the right; the captions below and DescribeLens count on
        // it.
        EyeSummary& summary = plot.eyes[eye == vr::Eye_Left ? 0 : 1];
        summary = Summarise(lens, eye);
        // Comes after the grid because Mark overwrites pixels, and lines added later would tint
        // it.
        Mark(plot.image, eye, summary.markU, summary.markV);
    }
    // The captions start 6 pixels below the panels and take four rows: three per eye, side by
    // side, and one for the parameters.
    const int top = kBorder + kPanelSize + 6;
    for (int i = 0; i < 2; ++i) {
        const int left = kBorder + i * (kPanelSize + kBorder);
        const std::vector<std::string> lines = EyeLines(i == 0 ? "left" : "right", plot.eyes[i]);
        for (std::size_t line = 0; line < lines.size(); ++line) {
            DrawText(plot.image, left, top + static_cast<int>(line) * kLineAdvance, lines[line], kCaption);
        }
    }
    DrawText(plot.image, kBorder, top + 3 * kLineAdvance, ParameterLine(lens), kCaption);
    return plot;
}

// Takes the eye figures from plot without recomputing them, so plot must have been made from the
// same lens.
std::string DescribeLens(const LensParameters& lens, const LensPlot& plot) {
    std::string description = "lens: " + ParameterLine(lens) + "\n";
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::string> lines = EyeLines(i == 0 ? "left" : "right", plot.eyes[i]);
        description += lines[0] + "; " + lines[1] + "; " + lines[2] + "\n";
    }
    return description;
}

}  // namespace morvane::lens
